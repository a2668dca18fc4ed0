#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine. Run as root it uses apt-get;
# otherwise it prints the packages to install.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ googletest libgtest-dev libgmock-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  ffmpeg mkvtoolnix
  # A font whose licence lets the tests copy it into a file they make (attachments).
  fonts-dejavu-core
  # ISO 639-2 codes, made into the codec layer's language table at build time.
  iso-codes
  pkg-config libavformat-dev libavcodec-dev libavutil-dev
  clang-14 libclang-rt-14-dev llvm-14
  # The Windows suite runs both DLLs under Wine: the 64-bit and the 32-bit (i386) Wine.
  wine wine64 wine32:i386
  # The browser tests play files in headless Chromium.
  chromium
)
# Node.js and npm run the browser tests; a machine that has them from elsewhere keeps its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  PACKAGES+=(nodejs npm)
fi

# The browser tests' npm packages, exactly as package-lock.json has them (checked against its
# hashes; no install scripts run), once for each version of the lock.
install_npm_packages() {
  local dir=tests/browser
  if cmp -s "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"; then
    return 0
  fi
  echo "Installing the npm packages of $dir"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"
}
cd "$(dirname "$0")/.."

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_npm_packages
  exit 0
fi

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
install_npm_packages
