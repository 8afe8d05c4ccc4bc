#!/usr/bin/env bash
# Makes glibc's ja_JP.UTF-8 locale in FOLDER, for LOCPATH: Wine takes the ANSI code page 932 from the locale's
# name alone, but the character set of the Linux file names from glibc's locale of that name, which the machine
# need not have.
#   make_japanese_locale.sh FOLDER
set -euo pipefail
folder=$1
mkdir -p "$folder"
# localedef exits non-zero on mere warnings of the locale's sources; the locale is there all the same.
localedef -i ja_JP -f UTF-8 "$folder/ja_JP.UTF-8" >/dev/null 2>&1 || true
[ -e "$folder/ja_JP.UTF-8/LC_CTYPE" ] || { echo "localedef cannot make ja_JP.UTF-8 in $folder" >&2; exit 1; }
