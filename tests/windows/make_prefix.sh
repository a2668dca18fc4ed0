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
# One wineserver for the whole run, started here apart from every test's output: a server
# that a test's first Wine program started would hold that test's output pipe open until it
# went. It goes by itself a minute after the last program; windows.WineserverExit ends it.
wineserver -p60 </dev/null >/dev/null 2>&1
