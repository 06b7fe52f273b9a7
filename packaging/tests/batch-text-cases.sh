#!/usr/bin/env bash
# The reading of batch files (batch-text.sh): the shipped ones, and small
# cases each rule must name and their look-alikes it must let pass, so that
# a rule that stops biting, or bites what the procedure rightly writes, fails
# here. Runs natively: it only reads.
# Usage: batch-text-cases.sh SOURCE
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source_dir=$1
check=$source_dir/packaging/tests/batch-text.sh
need_file "$check"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The batch files of the Windows package.
for file in update-devices.bat update-one.bat; do
  out=$(bash "$check" "$source_dir/packaging/$file") || fail "packaging/$file:"$'\n'"$out"
done

# name | the rule expected, or - for none | the lines after the opening two
# (\n between lines). Every case starts as a shipped file does.
cases=(
  'block|block|if exist "x" (\necho one\n)'
  'block-else|block|if exist "x" (echo one\n) else (\necho two\n)'
  'in-block|in-block|set "X=%TEMP%"\nif exist "x" (echo %X%)'
  'in-block-arg|in-block|if exist "x" (type %~dp0x.txt)'
  'in-for-set|in-block|set "X=%TEMP%"\nfor /f %%L in (%X%\\x.txt) do echo %%L'
  'for-set-quoted|-|set "X=%TEMP%"\nfor /f "usebackq" %%L in ("%X%\\x.txt") do echo %%L'
  'unquoted|unquoted|set "X=%TEMP%"\necho %X%'
  'unquoted-between-quotes|unquoted|set "X=%TEMP%"\nset "Y=its file "%X%" is missing"'
  'unquoted-own-argument|unquoted|echo %1'
  'unquoted-path-of-batch|unquoted|type %~dp0x.txt'
  'quoted|-|set "X=%TEMP%"\necho "%X%" and "%~dp0" and "%~1"'
  'numbers|-|set /a N=0, M+=1\nset "RC=%errorlevel%"\necho %N% %M% %RC% %RANDOM%\nexit /b %RC%'
  'number-then-text|unquoted|set "RC=%errorlevel%"\nset "RC=%TEMP%"\necho %RC%'
  'text-in-echo-parentheses|-|echo %errorlevel% device(s) found (see above).'
  'subroutine-of-for|-|for /f %%D in ("x.txt") do call :one %%D\nexit /b 0\n:one\necho %1 (one)\ncall :two %1\nexit /b 0\n:two\necho %1\nexit /b 0'
  'subroutine-of-text|unquoted|set "X=%TEMP%"\ncall :one "%X%"\nexit /b 0\n:one\necho %1\nexit /b 0'
  'call-argument|call|set "X=%TEMP%"\ncall :one "%X%"\nexit /b 0\n:one\nexit /b 0'
  'call-redirection|-|set "X=%TEMP%"\ncall :one 2>"%X%\\lock"\nexit /b 0\n:one\nexit /b 0'
  'set|set|set X=1'
  'set-prompt|set|set /p X=<"x.txt"'
  'set-quoted|-|set "X=1"\nset /p "Y=" <"x.txt"\nset X'
  'errorlevel|errorlevel|if errorlevel 1 exit /b 1'
  'errorlevel-not|errorlevel|if not errorlevel 1 exit /b 0'
  'errorlevel-value|-|if %errorlevel% neq 0 exit /b 1'
  'delayed|delayed|setlocal EnableDelayedExpansion'
  'label-twice|label|goto one\n:one\n:one\nexit /b 0'
  'label-missing|label|goto nowhere'
  'call-label-missing|label|call :nowhere'
  'labels|-|goto one\n:one\ncall :two\ngoto :eof\n:two\nexit /b 0'
  'exit|exit|exit 1'
  'percent-alone|percent|echo 100 %'
  'percent-words|percent|echo 50% of 100%'
  'percent-doubled|-|echo 100 %%'
  'and|and-or|mkdir "x" && echo made'
  'or|and-or|mkdir "x" || echo not made'
  'caret-pipe|-|echo a ^| b ^& c'
  "ctrl-z|byte|echo one$(printf '\032')"
  'non-ascii|byte|echo caf\303\251'
  'if-text|if-text|if %errorlevel% neq 0 echo The search failed (see above).& exit /b 1'
  'if-text-after|if-text|if %errorlevel% neq 0 echo The search failed.& echo (see above)'
  'if-text-escaped|-|if %errorlevel% neq 0 echo The search failed ^(see above^).& exit /b 1'
  'if-text-quoted|-|if %errorlevel% neq 0 echo "The search failed (see above)."& exit /b 1'
  'readme-before|if-text|"%~dp0trawlnet.exe" nets.txt found.txt >"%TEMP%\\trawlnet.txt"\nif %errorlevel% neq 0 echo The device search failed or did not go as named (see above).& exit /b 1'
  "for-command|for-command|for /f \"tokens=1\" %%L in ('type \"x.txt\"') do echo %%L"
  'for-backquote|for-command|for /f "usebackq tokens=1" %%L in (`type "x.txt"`) do echo %%L'
  'for-file|-|type "x.txt" >"y.txt"\nfor /f "usebackq tokens=1" %%L in ("y.txt") do echo %%L'
  'redirect-number|redirect-number|set /a N=2\necho %N%>"x.txt"'
  'redirect-number-arg|redirect-number|echo %1>"x.txt"'
  'redirect-number-first|-|set /a N=2\n>"x.txt" echo %N%'
  'errorlevel-late|errorlevel-late|"%~dp0x.exe" & set "RC=%errorlevel%"'
  'errorlevel-late-call|errorlevel-late|call :one& set "RC=%errorlevel%"\nexit /b 0\n:one\nexit /b 3'
  'errorlevel-next-line|-|"%~dp0x.exe"\nset "RC=%errorlevel%"\nif %errorlevel% neq 0 echo failed.& exit /b %errorlevel%'
  'setlocal-call|setlocal-call|call :one\nexit /b 0\n:one\nsetlocal\nset /a N=1\nexit /b 0'
  'setlocal-top|-|setlocal\ncall :one\nexit /b 0\n:one\nset /a N=1\nexit /b 0'
  'redirect-quoted|redirect-quoted|"%~dp0x.exe" "a.txt" ">%TEMP%\\out.txt"'
  'redirect-quoted-name|redirect-quoted|"%~dp0x.exe >%TEMP%\\out.txt"'
  'redirect-outside|-|"%~dp0x.exe" "a.txt" >"%TEMP%\\out.txt" 2>"%TEMP%\\err.txt"\necho "a > b"'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name want body <<<"$entry"
  printf '@echo off\r\nsetlocal EnableExtensions DisableDelayedExpansion\r\n%b\r\n' "${body//\\n/\\r\\n}" >"$work/$name.bat"
  out=$(bash "$check" "$work/$name.bat")
  status=$?
  if [ "$want" = - ]; then
    [ $status -eq 0 ] || fail "$name: named, but it is right:"$'\n'"$out"
  else
    [ $status -eq 1 ] || fail "$name: not named ($want expected)"
    grep -q ": $want: " <<<"$out" || fail "$name: not named as $want:"$'\n'"$out"
  fi
done
# Without the opening setlocal: delayed expansion may be on from the caller.
printf '@echo off\r\necho "%%~1"\r\n' >"$work/no-setlocal.bat"
out=$(bash "$check" "$work/no-setlocal.bat")
grep -q ': delayed: ' <<<"$out" || fail "no-setlocal: not named as delayed"

[ $failures -eq 0 ] && echo "batch-text.sh: the shipped batch files read clean; ${#cases[@]} cases named as expected"
[ $failures -eq 0 ]
