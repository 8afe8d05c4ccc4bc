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

packages=(planetblupi-music-ogg hyperrogue-music)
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
done
if [ ! -f "$cache/music/.unpacked" ]; then
  for deb in "$cache"/debs/*.deb; do
    dpkg -x "$deb" "$cache/music"
  done
  touch "$cache/music/.unpacked"
fi

# The music tracks of both games, in the byte order of their names, which is kelvane's order of tracks.
mapfile -t tracks < <(find "$cache/music/usr/share/planetblupi/music" "$cache/music/usr/share/hyperrogue/music" \
                        -name '*.ogg' -printf '%f\t%p\n' | sed 's/\.ogg\t/\t/' | LC_ALL=C sort | cut -f2)
if [ ${#tracks[@]} -ne 27 ]; then
  echo "bench: expected 27 music tracks, found ${#tracks[@]}" >&2
  exit 1
fi

game="$cache/game"
scratch="$cache/scratch"
rm -rf "$game" "$scratch"
mkdir -p "$game" "$scratch"
"$root/build/tools/bench/kelvane_bench_pack" "$game" "${tracks[@]}"

status=0
"$root/build/tools/bench/kelvane_bench_run" "$rounds" "$root/build/driver/kelvane" \
  "$root/build/tools/bench/kelvane_bench_decode" "$root/build/tools/bench/kelvane_bench_parallel" \
  "$game" "$scratch" "${tracks[@]}" || status=$?
rm -rf "$game" "$scratch"
exit $status
