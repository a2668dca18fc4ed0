#!/usr/bin/env bash
# What an installation and the Windows bundle hold, judged from outside:
#   install_test.sh install BUILD_DIR WORK_DIR
#       cmake --install into a prefix of WORK_DIR: the mkvmux there runs the demo with the
#       module of that prefix, ffprobe reads its file, and a program built with the
#       pkg-config file's flags against the installed headers runs.
#   install_test.sh bundle SOURCE_DIR BUILDS_DIR WORK_DIR
#       scripts/bundle.sh from the win32 and win64 builds in BUILDS_DIR: the zip holds what
#       the script says, its DLLs are the builds', and its example builds with mingw-w64 from
#       the bundle alone.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

case $1 in
install)
  build=$2 work=$3
  rm -rf "$work" && mkdir -p "$work"
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  # The module that runs is the installed one, wherever the build tree is.
  (cd "$work" && env -u ZRMKVSINK_MODULE LD_DEBUG=files "$prefix/bin/mkvmux" --demo demo.mkv) \
    >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; fail "the installed mkvmux failed"; }
  grep -q "file=$prefix/bin/../lib[^ ]*/zrmkvsink/libzrmkvsink.so" "$work/run.log" ||
    fail "the installed mkvmux did not load the installed module"
  streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/demo.mkv")
  [ "$streams" = "$(printf 'h264\naac\nsubrip')" ] || fail "demo.mkv holds: $streams"
  "$prefix/bin/mkvmux" --version | grep -q "^mkvmux [0-9]" || fail "no version"
  [ -s "$prefix/share/zrmkvsink/ZRMkvSink.tlb" ] || fail "no type library"
  pc=$(find "$prefix" -name zrmkvsink.pc)
  [ -n "$pc" ] || fail "no pkg-config file"
  cat >"$work/host.cpp" <<'CPP'
#include "api/izrmfmkvsink.h"
#include <cstdio>
int main() {
    // The platform layer the module shares with its host, and the interface's IID.
    const HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    std::printf("%08lx %08x\n", static_cast<unsigned long>(hr),
                static_cast<unsigned>(IID_IZRMFMkvSink.Data1));
    MFShutdown();
    return FAILED(hr);
}
CPP
  # shellcheck disable=SC2046
  g++ -std=c++17 "$work/host.cpp" -o "$work/host" \
    $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs zrmkvsink)
  "$work/host" | grep -q "^00000000 " || fail "the host built against the install did not run"
  echo "installed: $(cd "$prefix" && find . -type f | wc -l) files"
  ;;
bundle)
  source=$2 builds=$3 work=$4
  rm -rf "$work" && mkdir -p "$work"
  zip=$(ZR_BUNDLE_FROM=$builds bash "$source/scripts/bundle.sh" "$work")
  version=$(sed -n 's/^project(ZRMkvSink VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
  [ "$(basename "$zip")" = "zrmkvsink-$version-windows.zip" ] || fail "zip named $zip"
  (cd "$work" && python3 -m zipfile -e "$zip" unpacked)
  dir=$work/unpacked/zrmkvsink-$version-windows
  for file in x86/ZRMkvSink.dll x86/ZRMkvSink.tlb x64/ZRMkvSink.dll x64/ZRMkvSink.tlb \
      include/api/izrmfmkvsink.h include/api/izrmfmkvsegment.h example/mkvsink_example.cpp \
      README.txt; do
    [ -s "$dir/$file" ] || fail "the bundle lacks $file"
  done
  cmp -s "$dir/x86/ZRMkvSink.dll" "$builds/win32/ZRMkvSink.dll" || fail "x86 DLL differs"
  cmp -s "$dir/x64/ZRMkvSink.dll" "$builds/win64/ZRMkvSink.dll" || fail "x64 DLL differs"
  grep -q "$version" "$dir/README.txt" || fail "the README does not name the version"
  # The example, with nothing but the bundle's headers.
  (cd "$dir" && x86_64-w64-mingw32-g++ -std=c++17 -Iinclude -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
    -DUNICODE -D_UNICODE -municode example/mkvsink_example.cpp -o "$work/example.exe" \
    -static -lmfreadwrite -lmfplat -lmf -lmfuuid -lole32 -luuid) || fail "the example did not build"
  echo "bundle: $(basename "$zip"), $(cd "$dir" && find . -type f | wc -l) files"
  ;;
*)
  fail "usage: install_test.sh install|bundle ..." ;;
esac
