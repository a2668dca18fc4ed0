#!/usr/bin/env bash
# Makes the Windows release bundle, zrmkvsink-VERSION-windows.zip:
#   x86/ZRMkvSink.dll, x86/ZRMkvSink.tlb   the 32-bit DLL and its type library
#   x64/ZRMkvSink.dll, x64/ZRMkvSink.tlb   the 64-bit ones
#   include/                                the public headers (api/izrmfmkvsink.h,
#                                           api/izrmfmkvsegment.h and what they include)
#   example/mkvsink_example.cpp             the host example
#   README.txt                              registering, using and building against it
#
#   bash scripts/bundle.sh [OUTDIR]
# Builds build/win32 and build/win64 (Release) first, unless ZR_BUNDLE_FROM names a folder
# that already holds both builds. The zip goes into OUTDIR (default build/bundle).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-build/bundle}")
version=$(sed -n 's/^project(ZRMkvSink VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "bundle: no version in CMakeLists.txt" >&2; exit 1; }

builds=${ZR_BUNDLE_FROM:-}
if [ -z "$builds" ]; then
  builds=$root/build
  for arch in i686:win32 x86_64:win64; do
    cmake -S . -B "build/${arch#*:}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-${arch%:*}.cmake" >/dev/null
    cmake --build "build/${arch#*:}" --target zrmkvsink >/dev/null
  done
fi

name=zrmkvsink-$version-windows
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/x86" "$dir/x64" "$dir/include/api" "$dir/include/platform/win" "$dir/example"
for pair in win32:x86 win64:x64; do
  for file in ZRMkvSink.dll ZRMkvSink.tlb; do
    cp "$builds/${pair%:*}/$file" "$dir/${pair#*:}/$file"
  done
done
cp src/api/izrmfmkvsink.h src/api/zrmkvsinkguids.h src/api/izrmfmkvsegment.h "$dir/include/api/"
cp src/platform/platform.h src/platform/hresults.h "$dir/include/platform/"
cp src/platform/win/sdk.h "$dir/include/platform/win/"
cp examples/mkvsink_example.cpp "$dir/example/"
sed "s/@VERSION@/$version/" docs/README-windows.txt >"$dir/README.txt"

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && python3 -m zipfile -c "$out/$name.zip" "$name")
echo "$out/$name.zip"
