#!/usr/bin/env bash
# The benchmark: real Ogg Vorbis music from two Debian packages, packed into a game folder by the fixture
# writers, converted by kelvane at the default worker count, on four CPUs and at one worker in turn with the
# decode-only limit, the parallel decode limit and oggdec, ROUNDS times each (default 5), and by kelvane at each
# piece size of the sweep in the last rounds (at most three).
# The music, the game folder and the outputs live in the cache folder, never in the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-bench

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null

source "$root/scripts/bench_game.sh"
bench_fetch_tracks

game="$cache/game"
scratch="$cache/scratch"
rm -rf "$game" "$scratch"
mkdir -p "$game" "$scratch"
bench_pack_game "$game"

status=0
"$root/build/tools/bench/kelvane_bench_run" "$rounds" "$root/build/driver/kelvane" \
  "$root/build/tools/bench/kelvane_bench_decode" "$root/build/tools/bench/kelvane_bench_parallel" \
  "$game" "$scratch" "${tracks[@]}" || status=$?
rm -rf "$game" "$scratch"
exit $status
