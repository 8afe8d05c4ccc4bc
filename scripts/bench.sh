#!/usr/bin/env bash
# The benchmark: real Ogg Vorbis music from Debian packages in two sets, long tracks (two games' music) and short
# ones (a third game's), each packed into a game folder by the fixture writers and converted by kelvane at the
# default worker count, on four CPUs and at one worker in turn with the decode-only limit (packed as kelvane
# packs, and by ov_read), the parallel decode limit and oggdec, ROUNDS times each (default 5), and by kelvane at
# each piece size of the sweep in the last rounds (at most three).
# The music, the game folders and the outputs live in the cache folder, never in the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-bench

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null

source "$root/scripts/bench_game.sh"
bench_fetch_packages

# run_set NAME EXPECTED_TRACKS PACKAGES FOLDER...: packs the set's game and runs the rounds on it; the runner's
# status.
run_set() {
  local name=$1 expected=$2 from=$3
  shift 3
  local tracks game scratch status=0
  mapfile -t tracks < <(bench_list_tracks "$@")
  if [ ${#tracks[@]} -ne "$expected" ]; then
    echo "bench: expected $expected music tracks in the $name set, found ${#tracks[@]}" >&2
    return 1
  fi
  game="$cache/game-$name"
  scratch="$cache/scratch-$name"
  rm -rf "$game" "$scratch"
  mkdir -p "$game" "$scratch"
  "$root/build/tools/bench/kelvane_bench_pack" "$game" "${tracks[@]}"
  echo
  echo "== the $name set: ${#tracks[@]} tracks of $from =="
  "$root/build/tools/bench/kelvane_bench_run" "$rounds" "$root/build/driver/kelvane" \
    "$root/build/tools/bench/kelvane_bench_decode" "$root/build/tools/bench/kelvane_bench_parallel" \
    "$game" "$scratch" "${tracks[@]}" || status=$?
  rm -rf "$game" "$scratch"
  return $status
}

status=0
run_set long 27 "planetblupi-music-ogg, hyperrogue-music" \
  "$cache/music/usr/share/planetblupi/music" "$cache/music/usr/share/hyperrogue/music" || status=$?
run_set short 31 "drascula-music" "$cache/music/usr/share/scummvm/drascula/audio" || status=$?
exit $status
