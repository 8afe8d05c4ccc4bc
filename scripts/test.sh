#!/usr/bin/env bash
# Builds kelvane and its tests and runs the whole suite twice: in the normal build (build/), then in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/); exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=$(nproc)

bash "$root/scripts/build.sh" "$root/build" -DKELVANE_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
# The install rules and the Debian package (a release build of its own in build-package/), beside build/'s binary.
bash "$root/scripts/package_test.sh" "$root/build"

# Every test process inherits these, and so does the kelvane binary that the end-to-end tests start. Leaks
# whose frames lie in libvorbisfile are suppressed (it leaks on some damaged streams); any other finding fails.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
# Debian's libvorbis has no frame pointers: only the slow unwinder sees the libvorbisfile frames of a leak.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
bash "$root/scripts/build.sh" "$root/build-sanitize" -DKELVANE_WERROR=ON -DKELVANE_SANITIZE=ON
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"
