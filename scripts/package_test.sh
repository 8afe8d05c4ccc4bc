#!/usr/bin/env bash
# Checks the Debian package and the install rules from outside: package_test.sh BUILD_DIR, where BUILD_DIR is a
# built tree with the kelvane binary and the sample game writer. The package is made by package.sh (which fails
# on any lintian error or warning), listed, unpacked into a scratch folder and its binary run beside the build
# tree's; nothing is ever installed on this machine. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
bash "$root/scripts/setup.sh" mandoc >&2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
# check NAME COMMAND...: runs one check, its output kept in the scratch folder and shown when it fails. A check
# runs in a condition, where set -e does not hold: each one chains its steps with && or returns on a failure.
check() {
  local name=$1; shift
  if "$@" >"$scratch/check.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
    sed 's/^/    /' "$scratch/check.log"
  fi
}

# The files of a plain install, relative to its prefix; the .deb's, with their modes, as dpkg-deb lists them.
expected_install="bin/kelvane
share/doc/kelvane/LICENSE
share/doc/kelvane/README
share/man/man1/kelvane.1"
expected_deb="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/kelvane
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/kelvane/
-rw-r--r-- root/root ./usr/share/doc/kelvane/README
-rw-r--r-- root/root ./usr/share/doc/kelvane/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kelvane/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/kelvane.1.gz"

# Prints "want" and "got" when they differ.
same_text() {
  if [ "$1" != "$2" ]; then
    diff <(echo "$1") <(echo "$2") || true
    return 1
  fi
}

# The files under a folder, relative to it, sorted.
files_under() {
  (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
}

install_into_prefix() {
  cmake --install "$build" --prefix "$scratch/prefix" >/dev/null &&
    same_text "$expected_install" "$(files_under "$scratch/prefix")" &&
    [ -x "$scratch/prefix/bin/kelvane" ] &&
    cmp "$root/packaging/README" "$scratch/prefix/share/doc/kelvane/README" &&
    cmp "$root/LICENSE" "$scratch/prefix/share/doc/kelvane/LICENSE" &&
    cmp "$build/packaging/kelvane.1" "$scratch/prefix/share/man/man1/kelvane.1"
}

install_with_destdir() {
  DESTDIR="$scratch/stage" cmake --install "$build" --prefix /opt/kelvane >/dev/null &&
    same_text "$expected_install" "$(files_under "$scratch/stage/opt/kelvane")" &&
    [ "$(find "$scratch/stage" -mindepth 1 -maxdepth 1)" = "$scratch/stage/opt" ]
}

# mandoc's lint and groff's warnings, both silent.
lint_manual_page() {
  local page=$1
  mandoc -T lint -W warning "$page" || return 1
  local groff_messages
  groff_messages=$(zcat -f "$page" | groff -ww -z -man 2>&1)
  [ -z "$groff_messages" ] || { echo "$groff_messages"; return 1; }
}

make_package() {
  bash "$root/scripts/package.sh" >"$scratch/package.out" 2>&1 || { cat "$scratch/package.out"; return 1; }
  deb=$(tail -n 1 "$scratch/package.out")
  [ -f "$deb" ] && [[ "$deb" == */kelvane_*_"$(dpkg --print-architecture)".deb ]]
}

list_package() {
  same_text "$expected_deb" "$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')" &&
    [ "$(dpkg-deb -f "$deb" Package)" = kelvane ] &&
    dpkg-deb -f "$deb" Depends | grep -q 'libvorbisfile3'
}

unpack_package() {
  dpkg-deb -x "$deb" "$scratch/unpacked" &&
    cmp "$root/packaging/copyright" "$scratch/unpacked/usr/share/doc/kelvane/copyright" &&
    cmp "$root/packaging/README" "$scratch/unpacked/usr/share/doc/kelvane/README" &&
    zcat "$scratch/unpacked/usr/share/doc/kelvane/changelog.gz" | cmp "$root/packaging/changelog" - &&
    zcat "$scratch/unpacked/usr/share/man/man1/kelvane.1.gz" | cmp "$build/packaging/kelvane.1" -
}

# One version from project(): kelvane --version, the manual page's footer (.TH's fourth field) and the
# package's version (read once the package is made; the footer and the binary before).
same_version() {
  local version
  version=$("$build/driver/kelvane" --version) &&
    [[ "$version" == "kelvane "[0-9]*.[0-9]*.[0-9]* ]] &&
    grep -qx "\.TH KELVANE 1 [0-9-]* \"$version\" \"User Commands\"" "$build/packaging/kelvane.1" ||
    { echo "version: $version; manual: $(grep '^\.TH' "$build/packaging/kelvane.1")"; return 1; }
  if [ -n "$deb" ]; then
    [ "kelvane $(dpkg-deb -f "$deb" Version)" = "$version" ] ||
      { echo "package version $(dpkg-deb -f "$deb" Version), binary $version"; return 1; }
  fi
}

# Both binaries on copies of one sample game: status 0 and the same two files, byte for byte.
run_both_binaries() {
  mkdir "$scratch/game" &&
    "$build/tools/kelvane_sample_game" "$scratch/game" >/dev/null &&
    cp -r "$scratch/game" "$scratch/game-build" &&
    cp -r "$scratch/game" "$scratch/game-deb" &&
    LC_ALL=C.UTF-8 "$build/driver/kelvane" "$scratch/game-build" </dev/null &&
    LC_ALL=C.UTF-8 "$scratch/unpacked/usr/bin/kelvane" "$scratch/game-deb" </dev/null &&
    [ -s "$scratch/game-build/music.dat" ] &&
    cmp "$scratch/game-build/music.dat" "$scratch/game-deb/music.dat" &&
    cmp "$scratch/game-build/titles_th105.txt" "$scratch/game-deb/titles_th105.txt"
}

check "cmake --install into a prefix gives exactly the listed files" install_into_prefix
check "cmake --install with DESTDIR stages the same files under it" install_with_destdir
check "the manual page is lint clean" lint_manual_page "$build/packaging/kelvane.1"
deb=""
check "the manual page's footer names the binary's version" same_version
check "package.sh makes a .deb that lintian accepts" make_package
if [ -n "$deb" ] && [ -f "$deb" ]; then
  check "the .deb holds exactly the listed files" list_package
  check "the unpacked .deb holds the copyright, changelog and manual page" unpack_package
  check "the packaged manual page is lint clean" lint_manual_page "$scratch/unpacked/usr/share/man/man1/kelvane.1.gz"
  check "the unpacked binary writes the build tree binary's files" run_both_binaries
  check "the package's version is the binary's" same_version
fi
echo "package_test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
