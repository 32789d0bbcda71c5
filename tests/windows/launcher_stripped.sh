#!/usr/bin/env bash
# The release launcher carries no symbol table and no debug sections: what
# the package ships is what the build makes (scripts/package-windows.sh takes
# the windows-release build's tarnwick-launcher.exe as it is).
#   launcher_stripped.sh OBJDUMP EXE
set -euo pipefail
objdump=$1 exe=$2
# The COFF header, after "PE\0\0" at the offset that 0x3c holds:
# PointerToSymbolTable at +12 and NumberOfSymbols at +16.
u32() { od -A n -t u4 -j "$1" -N 4 "$exe" | tr -d ' '; }
pe=$(u32 60)
[ "$(od -A n -c -j "$pe" -N 2 "$exe" | tr -d ' ')" = PE ] || { echo "$exe: not a PE file" >&2; exit 1; }
table=$(u32 $((pe + 4 + 8))) symbols=$(u32 $((pe + 4 + 12)))
if [ "$table" != 0 ] || [ "$symbols" != 0 ]; then
  echo "$exe has a symbol table: $symbols symbols at offset $table" >&2
  exit 1
fi
if "$objdump" -h "$exe" | grep -q -E ' \.debug_'; then
  echo "$exe has debug sections:" >&2
  "$objdump" -h "$exe" | grep -E ' \.debug_' >&2
  exit 1
fi
echo "ok: $exe has no symbol table and no debug sections"
