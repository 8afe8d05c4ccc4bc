#!/usr/bin/env bash
# Every program of the Windows build is one self-contained file: it imports only DLLs that come with Windows
# itself. A program linked without -static needs libwinpthread-1.dll and GCC's runtime DLLs beside it, and under
# Wine a missing DLL only shows as exit status 53, with no message.
#   imports_test.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
# The system DLLs that mingw-w64's runtime and the Windows parts of Boost call.
allowed=" advapi32.dll bcrypt.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll shell32.dll user32.dll ws2_32.dll "
status=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  if [ -z "$imports" ]; then
    echo "$program: no import table found" >&2
    status=1
  fi
  for dll in $imports; do
    case "$allowed" in
      *" $dll "*) ;;
      *) echo "$program imports $dll, which Windows does not have" >&2; status=1 ;;
    esac
  done
  echo "$(basename "$program"): imports" $imports
done
exit $status
