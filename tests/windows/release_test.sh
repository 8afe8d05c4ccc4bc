#!/usr/bin/env bash
# The release zip as a user gets it: made by scripts/release.sh from these sources and from a copy of them in
# another folder, the same bytes both times; the four files, the texts in CR LF (README.txt with a byte order
# mark), every library's licence in the notices, no folder of the build in the program; then unpacked and run in a
# fresh Wine prefix: --version, /?, and the sample game converted in a folder with a Japanese name and in one
# whose path is over 300 characters long, the files the same as the Linux build's.
#   release_test.sh SOURCE_ROOT LINUX_KELVANE SAMPLE_GAME_TOOL WORK_FOLDER WINE_RUN
set -euo pipefail
root=$1 linux_kelvane=$2 sample_game=$3 work=$4 wine_run=$5
rm -rf "$work"
mkdir -p "$work"
prefix=$work/wine-prefix
trap 'sh "$wine_run" "$prefix" --stop >/dev/null 2>&1 || true' EXIT

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The sources as they are, and a copy of every file of theirs that git does not ignore, in a folder of another
# name and depth.
zip=$(bash "$root/scripts/release.sh" "$work/build" 2>"$work/release.log" | tail -n 1) ||
  { cat "$work/release.log" >&2; exit 1; }
copy=$work/another/folder/for/the/same/sources
mkdir -p "$copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  xargs -0 cp --parents -t "$copy")
copy_zip=$(bash "$copy/scripts/release.sh" 2>"$work/release-copy.log" | tail -n 1) ||
  { cat "$work/release-copy.log" >&2; exit 1; }
version=$("$linux_kelvane" --version)
version=${version#kelvane }
[ "$(basename "$zip")" = "kelvane-$version-windows-x86_64.zip" ] || fail "the zip is named $(basename "$zip")"
cmp -s "$zip" "$copy_zip" || fail "the zip differs when the sources are in another folder"
echo "checked: the same zip from two folders"

# What it holds, in this order, and the texts' forms.
listed=$(unzip -Z1 "$zip" | tr '\n' ' ')
[ "$listed" = "kelvane.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt " ] || fail "the zip holds: $listed"
unpacked=$work/user/Downloads/kelvane
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
{ printf '\357\273\277'; sed 's/$/\r/' "$root/packaging/windows/README.txt"; } | cmp -s - "$unpacked/README.txt" ||
  fail "README.txt is not the README with a byte order mark and CR LF"
sed 's/$/\r/' "$root/LICENSE" | cmp -s - "$unpacked/LICENSE.txt" || fail "LICENSE.txt is not the licence with CR LF"
notices=$unpacked/THIRD-PARTY-NOTICES.txt
# Every line ends in CR LF, the last one too.
[ "$(grep -c '' "$notices")" = "$(grep -c $'\r$' "$notices")" ] && [ "$(tail -c 1 "$notices")" = "" ] ||
  fail "the notices' lines do not all end in CR LF"
for text in "Copyright (c) 2002, Xiph.org Foundation" "Copyright (c) 2002-2020 Xiph.org Foundation" \
            "Boost Software License - Version 1.0" "MinGW-w64 runtime licensing" \
            "Copyright (c) 2011 mingw-w64 project" "GCC RUNTIME LIBRARY EXCEPTION" "GNU GENERAL PUBLIC LICENSE"; do
  grep -qF "$text" "$notices" || fail "the notices lack \"$text\""
done
for folder in "$root" "$work" "$copy" "$HOME"; do
  ! grep -qaF "$folder" "$unpacked/kelvane.exe" || fail "kelvane.exe holds the folder $folder"
done
echo "checked: the zip's files"

# A fresh Wine prefix, as a new user's system.
sh "$wine_run" "$prefix" --start
user_run() { LC_ALL=C.UTF-8 sh "$wine_run" "$prefix" "$unpacked/kelvane.exe" "$@" </dev/null; }

status=0
user_run --version >"$work/version.out" || status=$?
[ "$status" -eq 0 ] || fail "--version: status $status"
[ "$(cat "$work/version.out")" = "kelvane $version"$'\r' ] || fail "--version: $(cat "$work/version.out")"
echo "checked: kelvane.exe --version: $(tr -d '\r' <"$work/version.out")"
status=0
user_run '/?' >"$work/help.out" || status=$?
[ "$status" -eq 0 ] || fail "/?: status $status"
"$linux_kelvane" --help |
  sed 's/^Documentation: man kelvane$/Documentation: README.txt beside kelvane.exe/; s/$/\r/' |
  cmp -s - "$work/help.out" || fail "/?: $(cat "$work/help.out")"
echo "checked: kelvane.exe /?"

# The sample game as the Linux build converts it.
mkdir "$work/linux"
"$sample_game" "$work/linux"
"$linux_kelvane" "$work/linux"
convert() {  # convert CASE FOLDER
  mkdir -p "$2"
  "$sample_game" "$2"
  local status=0
  user_run "Z:${2//\//\\}" 2>"$work/convert.err" || status=$?
  [ "$status" -eq 0 ] || fail "$1: status $status: $(cat "$work/convert.err")"
  for name in music.dat titles_th105.txt; do
    cmp -s "$work/linux/$name" "$2/$name" || fail "$1: $name differs from the Linux build's"
  done
  echo "checked: $1"
}
convert "a folder with a Japanese name" "$work/games/東方緋想天"
long=$work/games
while [ "$(printf 'Z:%s' "$long" | wc -m)" -le 300 ]; do
  long+=/$(printf 'a%.0s' {1..60})
done
convert "a folder whose path has $(printf 'Z:%s' "$long" | wc -m) characters" "$long"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
