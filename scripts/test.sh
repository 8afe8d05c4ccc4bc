#!/usr/bin/env bash
# Builds kelvane and its tests and runs the whole suite three times: in the normal build (build/), in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/), and in a build with ThreadSanitizer
# (build-tsan/); then the Windows suite under Wine (build-windows/, scripts/windows.sh --test); exits non-zero
# on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=$(nproc)

bash "$root/scripts/build.sh" "$root/build" --werror
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
# The install rules and the Debian package (a release build of its own in build-package/), beside build/'s binary.
bash "$root/scripts/package_test.sh" "$root/build"

# Every test process inherits these, and so does the kelvane binary that the end-to-end tests start; any finding
# fails. The one leak suppression (libvorbisfile's own leak) is set by the tests that need it (tests/CMakeLists.txt).
# Debian's libvorbis has no frame pointers: only the slow unwinder sees the libvorbisfile frames of a leak.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
bash "$root/scripts/build.sh" "$root/build-sanitize" --werror -DKELVANE_SANITIZE=ON
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

# Every data race or lock-order report ends the process that finds it; no code of ours is suppressed.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
bash "$root/scripts/build.sh" "$root/build-tsan" --werror -DKELVANE_TSAN=ON
ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs"

# The Windows build, cross-compiled, its outputs compared with the Linux build's under Wine. The first run on a
# machine builds the Windows dependencies into a cache (a few minutes); later runs take about 30 seconds.
bash "$root/scripts/windows.sh" --test
