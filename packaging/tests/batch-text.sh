#!/usr/bin/env bash
# Reads Windows batch files as Windows' cmd.exe parses them and names each
# line that would run otherwise than it reads, where Wine's cmd, which the
# other tests run the procedure under, parses blocks, % and Ctrl+Z unlike
# Windows' and so cannot show it:
#   block      a block of commands in parentheses over several lines: cmd
#              expands every %VAR% in it once, before any of it runs, and
#              Wine's cmd reads such blocks otherwise
#   in-block   a %VAR% outside quotes inside parentheses (an IF's or FOR's):
#              a ) in its value, such as C:\Users\Tech (Site), ends them
#   unquoted   a %VAR%, %1 or %~dp0 outside quotes: a path's ( ) & ^ act
#              there; only numbers (SET /A, errorlevels, %RANDOM%), FOR
#              variables and the arguments of a subroutine that is called
#              with FOR variables alone may stand outside quotes
#   call       CALL with a %VAR% in its arguments: CALL expands % again and
#              doubles each ^, so a path with % or ^ changes
#   set        SET NAME=VALUE without quotes: a blank at the line's end, or
#              a & ( ) of the value, becomes part of the command
#   errorlevel IF ERRORLEVEL N: true for N and above, so it misses negative
#              errorlevels (a program ended by Ctrl+Break)
#   delayed    delayed expansion turned on, or not turned off at the start
#              (a caller's cmd /v:on turns it on, and a ! in a path is lost)
#   label      a label twice (GOTO takes the first after the line it is on),
#              or a GOTO or CALL to a label that is not there
#   exit       EXIT without /B: it ends the cmd that runs the batch file,
#              and closes a command prompt's window
#   percent    a % that starts no expansion: Windows' cmd drops it, or joins
#              it to the next % as a variable's name
#   and-or     && or ||: Wine's cmd runs the right side after a MKDIR fails
#   byte       a byte outside printable ASCII: Ctrl+Z ends the file for
#              one cmd and not the other; other bytes change with the code page
#   if-text    a ( or ) outside quotes in the command of a one-line IF (and
#              what follows it on the line, which the IF governs too): Wine's
#              cmd takes "echo failed (see above).& exit /b 1" for a block
#              and ends the batch there; a ^( is read alike by both
#   for-command FOR /F over a command's output (in ('...') or `...`): each
#              cmd starts the command its own way, with its own quoting; the
#              command's output to a file, then FOR /F over the file
#   redirect-number a %VAR% or %1 right before > or <: a value that ends in
#              a digit makes it a handle's number (echo %N%>file with N=2
#              writes nothing to the file); put the redirection first
#   errorlevel-late %errorlevel% after & on a line that runs a command
#              before it: cmd expands the whole line before it runs, so it is
#              the errorlevel from before the line; the next line reads it
#   setlocal-call SETLOCAL in a called subroutine: what it sets is lost when
#              it returns (its counts, its results)
#   redirect-quoted a < or > inside quotes in a command's words: it is part
#              of a name or argument there, not a redirection
# Usage: batch-text.sh FILE...: one line per finding (FILE:LINE: RULE: text),
# status 1 when there is any, 0 when there is none.
set -uo pipefail
status=0
for file in "$@"; do
  [ -r "$file" ] || { echo "$file: cannot read it"; status=1; continue; }
  LC_ALL=C awk -v file="$file" '
    function lower(s) { return tolower(s) }
    function report(rule, what) {
      printf "%s:%d: %s: %s\n", file, FNR, rule, what; findings++
    }
    # The words of a command: blanks part them outside quotes.
    function words(s, w,    n, i, c, q, cur) {
      n = 0; q = 0; cur = ""
      for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\"") q = !q
        if (!q && (c == " " || c == "\t" || c == ",")) {
          if (cur != "") w[++n] = cur
          cur = ""
        } else cur = cur c
      }
      if (cur != "") w[++n] = cur
      return n
    }
    # The command that a segment runs, past IF conditions and FOR ... DO.
    function effective(seg,    w, n, i, k, word) {
      n = words(seg, w)
      i = 1
      eff_errorlevel = 0; eff_if = 0
      while (i <= n) {
        word = lower(w[i]); sub(/^@/, "", word)
        if (word == ")" || word ~ /^[0-9]?[<>]/) { i++; continue }
        if (word == "if") {
          eff_if = 1
          i++
          if (lower(w[i]) == "/i") i++
          if (lower(w[i]) == "not") i++
          k = lower(w[i])
          if (k == "errorlevel") eff_errorlevel = 1
          if (k == "exist" || k == "defined" || k == "errorlevel" || k == "cmdextversion") { i += 2; continue }
          if (index(w[i], "==") > 1 && substr(w[i], length(w[i]) - 1) != "==") { i++; continue }
          if (substr(w[i + 1], 1, 2) == "==") { i += (w[i + 1] == "==") ? 3 : 2; continue }
          i += 3; continue
        }
        if (word == "for") {
          for (k = i + 1; k <= n && lower(w[k]) != "do"; k++) ;
          i = k + 1; continue
        }
        if (word == "else") { i++; continue }
        break
      }
      eff_first = i
      eff_word = (i <= n) ? lower(w[i]) : ""
      sub(/^@/, "", eff_word)
      eff_n = n
      for (k = 1; k <= n; k++) eff_w[k] = w[k]
      return eff_word
    }
    # Whether an expansion may stand outside quotes (see "unquoted").
    function safe(kind, name) {
      if (kind == "for" || kind == "literal") return 1
      if (kind == "arg") return section != "" && safe_args[section]
      name = lower(name)
      return name == "errorlevel" || name == "random" || (name in numeric && !(name in textual))
    }
    # Splits the line into its expansions (kind, name, inside quotes, depth)
    # and its segments (commands between & and |), and follows the quotes,
    # escapes and parentheses of the whole line.
    function scan(line,    i, c, nx, j, t, name, kind, seg, start_depth) {
      nexp = 0; nseg = 0; seg = ""; q = 0
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        nx = substr(line, i + 1, 1)
        if (c == "%") {
          if (nx == "%") {
            t = substr(line, i + 2)
            if (match(t, /^~?[A-Za-z$:]*[A-Za-z]/)) { kind = "for"; j = i + 1 + RLENGTH }
            else { kind = "literal"; j = i + 1 }
            name = ""
          } else if (nx ~ /[0-9*]/) { kind = "arg"; name = nx; j = i + 1 }
          else if (nx == "~") {
            t = substr(line, i + 2)
            if (match(t, /^[fdpnxsatz]*[0-9]/)) { kind = "arg"; name = substr(t, RLENGTH, 1); j = i + 1 + RLENGTH }
            else { report("percent", $0); continue }
          } else {
            t = substr(line, i + 1)
            j = index(t, "%")
            if (j == 0) { report("percent", $0); continue }
            name = substr(t, 1, j - 1)
            sub(/:.*/, "", name)
            if (name == "" || name ~ /[ \t]/) { report("percent", $0); continue }
            kind = "var"; j = i + j
          }
          if (!q && kind != "literal" && substr(line, j + 1, 1) ~ /[<>]/) report("redirect-number", $0)
          nexp++; ekind[nexp] = kind; ename[nexp] = name; equote[nexp] = q; edepth[nexp] = depth
          eseg[nexp] = nseg + 1; epos[nexp] = length(seg) + 1
          seg = seg "X"
          i = j
          continue
        }
        if (c == "\"") { q = !q; seg = seg c; continue }
        if (!q && c == "^") { seg = seg c nx; i++; continue }
        if (!q && (c == "&" || c == "|")) {
          if (nx == c) { report("and-or", $0); i++ }
          segs[++nseg] = seg; seg = ""; continue
        }
        if (!q && c == "(") {
          if (depth > 0 || opens_group(seg)) { if (depth == 0) opened = FNR; depth++ }
        } else if (!q && c == ")" && depth > 0) depth--
        seg = seg c
      }
      segs[++nseg] = seg
    }
    # Whether a ( at the end of a segment opens a group: it starts a command
    # (after IF conditions, DO, ELSE) or the set of a FOR; in the text of an
    # ECHO, REM or SET it is only text.
    function opens_group(seg,    w) {
      if (lower(seg) ~ /(^|[ \t])in[ \t]*$/) return 1
      w = effective(seg)
      return w == "" || w == "else"
    }

    FNR == 1 { pass++ }
    { sub(/\r$/, "") }
    function label_of(line,    label) {
      label = lower(line); sub(/^[ \t]*:/, "", label); sub(/[ \t+].*/, "", label)
      return label
    }
    function is_label(line) { return line ~ /^[ \t]*:[^:]/ }
    function is_comment(line) { return line ~ /^[ \t]*::/ || lower(line) ~ /^[ \t]*@?rem([ \t]|$)/ }
    # First pass: the labels, and which of them CALL reaches (a subroutine:
    # its lines, to the next subroutine, see its arguments as %1...).
    pass == 1 {
      if (is_label($0)) {
        label = label_of($0)
        if (label in labels) dup[FNR] = label
        labels[label] = FNR
      } else if (!is_comment($0)) {
        l = lower($0)
        while (match(l, /call :[a-z0-9_.-]+/)) {
          subroutine[substr(l, RSTART + 6, RLENGTH - 6)] = 1
          l = substr(l, RSTART + RLENGTH)
        }
      }
      next
    }
    # Second pass: what each variable is set to, and what each subroutine is
    # called with: FOR variables and numbers, or arguments of its caller.
    pass == 2 {
      if (is_label($0)) { if (label_of($0) in subroutine) section = label_of($0); next }
      if (is_comment($0)) next
      l = lower($0)
      while (match(l, /set \/a [^&|]*/)) {
        expr = substr(l, RSTART + 7, RLENGTH - 7)
        n = split(expr, parts, ",")
        for (k = 1; k <= n; k++) { v = parts[k]; sub(/^[ \t]*/, "", v); sub(/[ \t]*[-+*\/]?=.*/, "", v); numeric[v] = 1 }
        l = substr(l, RSTART + RLENGTH)
      }
      l = lower($0)
      while (match(l, /set "[^=]*=[^"]*"/)) {
        assignment = substr(l, RSTART + 5, RLENGTH - 6)
        v = assignment; sub(/=.*/, "", v)
        value = assignment; sub(/^[^=]*=/, "", value)
        if (value == "%errorlevel%") numeric[v] = 1; else textual[v] = 1
        l = substr(l, RSTART + RLENGTH)
      }
      l = lower($0)
      while (match(l, /call :[a-z0-9_.-]+[^&|<>]*/)) {
        call = substr(l, RSTART, RLENGTH)
        target = call; sub(/^call :/, "", target); sub(/[ \t].*/, "", target)
        rest = call; sub(/^call :[^ \t]*/, "", rest); gsub(/[0-9]*>&?[^ \t]*/, "", rest)
        gsub(/%%~?[a-z]/, "", rest)
        ncalls++; call_target[ncalls] = target; call_from[ncalls] = section
        call_args[ncalls] = (rest ~ /%~?[0-9*]/) ? "args" : "safe"
        gsub(/%~?[0-9*]/, "", rest)
        if (rest ~ /[^ \t0-9]/) call_args[ncalls] = "text"
        l = substr(l, RSTART + RLENGTH)
      }
      next
    }
    # The arguments of a subroutine are safe when every call passes only FOR
    # variables and numbers, or the safe arguments of its own caller.
    pass == 3 && FNR == 1 {
      for (t in subroutine) safe_args[t] = 1
      do {
        changed = 0
        for (c = 1; c <= ncalls; c++) {
          t = call_target[c]
          ok = call_args[c] == "safe" || (call_args[c] == "args" && call_from[c] != "" && safe_args[call_from[c]])
          if (!ok && safe_args[t]) { safe_args[t] = 0; changed = 1 }
        }
      } while (changed)
      section = ""
    }
    # Third pass: each line.
    {
      line = $0
      if (line ~ /[^\t -~]/) report("byte", $0)
      if (is_label(line)) {
        if (label_of(line) in subroutine) section = label_of(line)
        if (FNR in dup) report("label", "the label :" dup[FNR] " once more")
        next
      }
      if (is_comment(line)) next
      if (line ~ /^[ \t]*$/) next
      l = lower(line)
      if (l ~ /enabledelayedexpansion|\/v:on/) report("delayed", $0)
      if (section != "" && l ~ /(^|[ \t&(@])setlocal([ \t]|$)/) report("setlocal-call", "in :" section ": " $0)
      if (!started) {
        started = 1
        if (l ~ /^[ \t]*@?echo off[ \t]*$/) started = 0
        else if (l !~ /^[ \t]*setlocal .*disabledelayedexpansion/)
          report("delayed", "the first command does not turn delayed expansion off: " $0)
      }
      before = depth
      scan(line)
      for (e = 1; e <= nexp; e++) {
        if (equote[e] || safe(ekind[e], ename[e])) continue
        shown = (ekind[e] == "var") ? "%" ename[e] "%" : (ekind[e] == "arg" ? "%" ename[e] : "")
        if (edepth[e] > 0) report("in-block", shown " in: " $0)
        else report("unquoted", shown " in: " $0)
      }
      if (l ~ /(^|[ \t(&|])for[ \t]+\/f/ && l ~ /[ \t]in[ \t]*\([ \t]*[\047`]/) report("for-command", $0)
      if_text = 0; ran = 0
      for (s = 1; s <= nseg; s++) {
        w = effective(segs[s])
        if (eff_errorlevel) report("errorlevel", $0)
        # %errorlevel% after a command that this line runs before it.
        for (e = 1; e <= nexp; e++)
          if (eseg[e] == s && ran && lower(ename[e]) == "errorlevel" && ekind[e] == "var") report("errorlevel-late", $0)
        if (w != "" && w !~ /^\(/ && w != "echo" && w != "rem" && w != "goto" && w != "exit" && !(w == "set" && eff_w[eff_first + 1] !~ /^\/a/)) ran = 1
        # The words of the command, after its IF conditions and FOR ... DO.
        if (eff_if && w != "" && w !~ /^\(/) if_text = 1
        from = (if_text && !eff_if) ? 1 : eff_first
        if (if_text && w !~ /^\(/ && unquoted_parenthesis(from)) report("if-text", $0)
        if (w != "echo" && w != "set" && w != "rem" && quoted_redirection(eff_first)) report("redirect-quoted", $0)
        if (w == "call") {
          # Its arguments: what follows the word CALL (not the set of a FOR).
          at = call_at(segs[s])
          for (e = 1; e <= nexp; e++)
            if (eseg[e] == s && epos[e] > at && !safe(ekind[e], ename[e]) && !redirected(segs[s], epos[e]))
              report("call", $0)
          if (eff_w[eff_first + 1] ~ /^:/) { target = lower(substr(eff_w[eff_first + 1], 2)); check_label(target) }
        }
        if (w == "goto") { target = lower(eff_w[eff_first + 1]); sub(/^:/, "", target); check_label(target) }
        if (w == "exit" && lower(eff_w[eff_first + 1]) != "/b") report("exit", $0)
        if (w == "set" && eff_w[eff_first + 1] !~ /^("|\/a)/) {
          if (lower(eff_w[eff_first + 1]) == "/p") { if (eff_w[eff_first + 2] !~ /^"/) report("set", $0) }
          else if (index(eff_w[eff_first + 1], "=")) report("set", $0)
        }
      }
      if (depth > 0 && !reported_block[opened]) { reported_block[opened] = 1; report("block", "opened on line " opened) }
    }
    # Whether the words of the last effective() from one on hold a ( or )
    # outside quotes that no ^ escapes.
    function unquoted_parenthesis(from,    k, i, c, q) {
      q = 0
      for (k = from; k <= eff_n; k++)
        for (i = 1; i <= length(eff_w[k]); i++) {
          c = substr(eff_w[k], i, 1)
          if (c == "\"") q = !q
          else if (!q && c == "^") i++
          else if (!q && (c == "(" || c == ")")) return 1
        }
      return 0
    }
    # Whether those words hold a < or > inside quotes.
    function quoted_redirection(from,    k, i, c, q) {
      for (k = from; k <= eff_n; k++) {
        q = 0
        for (i = 1; i <= length(eff_w[k]); i++) {
          c = substr(eff_w[k], i, 1)
          if (c == "\"") q = !q
          else if (q && (c == "<" || c == ">")) return 1
        }
      }
      return 0
    }
    function check_label(target) {
      if (target != "" && target != "eof" && !(target in labels)) report("label", "no label :" target " for: " $0)
    }
    # Whether the expansion at pos of a segment is the target of a
    # redirection (2>"%LOCK%"), which is made before CALL expands again.
    function redirected(seg, pos) {
      return substr(seg, 1, pos - 1) ~ /[<>][ \t]*"?[^ \t"<>]*$/
    }
    function call_at(seg,    l, at, k) {
      l = lower(seg); at = 0
      while ((k = index(substr(l, at + 1), "call ")) > 0) at += k
      return at
    }
    END { exit findings > 0 }
  ' "$file" "$file" "$file" || status=1
done
exit $status
