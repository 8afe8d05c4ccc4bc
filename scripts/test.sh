#!/usr/bin/env bash
# Builds kelvane and its tests and runs the whole suite; exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DKELVANE_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"
