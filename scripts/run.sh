#!/usr/bin/env bash
# Builds kelvane and runs it: on GAME_FOLDER when one is given, else on a sample game made anew in
# build/sample-game (kept there for a look, nothing left in the temporary folder), whose index it then shows
# (converted from code page 932 for the terminal).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null

if [ $# -ge 1 ]; then
  status=0
  "$root/build/driver/kelvane" "$1" || status=$?
  echo "kelvane exited with status $status" >&2
  exit $status
fi

folder=$root/build/sample-game
rm -rf "$folder"
mkdir "$folder"
"$root/build/tools/kelvane_sample_game" "$folder"
echo "sample game written to $folder (made anew at every run)"
status=0
"$root/build/driver/kelvane" "$folder" || status=$?
echo "kelvane exited with status $status"
if [ -f "$folder/titles_th105.txt" ]; then
  echo "--- titles_th105.txt (shown as UTF-8) ---"
  iconv -f CP932 -t UTF-8 "$folder/titles_th105.txt" | tr -d '\r'
  echo "--- music.dat: $(stat -c %s "$folder/music.dat") bytes ---"
fi
exit $status
