#!/bin/sh
# Makes the Windows suite's Wine prefix anew: the folder it names (under the build folder),
# booted once so that every test after it finds a ready prefix. No display is needed; Mono
# and Gecko are not wanted (their installers would ask for a download).
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="

fresh() {
  if [ -d "$prefix" ]; then
    timeout 30 wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
  fi
  mkdir -p "$(dirname "$prefix")"
}

# On a machine under heavy load the first boot has been seen to stall in its setup step;
# a second try from scratch goes through.
booted=no
for attempt in 1 2; do
  fresh
  if timeout 150 wineboot -i >/dev/null 2>&1 && timeout 60 wineserver -w; then
    booted=yes
    break
  fi
  echo "wineboot attempt $attempt did not finish" >&2
done
[ "$booted" = yes ]
test -f "$prefix/system.reg"
# One wineserver for the whole run, started here apart from every test's output: a server
# that a test's first Wine program started would hold that test's output pipe open until it
# went. It goes by itself a minute after the last program; windows.WineserverExit ends it.
wineserver -p60 </dev/null >/dev/null 2>&1
