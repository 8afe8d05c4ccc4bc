#!/usr/bin/env bash
# The cases that only Windows has, for kelvane.exe under Wine, each against the Linux kelvane: the usage text
# with CR LF line ends and the pause, in code page 932; a folder given with a drive letter and backslashes; a
# quoted folder whose final backslash the command line's rules took for an escape; a folder whose name holds the
# byte pair 83 5C in code page 932, whose 5C must not part the path; a folder whose name code page 1252 cannot
# spell.
#   windows_cases_test.sh LINUX_KELVANE SAMPLE_GAME_TOOL WINDOWS_KELVANE WORK_FOLDER EMULATOR...
set -euo pipefail
linux_kelvane=$1 sample_game=$2 windows_kelvane=$3 work=$4
shift 4
emulator=("$@")
rm -rf "$work"
mkdir -p "$work"

# Code page 932, with a Japanese folder name that reaches the system.
bash "$(dirname "$0")/make_japanese_locale.sh" "$work/locale"
windows_932() { LOCPATH="$work/locale" LC_ALL=ja_JP.UTF-8 "${emulator[@]}" "$windows_kelvane" "$@"; }

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The Linux run that every game run is compared with.
mkdir "$work/linux"
"$sample_game" "$work/linux"
"$linux_kelvane" "$work/linux"
same_files() {  # same_files CASE FOLDER STATUS: the Windows run's status and files against the Linux run's
  [ "$3" -eq 0 ] || fail "$1: status $3"
  for name in music.dat titles_th105.txt; do
    cmp -s "$work/linux/$name" "$2/$name" || fail "$1: $name differs from the Linux build's"
  done
  echo "checked: $1"
}

# Usage: the Linux text with every line feed as CR LF, then the interpreter's pause prompt, status 0.
status=0
LC_ALL=C.UTF-8 "$linux_kelvane" </dev/null | sed 's/$/\r/' >"$work/usage.linux"
windows_932 </dev/null >"$work/usage.windows" || status=$?
[ "$status" -eq 0 ] || fail "usage: status $status"
usage_length=$(stat -c %s "$work/usage.linux")
cmp -s -n "$usage_length" "$work/usage.linux" "$work/usage.windows" || fail "usage: not the usage text with CR LF"
[ "$(stat -c %s "$work/usage.windows")" -gt "$usage_length" ] || fail "usage: no pause after the text"
echo "checked: usage"

# Wine's drive Z: is the Linux root.
mkdir "$work/drive"
"$sample_game" "$work/drive"
status=0
windows_932 "Z:${work//\//\\}\\drive\\" </dev/null || status=$?
same_files "drive letter and backslashes" "$work/drive" "$status"

# A quoted folder that ends in a backslash ("E:\\" always does) reaches the program ending in '"', the backslash
# taken for the quote's escape: it converts as the folder it names, and a pipe gets no message.
mkdir "$work/my game"
"$sample_game" "$work/my game"
status=0
windows_932 "Z:${work//\//\\}\\my game\"" </dev/null 2>"$work/quoted.err" || status=$?
same_files "a quoted folder ending in a backslash" "$work/my game" "$status"
[ ! -s "$work/quoted.err" ] || fail "a quoted folder ending in a backslash: standard error: $(cat "$work/quoted.err")"

# ソ is 83 5C in code page 932.
folder="$work/ソフト"
mkdir "$folder"
"$sample_game" "$folder"
status=0
windows_932 "$folder" </dev/null || status=$?
same_files "a folder name with 83 5C" "$folder" "$status"

# Characters that code page 1252 lacks (Wine's for C.UTF-8): only the wide command line brings the name in.
folder="$work/東方 Жар"
mkdir "$folder"
"$sample_game" "$folder"
status=0
LC_ALL=C.UTF-8 "${emulator[@]}" "$windows_kelvane" "$folder" </dev/null || status=$?
same_files "a folder name outside code page 1252" "$folder" "$status"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
