#!/bin/sh
# Makes the Windows suite's Wine prefix anew: the folder it names (under the build folder),
# booted once so that every test after it finds a ready prefix. No display is needed; Mono
# and Gecko are not wanted (their installers would ask for a download).
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
if [ -d "$prefix" ]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
fi
mkdir -p "$(dirname "$prefix")"
timeout 180 wineboot -i >/dev/null 2>&1
wineserver -w
test -f "$prefix/system.reg"
