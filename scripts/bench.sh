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

packages=(planetblupi-music-ogg hyperrogue-music drascula-music)
mkdir -p "$cache/debs" "$cache/music"
for p in "${packages[@]}"; do
  if ! ls "$cache/debs/${p}"_*.deb >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # A fresh machine has no package lists yet; download needs them.
    if ! apt-cache show "$p" >/dev/null 2>&1; then
      $sudo apt-get update -qq
    fi
    (cd "$cache/debs" && apt-get download -qq "$p")
  fi
  # One mark a package, so that a package added to the list is unpacked into a cache that has the others.
  if [ ! -f "$cache/music/.unpacked-$p" ]; then
    for deb in "$cache/debs/${p}"_*.deb; do
      dpkg -x "$deb" "$cache/music"
    done
    touch "$cache/music/.unpacked-$p"
  fi
done

# The music tracks of a set's folders, in the byte order of their names, which is kelvane's order of tracks.
# Only regular files: a package may link one track under several names.
list_tracks() {
  find "$@" -type f -name '*.ogg' -printf '%f\t%p\n' | sed 's/\.ogg\t/\t/' | LC_ALL=C sort | cut -f2
}

# run_set NAME EXPECTED_TRACKS PACKAGES FOLDER...: packs the set's game and runs the rounds on it; the runner's
# status.
run_set() {
  local name=$1 expected=$2 from=$3
  shift 3
  local tracks game scratch status=0
  mapfile -t tracks < <(list_tracks "$@")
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
