#!/usr/bin/env bash
# Builds kelvane and runs it: on GAME_FOLDER when one is given (any further argument is handed on too, for the
# program to name as ignored), else on a sample game made anew in build/sample-game (kept there for a look,
# nothing left in the temporary folder), whose index it then shows (converted from code page 932 for the
# terminal). Only the program is built (and, for the sample game, the tool
# that writes it), not the tests; each step says what it does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

targets=(kelvane)
[ $# -ge 1 ] || targets+=(kelvane_sample_game)
echo "run.sh: building ${targets[*]} in build/ (a first build takes about a minute)" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR=OFF >"$log" 2>&1 || {
  cat "$log" >&2
  exit 1
}
# The compiler's lines go to the log, shown whole on a failure; the terminal gets one line a file compiled. Each
# target is built apart, since the build counts its percentage by target: one count from 0 to 100 under each name.
for target in "${targets[@]}"; do
  [ ${#targets[@]} -eq 1 ] || echo "run.sh: building $target" >&2
  if ! cmake --build "$root/build" -j "$(nproc)" --target "$target" 2>&1 | tee "$log" |
       sed -un 's|^\[ *\([0-9]*\)%\] Building CXX object .*/\([^/]*\)\.o$|run.sh: [\1%] compiling \2|p' >&2; then
    cat "$log" >&2
    exit 1
  fi
done
echo "run.sh: built build/driver/kelvane" >&2

if [ $# -ge 1 ]; then
  status=0
  "$root/build/driver/kelvane" "$@" || status=$?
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
