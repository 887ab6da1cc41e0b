#!/usr/bin/env bash
# Lays out a runtime root for the development runtime:
#   <root>/node/node         -> the machine's Node.js
#   <root>/lib/cli-entry.js  -> tools/dev-runtime/cli-entry.js (and its page)
# Start the shell with VIZO_DESKTOP_RUNTIME_DIR=<root>, or pass the folder
# runtime/vizo-code beside the shell's executable as <root>.
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 <runtime-root>" >&2
  exit 2
fi
root=$1
here=$(cd "$(dirname "$0")" && pwd)
node=$(command -v node) || {
  echo "$0: node is not on PATH" >&2
  exit 1
}

mkdir -p "$root/node" "$root/lib"
ln -sfn "$(readlink -f "$node")" "$root/node/node"
ln -sfn "$here/cli-entry.js" "$root/lib/cli-entry.js"
ln -sfn "$here/web-shell.html" "$root/lib/web-shell.html"
echo "$root"
