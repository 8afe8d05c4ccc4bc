#!/usr/bin/env bash
# The cases that only Windows has, for kelvane.exe under Wine, each against the Linux kelvane: the usage text
# with CR LF line ends and the pause, in code page 932; a folder given with a drive letter and backslashes; a
# quoted folder whose final backslash the command line's rules took for an escape; a folder whose name holds the
# byte pair 83 5C in code page 932, whose 5C must not part the path; a folder whose name code page 1252 cannot
# spell; --version, --help and /? alone, and a folder of such a name; a folder reached through a symbolic link
# (Wine shows it as a directory that is a reparse point, as Windows shows a junction or a mounted volume), and
# links to a file or to nothing refused; a folder whose path is past 300 characters.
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

# The switches alone: the Linux texts with CR LF, the documentation where Windows has it, status 0.
"$linux_kelvane" --version | sed 's/$/\r/' >"$work/version.linux"
"$linux_kelvane" --help |
  sed 's/^Documentation: man kelvane$/Documentation: README.txt beside kelvane.exe/; s/$/\r/' >"$work/help.linux"
for switch in --version --help /?; do
  expected=$work/help.linux
  [ "$switch" = --version ] && expected=$work/version.linux
  status=0
  windows_932 "$switch" </dev/null >"$work/switch.out" 2>"$work/switch.err" || status=$?
  [ "$status" -eq 0 ] || fail "$switch: status $status"
  cmp -s "$expected" "$work/switch.out" || fail "$switch: not the Linux text with CR LF: $(cat "$work/switch.out")"
  [ ! -s "$work/switch.err" ] || fail "$switch: standard error: $(cat "$work/switch.err")"
  echo "checked: $switch"
done
grep -q "^kelvane [0-9][0-9.]*"$'\r'"$" "$work/version.linux" || fail "--version: $(cat "$work/version.linux")"
# A folder named --version in the working folder is converted.
mkdir -p "$work/named/--version"
"$sample_game" "$work/named/--version"
status=0
(cd "$work/named" && windows_932 --version </dev/null >"$work/switch.out") || status=$?
same_files "a folder named --version" "$work/named/--version" "$status"
[ ! -s "$work/switch.out" ] || fail "a folder named --version: standard output: $(cat "$work/switch.out")"

# A symbolic link to a game folder converts into the folder; a link to a file or to nothing is refused as on
# Linux, with the same message and status.
mkdir "$work/real"
"$sample_game" "$work/real"
ln -s "$work/real" "$work/linked"
status=0
windows_932 "Z:${work//\//\\}\\linked" </dev/null || status=$?
same_files "a folder through a symbolic link" "$work/real" "$status"
echo x >"$work/plain"
ln -s "$work/plain" "$work/file-link"
ln -s "$work/nothing" "$work/dangling-link"
for link in file-link dangling-link; do
  linux_status=0 status=0
  "$linux_kelvane" "$work/$link" </dev/null 2>"$work/link.linux" || linux_status=$?
  windows_932 "$work/$link" </dev/null 2>"$work/link.windows" || status=$?
  [ "$status" -eq "$linux_status" ] && [ "$status" -ne 0 ] || fail "$link: status $status, on Linux $linux_status"
  sed 's/$/\r/' "$work/link.linux" | cmp -s - "$work/link.windows" || fail "$link: $(cat "$work/link.windows")"
  echo "checked: $link refused"
done

# Past MAX_PATH: the folder's Windows path is more than 300 characters long.
folder=$work/long
for part in 1 2 3; do
  folder+=/$(printf "%0100d" "$part")
done
mkdir -p "$folder"
"$sample_game" "$folder"
windows_path="Z:${folder//\//\\}"
[ "${#windows_path}" -gt 300 ] || fail "the long path has ${#windows_path} characters"
status=0
windows_932 "$windows_path" </dev/null || status=$?
same_files "a folder path of ${#windows_path} characters" "$folder" "$status"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
