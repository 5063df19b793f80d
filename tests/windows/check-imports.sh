#!/usr/bin/env bash
# Fails unless each Windows program given imports only DLLs that every
# Windows has, so that it runs with no DLL beside it.
set -euo pipefail
status=0
for program in "$@"; do
  headers=$(x86_64-w64-mingw32-objdump -p "$program")
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll) ;;
      # and those Qt's Windows code calls
      dwmapi.dll | gdi32.dll | imm32.dll | netapi32.dll | ole32.dll | oleaut32.dll | userenv.dll | \
        uxtheme.dll | version.dll | winmm.dll | ws2_32.dll | wtsapi32.dll) ;;
      *) echo "error: $program: needs $dll, which Windows does not have" >&2; status=1 ;;
    esac
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
done
exit $status
