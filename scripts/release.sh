#!/usr/bin/env bash
# Makes the Windows release, kelvane-VERSION-windows-x86_64.zip: kelvane.exe, README.txt (the Windows user's
# README: CR LF, UTF-8 with a byte order mark, so that Notepad shows its Japanese), LICENSE.txt, and
# THIRD-PARTY-NOTICES.txt with the licence of every library linked into the program, from the source packages of
# the build (scripts/windows.sh collects them into its cache). The same sources give the same zip byte for byte
# in any folder: the program holds no folder's name and no link time (cmake/windows.cmake), and every entry of the
# zip carries the time of the changelog's latest entry, in a fixed order with fixed attributes.
#   release.sh [BUILD_DIR]     (default build-release/); the zip's path is the last line printed
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
jobs=6  # the machine is shared

deps=$(bash "$root/scripts/windows.sh" --dependencies | tail -n 1)
notices=$deps/notices
if [ ! -s "$notices/versions" ]; then
  echo "release.sh: no licence texts in $notices" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DKELVANE_WINDOWS_DEPS="$deps/prefix" -DKELVANE_WERROR=ON -DKELVANE_NATIVE_BUILD= -DCMAKE_EXE_LINKER_FLAGS=-s \
  >/dev/null
cmake --build "$build" -j "$jobs" --target kelvane >&2
version=$(sed -n 's/^inline constexpr std::string_view version = "\(.*\)";$/\1/p' "$build/generated/driver/version.h")
[ -n "$version" ] || { echo "release.sh: no version in $build/generated/driver/version.h" >&2; exit 1; }

name=kelvane-$version-windows-x86_64
stage=$build/release/$name
zip=$build/release/$name.zip
rm -rf "$stage" "$zip"
mkdir -p "$stage"

# Linked with -s: the symbol table, which nothing runs from and which names the objects, is left out by the
# linker itself (strip would write a new time into the header).
cp "$build/driver/kelvane.exe" "$stage/kelvane.exe"

# Texts for Windows: every line ended by CR LF.
crlf() { sed 's/\r$//; s/$/\r/' "$@"; }
{ printf '\357\273\277'; crlf "$root/packaging/windows/README.txt"; } >"$stage/README.txt"
crlf "$root/LICENSE" >"$stage/LICENSE.txt"

# The source package and version of each library, from the cache's record.
source_of() { awk -v name="$1" '$1 == name { sub(/^[^ ]+ /, ""); print; exit }' "$notices/versions"; }
section() {  # section TITLE FILE...
  printf '\n%s\n%s\n\n' "$1" "$(printf '%*s' "${#1}" '' | tr ' ' '-')"
  shift
  cat "$@"
}
{
  echo "Third-party notices of kelvane $version for Windows"
  echo "=================================================="
  echo
  echo "kelvane.exe is linked statically with the libraries below, whose licences ask"
  echo "that their notices ship with it. Each text is the one that the Debian source"
  echo "package of the build gives, named with its version."
  section "libogg (Debian source package libogg $(source_of libogg)): COPYING" "$notices/libogg"
  section "libvorbis (Debian source package libvorbis $(source_of libvorbis)): COPYING" "$notices/libvorbis"
  section "Boost: Filesystem, System and header-only parts (Debian source package boost1.74 $(source_of boost1.74)):
LICENSE_1_0.txt" "$notices/boost"
  section "mingw-w64 runtime (Debian source package mingw-w64 $(source_of mingw-w64)):
COPYING.MinGW-w64-runtime/COPYING.MinGW-w64-runtime.txt" "$notices/mingw-w64-runtime"
  section "winpthreads, the POSIX threads of mingw-w64 (Debian source package mingw-w64 $(source_of mingw-w64)):
mingw-w64-libraries/winpthreads/COPYING" "$notices/winpthreads"
  section "GCC runtime: libstdc++ and libgcc, under the GNU General Public License version 3 with the GCC Runtime
Library Exception 3.1 (Debian source package gcc-mingw-w64 $(source_of gcc-mingw-w64), its copyright file as
$(source_of gcc-runtime-from) gives it)" "$notices/gcc-runtime"
  section "The GNU General Public License version 3, to which the GCC Runtime Library Exception adds its permission" \
    "$notices/gpl-3"
} | crlf >"$stage/THIRD-PARTY-NOTICES.txt"

# One time for every entry: the changelog's latest, in UTC, as the zip's DOS times are read.
stamp=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$root/packaging/changelog" | head -n 1)" +%s)
files=(kelvane.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
for file in "${files[@]}"; do
  chmod 644 "$stage/$file"
  touch -d "@$stamp" "$stage/$file"
done
# -X: no extra fields (Unix times, owners); -D: no folder entries; the names in the order given.
(cd "$stage" && TZ=UTC zip -q -X -D -9 "$zip" "${files[@]}")
echo "$zip"
