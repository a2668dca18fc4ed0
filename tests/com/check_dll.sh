#!/bin/sh
# Checks a built ZRMkvSink.dll with objdump: exactly the five COM exports, the TYPELIB 1 and
# VERSIONINFO resources, and imports of Windows system DLLs only (no mingw runtime).
# Usage: check_dll.sh OBJDUMP DLL
set -eu
objdump=$1
dll=$2
out=$("$objdump" -p "$dll")
fail() {
  echo "$dll: $1" >&2
  exit 1
}
exports=$(printf '%s\n' "$out" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort | tr '\n' ' ')
[ "$exports" = "DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer " ] ||
  fail "exports are not exactly the five: $(printf '%s' "$exports" | cut -c1-200)"
resources=$(printf '%s\n' "$out" | sed -n '/The .rsrc Resource Directory section/,/^$/p')
printf '%s\n' "$resources" | grep -q 'name: .*TYPELIB' || fail "no TYPELIB resource"
printf '%s\n' "$resources" | grep -q 'Entry: ID: 0x000010' || fail "no VERSIONINFO resource"
for name in $(printf '%s\n' "$out" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
  case $(printf '%s' "$name" | tr 'A-Z' 'a-z') in
  advapi32.dll | kernel32.dll | mfplat.dll | mf.dll | msvcrt.dll | ole32.dll | oleaut32.dll | \
    version.dll | user32.dll) ;;
  *) fail "imports $name, which is not a system DLL" ;;
  esac
done
echo "$dll: five exports, TYPELIB and VERSIONINFO, system imports only"
