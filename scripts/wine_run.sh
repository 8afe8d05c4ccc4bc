#!/bin/sh
# Runs a Windows program under Wine for the build's tests (CMake's cross-compiling emulator):
#   wine_run.sh PREFIX PROGRAM [ARGS...]   run PROGRAM with the Wine prefix PREFIX, made on first use
#   wine_run.sh PREFIX --start | --stop    keep a wineserver running for a test run, and end it after
# The exit status is the program's.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# Nothing here needs .NET or HTML: no Mono or Gecko installer on the first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's wine64 keeps its loader and server off PATH.
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver

# A fresh prefix takes seconds to make; programs started side by side (test discovery in a parallel build) wait
# for the first one to make it. Wine's own processes started here must not hold the caller's output open.
make_prefix() {
  [ -e "$prefix/.made" ] && return 0
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/.made" ]; then
      "$loader" wineboot --init </dev/null >/dev/null 2>&1
      "$server" -w
      touch "$prefix/.made"
    fi
  ) 9>"$prefix.lock"
}

case "${1:-}" in
  --start)
    make_prefix
    # A server that is already running for this prefix (a run that was cut short) serves as well.
    "$server" -p </dev/null >/dev/null 2>&1 || true
    # Wine's services start with the first program: start them here, away from the test's output.
    "$loader" wineboot </dev/null >/dev/null 2>&1
    ;;
  --stop)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    "$server" -w </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    make_prefix
    exec "$loader" "$@"
    ;;
esac
