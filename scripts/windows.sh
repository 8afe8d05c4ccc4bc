#!/usr/bin/env bash
# Builds kelvane.exe for Windows: installs the mingw-w64 cross compiler and Wine, cross-builds the dependencies
# once from Debian's own source packages into a cache, then configures and builds build-windows/ in release mode.
# The last line printed is the path of kelvane.exe. With --test it builds the Linux tree in build/ too and runs the
# Windows suite under Wine instead (the release zip's test among it), so that ctest's summary is the last line.
# With --dependencies it only fills the cache (the libraries and their licence texts) and prints its folder, for
# scripts/release.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run_tests=false
dependencies_only=false
case "${1:-}" in
  "") ;;
  --test) run_tests=true ;;
  --dependencies) dependencies_only=true ;;
  *) echo "usage: windows.sh [--test | --dependencies]" >&2; exit 2 ;;
esac

# bison: Debian's Boost source leaves out the generated parser of Boost's build engine (b2).
# zip, unzip: the release zip and its test.
bash "$root/scripts/setup.sh" g++-mingw-w64-x86-64-posix wine64 dpkg-dev bison googletest zip unzip

host=x86_64-w64-mingw32
cc=$host-gcc-posix   # the POSIX-threads variant: std::thread needs it
jobs=6  # the machine is shared: at most 6 jobs

# The dependencies are built from the very source versions that the Linux build links.
source_version() { dpkg-query -W -f '${source:Version}' "$1"; }
ogg_version=$(source_version libogg-dev)
vorbis_version=$(source_version libvorbis-dev)
boost_version=$(source_version libboost-filesystem1.74-dev)
gtest_version=$(source_version googletest)
mingw_version=$(dpkg-query -W -f '${Version}' g++-mingw-w64-x86-64-posix)
# The runtimes that -static links in: mingw-w64's C runtime and winpthreads, GCC's libstdc++ and libgcc.
crt_version=$(source_version mingw-w64-x86-64-dev)
gcc_runtime_version=$(source_version gcc-mingw-w64-x86-64-posix-runtime)
# Raise recipe when the way a dependency is built changes, so that no cache of the old recipe is reused.
recipe=1
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-windows
versions=ogg-$ogg_version.vorbis-$vorbis_version.boost-$boost_version.gtest-$gtest_version.mingw-$mingw_version
deps=$cache_root/$versions.r$recipe
prefix=$deps/prefix

# The Debian release and mirror of the machine's own deb822 sources, as deb-src lines for a private apt.
write_source_list() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  awk -v codename="$codename" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
        n = split(suites, s, " ")
        m = split(uris, u, " ")
        for (i = 1; i <= n; i++) {
          if (s[i] != codename && index(s[i], codename "-") != 1) continue
          for (j = 1; j <= m; j++) {
            printf "deb-src %s%s %s %s\n", (signed != "" ? "[signed-by=" signed "] " : ""), u[j], s[i], components
          }
        }
      }
      types = ""; uris = ""; suites = ""; components = ""; signed = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[A-Za-z-]+:/ {
      field = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value)
      gsub(/[ \t]+/, " ", value)
      if (field == "types") types = value
      else if (field == "uris") uris = value
      else if (field == "suites") suites = value
      else if (field == "components") components = value
      else if (field == "signed-by" && value ~ /^\//) signed = value
    }
    END { flush() }
  ' /etc/apt/sources.list.d/*.sources
}

apt_ready=false
private_apt() {
  local apt=$cache_root/apt
  apt-get -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d" \
          -o Dir::State="$apt/state" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root "$@"
}
# fetch_source PACKAGE VERSION DIR: Debian's source package, unpacked with its patches applied, into DIR.
fetch_source() {
  local apt=$cache_root/apt
  if ! $apt_ready; then
    mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial"
    write_source_list > "$apt/sources.list"
    if [ ! -s "$apt/sources.list" ]; then
      echo "windows.sh: no Debian release found in /etc/apt/sources.list.d/*.sources" >&2
      exit 1
    fi
    private_apt -qq update
    apt_ready=true
  fi
  rm -rf "$3"; mkdir -p "$3"
  (cd "$3" && private_apt -qq source --only-source "$1=$2" >/dev/null)
}

# Debian's build of libogg and libvorbis effectively compiles them with -O2 -ffast-math on x86_64 Linux: the same
# flags here give the same PCM. Only the libraries are built (Debian's patch of libvorbis leaves its tests asking
# for autotools). PKG_CONFIG_LIBDIR and PKG_CONFIG_PATH keep the machine's own ogg.pc out of libvorbis' configure.
build_xiph() {
  local name=$1 version=$2 libdir=$3 work=$deps/work/$1
  fetch_source "$name" "$version" "$work/source"
  mkdir -p "$work/build"
  (cd "$work/build" &&
    "$work"/source/"$name"-*/configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
      CC=$cc CFLAGS="-O2 -ffast-math" PKG_CONFIG=pkg-config \
      PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="$prefix/lib/pkgconfig" >/dev/null &&
    make -s -j "$jobs" -C "$libdir" >/dev/null &&
    make -s -C "$libdir" install >/dev/null &&
    make -s -C include install >/dev/null &&
    make -s install-pkgconfigDATA >/dev/null)
  rm -f "$prefix"/lib/lib"${name#lib}"*.la
}

# download_source PACKAGE VERSION DIR: Debian's source package's files, not unpacked, into DIR.
download_source() {
  rm -rf "$3"; mkdir -p "$3"
  (cd "$3" && private_apt -qq source --download-only --only-source "$1=$2" >/dev/null)
}
# source_member DIR PATH...: the first of the members, matched at any depth, of the source package's tarballs in DIR
# that exists, to standard output.
source_member() {
  local dir=$1 tarball member found
  shift
  for member in "$@"; do
    for tarball in "$dir"/*.tar.*; do
      case $tarball in *.asc) continue ;; esac
      found=$(tar -tf "$tarball" | grep -m 1 -E "^([^/]+/)?$member\$" || true)
      if [ -n "$found" ]; then
        tar -xOf "$tarball" "$found"
        return 0
      fi
    done
  done
  echo "windows.sh: none of $* in the source package in $dir" >&2
  return 1
}

# The licence texts of every library that kelvane.exe links, from the very source packages of the build: libogg's
# and libvorbis' COPYING, Boost's LICENSE_1_0.txt, the mingw-w64 runtime's and winpthreads' licences. GCC's
# runtime (libstdc++, libgcc) comes from the cross compiler's own source package, whose Debian copyright file
# holds the GCC Runtime Library Exception; where the mirror has no copy of that source, the same file as its
# binary package installed it here. One text file per library in notices/, named by the library.
collect_notices() {
  local work=$deps/work/notices out=$deps/notices.new
  rm -rf "$out"; mkdir -p "$out"
  download_source libogg "$ogg_version" "$work/libogg"
  source_member "$work/libogg" COPYING >"$out/libogg"
  download_source libvorbis "$vorbis_version" "$work/libvorbis"
  source_member "$work/libvorbis" COPYING >"$out/libvorbis"
  download_source boost1.74 "$boost_version" "$work/boost"
  source_member "$work/boost" LICENSE_1_0.txt >"$out/boost"
  download_source mingw-w64 "$crt_version" "$work/mingw-w64"
  source_member "$work/mingw-w64" COPYING.MinGW-w64-runtime/COPYING.MinGW-w64-runtime.txt >"$out/mingw-w64-runtime"
  source_member "$work/mingw-w64" mingw-w64-libraries/winpthreads/COPYING >"$out/winpthreads"
  local gcc_from="its source package"
  if ! { download_source gcc-mingw-w64 "$gcc_runtime_version" "$work/gcc" 2>/dev/null &&
         source_member "$work/gcc" debian/copyright >"$out/gcc-runtime" 2>/dev/null; }; then
    cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$out/gcc-runtime"
    gcc_from="its binary package"
  fi
  # The licence that the GCC Runtime Library Exception adds its permission to.
  cp /usr/share/common-licenses/GPL-3 "$out/gpl-3"
  printf '%s\n' "libogg $ogg_version" "libvorbis $vorbis_version" "boost1.74 $boost_version" \
    "mingw-w64 $crt_version" "gcc-mingw-w64 $gcc_runtime_version" "gcc-runtime-from $gcc_from" >"$out/versions"
  rm -rf "$deps/notices"
  mv "$out" "$deps/notices"
}

# Filesystem and System only, with Boost's own b2 and a mingw toolset; the install brings every header (Tokenizer
# is header-only) and Boost's CMake package files.
build_boost() {
  local work=$deps/work/boost source
  fetch_source boost1.74 "$boost_version" "$work/source"
  source=$(echo "$work"/source/boost1.74-*/)
  (cd "$source/tools/build" && bison -y -d -o src/engine/jamgram.cpp src/engine/jamgram.y)
  (cd "$source" && ./bootstrap.sh --with-toolset=gcc >/dev/null)
  cat > "$source/project-config.jam" <<EOF
using gcc : mingw : $host-g++-posix : <archiver>$host-gcc-ar-posix <ranlib>$host-gcc-ranlib-posix <rc>$host-windres ;
EOF
  (cd "$source" &&
    ./b2 -q -d0 -j "$jobs" --ignore-site-config --user-config=/dev/null --layout=system \
      --prefix="$prefix" --build-dir="$work/build" --with-filesystem --with-system \
      toolset=gcc-mingw target-os=windows address-model=64 architecture=x86 variant=release \
      link=static runtime-link=static threading=multi install >/dev/null)
}

# GoogleTest from Debian's copy of its source, for the unit tests.
build_gtest() {
  local work=$deps/work/gtest
  rm -rf "$work"
  cmake -S /usr/src/googletest -B "$work" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF >/dev/null
  cmake --build "$work" -j "$jobs" >/dev/null
  cmake --install "$work" >/dev/null
}

build_dependencies() {
  mkdir -p "$cache_root" "$deps/stamps"
  # Another run (another worktree) may be building the same cache: wait for it.
  exec 9>"$cache_root/lock"
  flock 9
  local step
  # The runtimes' versions are no part of the cache's name: their notices are stamped with them.
  for step in ogg vorbis boost gtest notices-crt-$crt_version.gcc-$gcc_runtime_version; do
    [ -e "$deps/stamps/$step" ] && continue
    echo "windows.sh: building $step for $host into $deps" >&2
    case $step in
      ogg) build_xiph libogg "$ogg_version" src ;;
      vorbis) build_xiph libvorbis "$vorbis_version" lib ;;
      boost) build_boost ;;
      gtest) build_gtest ;;
      notices-*) collect_notices ;;
    esac
    rm -rf "$deps/work"
    touch "$deps/stamps/$step"
  done
  exec 9>&-
}

build_dependencies
if $dependencies_only; then
  echo "$deps"
  exit 0
fi

build=$root/build-windows
options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
         -DKELVANE_WINDOWS_DEPS="$prefix")
if $run_tests; then
  # The Linux build whose programs the Windows ones are compared with.
  bash "$root/scripts/build.sh" "$root/build" --werror >/dev/null
  cmake -S "$root" -B "$build" "${options[@]}" -DKELVANE_WERROR=ON -DKELVANE_NATIVE_BUILD="$root/build" >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
else
  cmake -S "$root" -B "$build" "${options[@]}" -DKELVANE_WERROR=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target kelvane
  echo "$build/driver/kelvane.exe"
fi
