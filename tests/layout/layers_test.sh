#!/usr/bin/env bash
# The folders of src/ form layers: each may include only folders below it (and itself).
#   layers_test.sh SRC_DIR
# Fails naming every include that reaches up or sideways.
set -euo pipefail
src=$1
# Lowest first. host drives a sink it is handed, so it stands beside mux, mf and com and
# needs only the codec layer's descriptions and the platform.
below() {
  case $1 in
  platform) echo "" ;;
  support) echo "platform" ;;
  api) echo "platform support" ;;
  mkv) echo "platform support" ;;
  io) echo "platform support" ;;
  codec) echo "platform support api mkv" ;;
  mux) echo "platform support api mkv io codec" ;;
  mf) echo "platform support api mkv io codec mux" ;;
  com) echo "platform support api mkv io codec mux mf" ;;
  host) echo "platform support api mkv codec" ;;
  *) echo "?" ;;
  esac
}
status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  allowed=$(below "$folder")
  if [ "$allowed" = "?" ]; then
    echo "src/$folder has no place in the layers" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<<"$line")
    if [ "$target" != "$folder" ] && ! grep -qw "$target" <<<"$allowed"; then
      echo "${file#"$src"/} includes $target, which is not below $folder" >&2
      status=1
    fi
  done < <(grep -rHE '^#include "[a-z]+/' "$dir" || true)
done
exit $status
