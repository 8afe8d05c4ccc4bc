# The real music of the benchmark and the limits scan, sourced by both: bench_fetch_packages downloads the Debian
# music packages into the cache folder once and unpacks each; bench_list_tracks FOLDER... lists a set's tracks in
# kelvane's order of tracks; bench_fetch_tracks sets `tracks` to the long set's 27 tracks; bench_pack_game FOLDER
# packs them into a game folder by the fixture writers.
# Expects `root` (the repository) and `cache` (the cache folder) to be set, and the build in $root/build.

bench_fetch_packages() {
  local packages=(planetblupi-music-ogg hyperrogue-music drascula-music)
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
    # One mark a package, so that a package added to the list is unpacked into a cache that has the others.
    if [ ! -f "$cache/music/.unpacked-$p" ]; then
      for deb in "$cache/debs/${p}"_*.deb; do
        dpkg -x "$deb" "$cache/music"
      done
      touch "$cache/music/.unpacked-$p"
    fi
  done
}

# The music tracks of a set's folders, in the byte order of their names, which is kelvane's order of tracks.
# Only regular files: a package may link one track under several names.
bench_list_tracks() {
  find "$@" -type f -name '*.ogg' -printf '%f\t%p\n' | sed 's/\.ogg\t/\t/' | LC_ALL=C sort | cut -f2
}

bench_fetch_tracks() {
  bench_fetch_packages
  mapfile -t tracks < <(bench_list_tracks "$cache/music/usr/share/planetblupi/music" \
                          "$cache/music/usr/share/hyperrogue/music")
  if [ ${#tracks[@]} -ne 27 ]; then
    echo "bench: expected 27 music tracks, found ${#tracks[@]}" >&2
    return 1
  fi
}

bench_pack_game() {
  "$root/build/tools/bench/kelvane_bench_pack" "$1" "${tracks[@]}"
}
