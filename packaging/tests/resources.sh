#!/usr/bin/env bash
# The resources of a built .exe: a version resource (type 16) with the project's
# version, both in its fixed part and in its strings, and the application manifest
# (type 24, id 1) asking for asInvoker, Windows 7 to 11 and long paths, for the
# target's processor. Its headers: a console program for ARCH (x86: PE32,
# amd64: PE32+) whose subsystem version Windows 7 accepts. And its imports:
# no MinGW runtime DLL (lib*.dll), since it must run on its own, and only
# KnownDLLs (known-dlls.txt), which Windows never looks for beside the program.
# Usage: resources.sh OBJDUMP OBJCOPY EXE VERSION ARCH
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
objdump=$1 objcopy=$2 exe=$3 version=$4 arch=$5
need_program "$objdump" "$objcopy" "$exe"
name=$(basename "$exe" .exe)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL ($name): $*"; failures=$((failures + 1)); }

"$objdump" -p "$exe" >"$work/headers" || { echo "objdump failed on $exe"; exit 1; }

# The optional header: its magic says 32 or 64 bits; a console program
# (subsystem 3) for Windows 6.1 (7) or older.
case $arch in
  x86) magic='010b (PE32)' ;;
  amd64) magic='020b (PE32+)' ;;
  *) magic="(no magic known for $arch)" ;;
esac
header() { awk -v f="$1" '$1 == f { $1 = ""; sub(/^ +/, ""); print; exit }' "$work/headers"; }
[ "$(header Magic)" = "$magic" ] || fail "optional header magic $(header Magic), expected $magic for $arch"
[ "$(header Subsystem)" = "00000003 (Windows CUI)" ] || fail "subsystem $(header Subsystem), expected a console program"
subsystem=$(($(header MajorSubsystemVersion) * 100 + $(header MinorSubsystemVersion)))
[ "$subsystem" -le 601 ] ||
  fail "subsystem version $(header MajorSubsystemVersion).$(header MinorSubsystemVersion): Windows 7 (6.1) would not start it"
# The resource directory: a type entry, then its name entry with id 1.
for type in 000010 000018; do
  grep -A2 "Entry: ID: 0x$type," "$work/headers" | grep -q 'Entry: ID: 0x000001,' ||
    fail "no resource of type 0x$type with id 1"
done
"$objcopy" -O binary --only-section=.rsrc "$exe" "$work/rsrc" || { echo "no .rsrc section in $exe"; exit 1; }

# VS_FIXEDFILEINFO: signature FEEF04BD, structure version 1.0, then the file
# version as two 32-bit numbers (major << 16 | minor, patch << 16), little-endian.
IFS=. read -r major minor patch <<<"$version"
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
fixed="bd04effe00000100$(le32 $((major << 16 | minor)))$(le32 $((patch << 16)))"
fixed+="$(le32 $((major << 16 | minor)))$(le32 $((patch << 16)))"  # the product version, the same
od -An -v -tx1 "$work/rsrc" | tr -d ' \n' | grep -q "$fixed" || fail "no fixed file info with version $version"

# The strings are UTF-16LE: without their zero bytes, each name runs into its value.
tr -d '\0' <"$work/rsrc" >"$work/text"
for want in "040904B0" "FileVersion$version" "ProductVersion$version" "OriginalFilename$name.exe" \
            "ProductNametrawlnet and pipmark" "FileDescription$name: " "VarFileInfo"; do
  grep -qaF "$want" "$work/text" || fail "version resource lacks \"$want\""
done
# The manifest is UTF-8 text.
for want in '<requestedExecutionLevel level="asInvoker"' \
            '<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>' \
            '<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>' \
            '<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>' \
            '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
            '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
            "version=\"$version.0\"" "processorArchitecture=\"$arch\""; do
  grep -qaF "$want" "$work/rsrc" || fail "manifest lacks $want"
done
grep -qa "<activeCodePage" "$work/rsrc" && fail "manifest sets activeCodePage"

grep 'DLL Name:' "$work/headers" | grep -i 'DLL Name: lib' && fail "imports a MinGW runtime DLL (above)"
known=$(dirname "$0")/known-dlls.txt
imports=$(awk '/DLL Name:/ { print tolower($3) }' "$work/headers" | sort -u)
[ -n "$imports" ] || fail "no imports found"
for dll in $imports; do
  grep -qxF "$dll" "$known" || fail "imports $dll, which is not a KnownDLL: Windows looks for it beside the program first"
done

[ $failures -eq 0 ] && echo "$name.exe: $arch headers, version resource ($version), manifest and imports ($(echo $imports)) as expected"
[ $failures -eq 0 ]
