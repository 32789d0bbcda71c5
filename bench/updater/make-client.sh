#!/usr/bin/env bash
# Writes a synthetic game client into DIR: about 2 GiB in 4,000 files of mixed
# sizes (many small, a thousand medium, a hundred large) spread over nested
# folders. The sizes come from a fixed seed, so every run builds the same tree.
#   make-client.sh DIR [FILES] [TARGET_MIB]
set -euo pipefail
dir=$1
files=${2:-4000}
target_mib=${3:-2048}
mkdir -p "$dir"

awk -v n="$files" -v target="$target_mib" 'BEGIN {
  srand(20240501)
  total = 0
  for (i = 0; i < n; i++) {
    r = rand()
    if (r < 0.70)      s = 1024 + int(rand() * 63 * 1024)          # 1 KiB .. 64 KiB
    else if (r < 0.975) s = 65536 + int(rand() * 2 * 1024 * 1024)   # 64 KiB .. 2 MiB
    else               s = 2097152 + int(rand() * 30 * 1024 * 1024) # 2 MiB .. 32 MiB
    size[i] = s; total += s
  }
  scale = target * 1048576 / total
  for (i = 0; i < n; i++) {
    s = int(size[i] * scale); if (s < 1) s = 1
    printf "data/d%02d/s%02d/file_%05d.bin %d\n", i % 37, i % 11, i, s
  }
}' > "$dir.sizes"

cut -d' ' -f1 "$dir.sizes" | xargs -n1 dirname | sort -u | (cd "$dir" && xargs mkdir -p)
while read -r rel size; do
  head -c "$size" <&3 > "$dir/$rel"
done < "$dir.sizes" 3< /dev/urandom
