#!/usr/bin/env bash
# Makes the Debian package of kelvane: sets up, builds in release mode in build-package/ with Debian's
# hardening flags, packs it with CPack, checks it with lintian; the .deb's path is the last line printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# dpkg-dev: dpkg-shlibdeps and dpkg-buildflags; file: CPack's test for binaries; lintian: the package check.
bash "$root/scripts/setup.sh" dpkg-dev file lintian >&2
dir="$root/build-package"

# Every hardening feature that dpkg-buildflags knows, bindnow too; given on the command line, since CMake reads
# CXXFLAGS and LDFLAGS from the environment only into a new cache. CMake reads no CPPFLAGS: the preprocessor's
# flags (_FORTIFY_SOURCE) go with the compiler's.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
cmake --build "$dir" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >&2

rm -f "$dir"/kelvane_*.deb
(cd "$dir" && cpack -G DEB) >&2
debs=("$dir"/kelvane_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: expected one .deb in $dir, found: ${debs[*]}" >&2
  exit 1
fi
# Errors and warnings fail; lintian's informational tags do not.
lintian --fail-on error,warning --display-info "${debs[0]}" >&2
echo "${debs[0]}"
