#!/usr/bin/env bash
# Configures and builds one build tree: build.sh DIR [--werror] [cmake options...]
# Warnings become errors only in a build asked for with --werror: the setting is stated on every configure,
# so a value that an earlier build left in DIR's cache never carries over to the next one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
werror=OFF
if [ "${1:-}" = "--werror" ]; then
  werror=ON
  shift
fi
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR="$werror" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
