#!/usr/bin/env bash
# The limits scan: the benchmark's real-music game converted by the built kelvane under one limit after another,
# at KELVANE_JOBS=1 and at the default worker count, one row a limit: each count's status (or the signal that
# ended it), the tracks in its index, the length of its music.dat and whether both files are those of one worker
# with no limit ("ref", a run of the same binary before the scan), the threads it started (its workers, and any
# thread a deep stream was decoded on), its wall and CPU time; and whether both counts wrote the same bytes.
# The limit is the address space (the default), the file size, or the size of a tmpfs holding the outputs.
#
#   limits_scan.sh [--address-space | --file-size | --tmpfs] [--from MB] [--to MB] [--step MB]
#                  [--sizes MB,MB,...] [--parallel N] [--kelvane BINARY]
#
# MB is 2^20 bytes. Defaults: address space 64 MB to 8 GiB (64, 96, 128, 192, ... 6144, 8192), file size 300
# to 2048 in steps of 25, tmpfs 50,100,200,400.
# --parallel N scans N limits at once (each run its own folder; the files must not depend on the timing).
# --kelvane BINARY scans another build of kelvane (the game is still packed by this tree's build).
# A tmpfs is mounted for each run (as root, by sudo otherwise) and unmounted on every way out.
# The music, the game folder and the outputs live in the cache folder, never in the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-bench

mode=address-space
from="" to="" step="" sizes="" parallel=1 kelvane=""
usage() {
  sed -n '9,10p' "$0" | sed 's/^# *//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --address-space|--file-size|--tmpfs) mode=${1#--}; shift ;;
    --from) from=${2:?}; shift 2 ;;
    --to) to=${2:?}; shift 2 ;;
    --step) step=${2:?}; shift 2 ;;
    --sizes) sizes=${2:?}; shift 2 ;;
    --parallel) parallel=${2:?}; shift 2 ;;
    --kelvane) kelvane=$(realpath "${2:?}"); shift 2 ;;
    *) usage ;;
  esac
done
for n in $from $to $step $parallel ${sizes//,/ }; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || usage
done
if [ -n "$sizes" ]; then
  limits=(${sizes//,/ })
elif [ "$mode" = tmpfs ] && [ -z "$from$to$step" ]; then
  limits=(50 100 200 400)
elif [ "$mode" = address-space ] && [ -z "$from$to$step" ]; then
  limits=(64 96 128 192 256 384 512 768 1024 1536 2048 3072 4096 6144 8192)
else
  mapfile -t limits < <(seq "${from:-300}" "${step:-25}" "${to:-2048}")
  [ ${#limits[@]} -gt 0 ] || usage
  # The last limit asked for is scanned too when the steps pass over it.
  [ "${limits[-1]}" = "${to:-2048}" ] || limits+=("${to:-2048}")
fi

# One scan at a time from a cache (they share its folder and this tree's build).
mkdir -p "$cache"
exec 9>"$cache/limits.lock"
if ! flock -n 9; then
  echo "limits scan: another scan is running from $cache" >&2
  exit 1
fi
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
kelvane=${kelvane:-$root/build/driver/kelvane}
# Counts the threads each run starts (tools/bench/thread_count.cpp).
thread_counter=$root/build/tools/bench/libkelvane_bench_threads.so

source "$root/scripts/bench_game.sh"
bench_fetch_tracks
# A folder of its own, so that a benchmark running from the same cache keeps its game.
scan="$cache/limits"
game="$scan/game"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Every way out stops the runs still going (each scan of a limit is a process group of its own) and unmounts
# what they mounted before the folders go.
set -m
cleanup() {
  local pid folder
  for pid in $(jobs -p); do
    kill -- "-$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  for folder in "$scan"/runs/*/*; do
    if mountpoint -q "$folder" 2>/dev/null; then
      $sudo umount "$folder" || true
    fi
  done
  rm -rf "$game" "$scan/runs" "$scan/reference"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

rm -rf "$scan"
mkdir -p "$game" "$scan/runs" "$scan/rows" "$scan/logs"
bench_pack_game "$game"

# One run of kelvane in its own folder (the game's archives linked into it) under the limit (none for the
# reference), its ending and its outputs' facts as "status tracks bytes ref threads wall cpu"; its standard
# error is kept in the logs.
run_one() {
  local megabytes=$1 jobs=$2 folder=$3 log=$4 status=0 ending tracks=- bytes=- whole=yes file
  local threads=- wall=- cpu=- times
  mkdir -p "$folder"
  if [ "$mode" = tmpfs ] && [ "$megabytes" != none ]; then
    $sudo mount -t tmpfs -o "size=$((megabytes << 20))" tmpfs "$folder"
  fi
  ln -s "$game/th105a.dat" "$game/th105b.dat" "$folder/"
  local environment=(env -u KELVANE_JOBS -u KELVANE_SEGMENT_FRAMES LC_ALL=C.UTF-8
                     "LD_PRELOAD=$thread_counter" "KELVANE_BENCH_THREADS=$folder.threads")
  [ "$jobs" = default ] || environment+=("KELVANE_JOBS=$jobs")
  (
    case $mode-$megabytes in
      *-none) ;;
      address-space-*) ulimit -S -H -v $((megabytes << 10)) || exit 126 ;;
      file-size-*) ulimit -S -H -f $((megabytes << 10)) || exit 126 ;;
    esac
    exec /usr/bin/time -q -f "%e %U %S" -o "$folder.time" "${environment[@]}" "$kelvane" "$folder"
  ) </dev/null >/dev/null 2>"$log" || status=$?
  [ -s "$folder.threads" ] && threads=$(cat "$folder.threads")
  if times=$(tail -n 1 "$folder.time" 2>/dev/null) && [[ $times =~ ^([0-9.]+)\ ([0-9.]+)\ ([0-9.]+)$ ]]; then
    wall=${BASH_REMATCH[1]}
    cpu=$(awk -v u="${BASH_REMATCH[2]}" -v s="${BASH_REMATCH[3]}" 'BEGIN { printf "%.2f", u + s }')
  fi
  rm -f "$folder.threads" "$folder.time"
  ending=$status
  if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
    ending=SIG$(kill -l $((status - 128)))
  fi
  [ -f "$folder/titles_th105.txt" ] && tracks=$(($(wc -l <"$folder/titles_th105.txt") - 1))
  [ -f "$folder/music.dat" ] && bytes=$(stat -c %s "$folder/music.dat")
  for file in music.dat titles_th105.txt; do
    cmp -s "$folder/$file" "$scan/reference/$file" 2>/dev/null || whole=no
  done
  echo "$ending $tracks $bytes $whole $threads $wall $cpu"
}

row_format='%8s  %-6s %4s %11s %4s %3s %6s %6s   %-6s %4s %11s %4s %3s %6s %6s   %s\n'

# One row: both counts in turn, their outputs compared, the folders removed.
scan_limit() {
  local megabytes=$1 here="$scan/runs/$1" one many same=same file
  one=$(run_one "$megabytes" 1 "$here/one" "$scan/logs/$megabytes-jobs1.txt")
  many=$(run_one "$megabytes" default "$here/default" "$scan/logs/$megabytes-default.txt")
  for file in music.dat titles_th105.txt; do
    if [ -f "$here/one/$file" ] && [ -f "$here/default/$file" ]; then
      cmp -s "$here/one/$file" "$here/default/$file" || same=DIFFERENT
    elif [ -f "$here/one/$file" ] || [ -f "$here/default/$file" ]; then
      same=DIFFERENT
    fi
  done
  # shellcheck disable=SC2086
  printf "$row_format" "$megabytes" $one $many "$same" >"$scan/rows/$megabytes"
  for file in "$here"/*; do
    if mountpoint -q "$file"; then
      $sudo umount "$file"
    fi
  done
  rm -rf "$here"
}

# The reference: one worker, no limit, on the cache's disk.
reference=$(run_one none 1 "$scan/reference" "$scan/logs/reference.txt")
if [ "${reference%% *}" != 0 ]; then
  echo "limits scan: the run with no limit ended with ${reference%% *}" >&2
  exit 1
fi
source_state=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
[ "$kelvane" = "$root/build/driver/kelvane" ] || source_state="not this tree's build"
echo "limits scan: $mode limit in MB (2^20 bytes), $(nproc) CPUs, $kelvane ($source_state);" \
     "ref: KELVANE_JOBS=1 with no limit, $(cut -d' ' -f2 <<<"$reference") tracks," \
     "$(cut -d' ' -f3 <<<"$reference") bytes"
printf '%8s  %-44s   %-44s   %s\n' "" "KELVANE_JOBS=1" "default count" "files"
printf "$row_format" limit status trks music.dat ref thr "wall s" "CPU s" status trks music.dat ref thr "wall s" \
  "CPU s" "jobs=1 vs default"
printed=0
print_rows() {
  while [ $printed -lt ${#limits[@]} ] && [ -f "$scan/rows/${limits[$printed]}" ]; do
    cat "$scan/rows/${limits[$printed]}"
    printed=$((printed + 1))
  done
}
running=0
for megabytes in "${limits[@]}"; do
  if [ $running -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
    print_rows
  fi
  scan_limit "$megabytes" &
  running=$((running + 1))
done
wait || true
print_rows
for megabytes in "${limits[@]:$printed}"; do
  if [ -f "$scan/rows/$megabytes" ]; then
    cat "$scan/rows/$megabytes"
  else
    printf '%8s  the scan of this limit failed\n' "$megabytes"
  fi
done
echo "standard error of each run: $scan/logs"
