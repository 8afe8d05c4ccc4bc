#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, all at once, in the clang build tree build-fuzz/:
#   fuzz.sh SECONDS [TARGET...]
# Each target starts from the seed corpus the fixture writers make and keeps what it finds in
# build-fuzz/campaign/TARGET/corpus; crashes, leaks and timeouts land in build-fuzz/campaign/TARGET/findings.
# Prints per target the executions, the coverage (cov: edges, ft: features) and the findings. libvorbis and
# libogg are Debian's, not instrumented: the coverage counts our code only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
known=(archive music_list loop_points decoder split setup_header decoder_estimate)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${known[@]}")
# A name that is not a target stops the run before anything is built, with the names it could have been.
for t in "${targets[@]}"; do
  found=no
  for k in "${known[@]}"; do
    [ "$t" != "$k" ] || found=yes
  done
  if [ "$found" = no ]; then
    echo "fuzz.sh: unknown target '$t'; the targets are: ${known[*]}" >&2
    exit 2
  fi
done

bash "$root/scripts/setup.sh" clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 bash "$root/scripts/build.sh" "$root/build-fuzz" -DKELVANE_FUZZ=ON >/dev/null
tree=$root/build-fuzz
campaign=$tree/campaign
"$tree/fuzz/kelvane_seed_corpus" "$campaign/seeds"

# Per target: the longest input, in bytes. Archives and tracks need room for a table and a few pages.
declare -A max_len=([archive]=65536 [music_list]=16384 [loop_points]=4096 [decoder]=65536 [split]=65536
  [setup_header]=65536 [decoder_estimate]=65536)
# A decode may claim a track of up to 2^31 bytes and allocate its buffer whole; pages it never fills stay
# unresident, so the allocation limit lies above that bound while the resident limit stays low.
malloc_limit_mb=2200
rss_limit_mb=1536

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The targets that reach libvorbis only through libvorbisfile take the fast unwinder and a suppression of the
# library's frames; those whose code calls libvorbis itself take the slow unwinder and libvorbisfile's leak alone.
leak_options() {
  case $1 in
    split|setup_header|decoder_estimate)
      export LSAN_OPTIONS="suppressions=$root/fuzz/lsan_vorbisfile.supp:print_suppressions=0"
      export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=0" ;;
    *)
      export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
      export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" ;;
  esac
}

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$campaign/$t/corpus" "$campaign/$t/findings"
  (
    leak_options "$t"
    cd "$campaign/$t"
    "$tree/fuzz/fuzz_$t" corpus "$campaign/seeds/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
      -timeout=10 -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$malloc_limit_mb" -print_final_stats=1 \
      -artifact_prefix=findings/ -fork=2 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      >log.txt 2>&1 || true
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid"
done

printf '%-12s %12s %8s %8s %8s  %s\n' target executions cov ft corpus findings
for t in "${targets[@]}"; do
  log=$campaign/$t/log.txt
  # Fork mode reports "#N: cov: C ft: F corp: K exec/s ..." lines; the last one holds the totals.
  last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  corpus=$(find "$campaign/$t/corpus" -type f | wc -l)
  findings=$(find "$campaign/$t/findings" -type f | wc -l)
  printf '%-12s %12s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$findings"
  # A finding is run again on its own: in fork mode a job's memory also holds what libvorbisfile leaked on the
  # inputs before (it leaks on some failed opens), so an out-of-memory may not be the input's own.
  for finding in "$campaign/$t/findings"/*; do
    [ -f "$finding" ] || continue
    alone=no
    leak_options "$t"
    "$tree/fuzz/fuzz_$t" "$finding" -timeout=10 -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$malloc_limit_mb" \
      >/dev/null 2>&1 || alone=yes
    echo "    $(basename "$finding")  reproduces alone: $alone"
  done
done
