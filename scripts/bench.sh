#!/usr/bin/env bash
# The benchmark: real Ogg Vorbis music from Debian packages in two sets, long tracks (two games' music) and short
# ones (a third game's), each packed into a game folder by the fixture writers and converted by kelvane at the
# default worker count, on four CPUs and at one worker in turn with the decode-only limit (packed as kelvane
# packs, and by ov_read), the parallel decode limit and oggdec, ROUNDS times each (default 5), and by kelvane at
# each piece size of the sweep in the last rounds (at most three); then, on each set, kelvane against the floor
# (P decode-only processes at once, divided by P) at P = 1, 4 and 15 (FLOOR_P), FLOOR_ROUNDS times (default 3),
# with its peak RSS. FLOOR_ONLY=1 runs the floor's table alone.
# The music, the game folders and the outputs live in the cache folder, never in the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
floor_rounds=${FLOOR_ROUNDS:-3}
floor_p=${FLOOR_P:-1,4,15}
floor_only=${FLOOR_ONLY:-0}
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
  if [ "$floor_only" != 1 ]; then
    "$root/build/tools/bench/kelvane_bench_run" "$rounds" "$root/build/driver/kelvane" \
      "$root/build/tools/bench/kelvane_bench_decode" "$root/build/tools/bench/kelvane_bench_parallel" \
      "$game" "$scratch" "${tracks[@]}" || status=$?
  fi
  echo
  echo "-- the $name set against the floor --"
  "$root/build/tools/bench/kelvane_bench_floor" "$floor_rounds" "$root/build/driver/kelvane" \
    "$root/build/tools/bench/kelvane_bench_decode" "$game" "$floor_p" "${tracks[@]}" || status=$?
  rm -rf "$game" "$scratch"
  return $status
}

status=0
run_set long 27 "planetblupi-music-ogg, hyperrogue-music" \
  "$cache/music/usr/share/planetblupi/music" "$cache/music/usr/share/hyperrogue/music" || status=$?
run_set short 31 "drascula-music" "$cache/music/usr/share/scummvm/drascula/audio" || status=$?
exit $status
