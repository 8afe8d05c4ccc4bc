#!/usr/bin/env bash
# Builds kelvane and runs it on the game folder given as the argument.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
if [ $# -lt 1 ]; then
  echo "usage: scripts/run.sh GAME_FOLDER" >&2
  exit 2
fi
status=0
"$root/build/driver/kelvane" "$1" || status=$?
echo "kelvane exited with status $status"
exit $status
