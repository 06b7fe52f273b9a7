#!/usr/bin/env bash
# The release package is reproducible: the source is copied to two folders of
# different names, each copy is configured with PRESET (tests off) into a build
# folder of its own and its package built, the second later and under another
# umask; the two packages, their SHA256SUMS and the programs as built must be
# the same bytes, and no build holds its folder's path in a program. When the
# packages differ, each member that differs is named with its first differing
# offset.
# Usage: reproducible.sh SOURCE PRESET PACKAGE-FILE-NAME
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
source_dir=$1 preset=$2 package=$3
need_dir "$source_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The files a fresh clone would hold, with the changes not yet committed. The
# copies are no git checkouts: their entries take the fixed date.
copy_source() {
  mkdir -p "$1"
  if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$source_dir")" ]; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
      tar -C "$source_dir" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$1" -xf -
  else
    tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$1" -xf -
  fi
}

# build N SOURCE-COPY UMASK
build() {
  local n=$1 copy=$2 dir=$work/build-$1
  copy_source "$copy"
  if ! (cd "$copy" && umask "$3" && cmake --preset "$preset" -B "$dir" -DBUILD_TESTS=OFF -DRELEASE_TESTS=OFF &&
        cmake --build "$dir" -j2 --target package) >"$work/build-$n.log" 2>&1; then
    tail -30 "$work/build-$n.log"
    echo "FAIL: build $n of the package failed"
    exit 1
  fi
}

build 1 "$work/one/src" 022
sleep 2  # zip times count in steps of 2 s: the builds are that far apart at least
build 2 "$work/second-copy/source-tree" 077
one=$work/build-1/$package two=$work/build-2/$package

for n in 1 2; do
  sums=$work/build-$n/SHA256SUMS
  [ -f "$sums" ] || { fail "build $n wrote no SHA256SUMS"; continue; }
  echo "build $n: $(cat "$sums")"
  (cd "$work/build-$n" && sha256sum --quiet -c SHA256SUMS) || fail "build $n: SHA256SUMS does not check"
done
cmp -s "$work/build-1/SHA256SUMS" "$work/build-2/SHA256SUMS" || fail "the two SHA256SUMS differ"

unpack() {
  mkdir -p "$2"
  case $1 in
    *.zip) unzip -q "$1" -d "$2" && zipinfo -l "$1" | sed '1d;$d' >"$2.meta" ;;
    *.tar.gz) tar -xzf "$1" -C "$2" && tar -tvzf "$1" --full-time >"$2.meta" ;;
  esac
}
if ! cmp -s "$one" "$two"; then
  fail "the packages differ: $(cmp "$one" "$two" 2>&1)"
  unpack "$one" "$work/one-unpacked" && unpack "$two" "$work/two-unpacked"
  (cd "$work/one-unpacked" && find . -type f | sort) >"$work/members-1"
  (cd "$work/two-unpacked" && find . -type f | sort) >"$work/members-2"
  diff "$work/members-1" "$work/members-2" >/dev/null || echo "members differ: $(diff "$work/members-1" "$work/members-2" | tr '\n' ' ')"
  while read -r member; do
    [ -f "$work/two-unpacked/$member" ] || continue
    differing=$(cmp -l "$work/one-unpacked/$member" "$work/two-unpacked/$member" 2>&1)
    [ -n "$differing" ] || continue
    echo "member ${member#./}: $(grep -c . <<<"$differing") byte(s) differ, the first at offset $(head -1 <<<"$differing" | awk '{print $1}')"
  done <"$work/members-1"
  diff "$work/one-unpacked.meta" "$work/two-unpacked.meta" | sed 's/^/entries: /'
fi

# The programs as built, unstripped, are the same bytes too (the package's are
# stripped, which rewrites a PE header's time), and no build keeps its source or
# build folder's path in them, not even in the debug information.
for n in 1 2; do
  checked=0
  for program in trawlnet/trawlnet trawlnet/trawlnet.exe pipmark/pipmark pipmark/pipmark.exe; do
    [ -f "$work/build-$n/$program" ] || continue
    checked=$((checked + 1))
    found=$(strings -a "$work/build-$n/$program" | grep -F "$work" | head -1)
    [ -z "$found" ] || fail "build-$n/$program holds the path $found"
    [ $n -eq 2 ] || continue
    differing=$(cmp -l "$work/build-1/$program" "$work/build-2/$program" 2>&1)
    [ -z "$differing" ] || fail "$program as built differs: $(grep -c . <<<"$differing") byte(s), the first at offset $(head -1 <<<"$differing" | awk '{print $1}')"
  done
  [ $checked -eq 2 ] || fail "build $n: $checked programs found, expected trawlnet and pipmark"
done

[ $failures -eq 0 ] && echo "$package: the same bytes from two folders, built at different times"
[ $failures -eq 0 ]
