#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine. Run as root it uses apt-get;
# otherwise it prints the packages to install.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ googletest libgtest-dev libgmock-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  ffmpeg mkvtoolnix
  # ISO 639-2 codes, made into the codec layer's language table at build time.
  iso-codes
  pkg-config libavformat-dev libavcodec-dev libavutil-dev
  clang-14 libclang-rt-14-dev llvm-14
  # The Windows suite runs both DLLs under Wine: the 64-bit and the 32-bit (i386) Wine.
  wine wine64 wine32:i386
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo dpkg --add-architecture i386 && sudo apt-get update &&" \
    "sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
