# The real-music game of the benchmark and the limits scan, sourced by both: bench_fetch_tracks downloads the
# two Debian music packages into the cache folder once and sets `tracks` to their 27 Ogg Vorbis tracks in
# kelvane's order of tracks; bench_pack_game FOLDER packs them into a game folder by the fixture writers.
# Expects `root` (the repository) and `cache` (the cache folder) to be set, and the build in $root/build.

bench_fetch_tracks() {
  local packages=(planetblupi-music-ogg hyperrogue-music)
  local p sudo deb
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
    return 1
  fi
}

bench_pack_game() {
  "$root/build/tools/bench/kelvane_bench_pack" "$1" "${tracks[@]}"
}
