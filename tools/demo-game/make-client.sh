#!/usr/bin/env bash
# Writes the demo game client: the stand-in game executable, a few data packs
# of various sizes, a config.ini and a readme. The packs' bytes are fixed
# (a keyed stream), so the published digests are the same on every machine.
#
#   make-client.sh OUT_DIR GAME_EXE [SCALE] [--patched]
#
# SCALE (default 1) multiplies the packs' sizes: 1 gives about 24 MiB.
# --patched writes the client's next version instead: the same files but
# data/world.pak, patched as a game's data archive usually is (2 MiB
# overwritten, three 4 KiB runs inserted, which shift everything after them,
# and 1 MiB appended: about 3 MiB of new data at SCALE 1, the rest the same
# bytes as before), so a launcher that updates the first version to it can
# show how much of the file it had to fetch.
set -euo pipefail
patched=0
args=()
for a in "$@"; do
  if [ "$a" = --patched ]; then patched=1; else args+=("$a"); fi
done
out=${args[0]}
game=${args[1]}
scale=${args[2]:-1}

# name size-in-KiB
packs=(
  "data/world.pak 12288"
  "data/creatures.pak 6144"
  "data/sounds.pak 4096"
  "data/interface.pak 1536"
  "data/fonts.pak 96"
)

stream() { # name bytes: a pseudo-random stream keyed by the name
  local key
  key=$(printf '%s' "$1" | sha256sum | cut -c1-32)
  head -c "$2" /dev/zero | openssl enc -aes-128-ctr -K "$key" -iv 00000000000000000000000000000000 -nosalt
}

rm -rf "$out.tmp"
mkdir -p "$out.tmp/data"
cp "$game" "$out.tmp/$(basename "$game")"
for p in "${packs[@]}"; do
  read -r name kib <<<"$p"
  stream "$name" $((kib * 1024 * scale)) >"$out.tmp/$name"
done
if [ "$patched" -eq 1 ]; then
  w="$out.tmp/data/world.pak"
  size=$(stat -c %s "$w")
  mib=1048576
  # Offsets of the first version, none of them round.
  ow=$((size / 4 + 12345)) i1=$((size / 2 + 777)) i2=$((size * 2 / 3 + 333)) i3=$((size * 5 / 6 + 55))
  piece() { dd if="$w" bs=1M iflag=skip_bytes,count_bytes skip="$1" count="$2" status=none; }
  {
    piece 0 "$ow"
    stream "world.pak v2 overwrite" $((2 * mib))
    piece $((ow + 2 * mib)) $((i1 - ow - 2 * mib))
    stream "world.pak v2 insert 1" 4096
    piece "$i1" $((i2 - i1))
    stream "world.pak v2 insert 2" 4096
    piece "$i2" $((i3 - i2))
    stream "world.pak v2 insert 3" 4096
    piece "$i3" $((size - i3))
    stream "world.pak v2 append" "$mib"
  } >"$w.new"
  mv "$w.new" "$w"
fi
cat >"$out.tmp/config.ini" <<'INI'
[client]
language=en
fullscreen=false
width=1280
height=720

[network]
login=127.0.0.1:7171
INI
cat >"$out.tmp/readme.txt" <<'TXT'
Vellari Tarnwick (demo client)

These files stand in for the game client. The launcher keeps them in line with
the server's manifest and starts the program "Tarnwick", a small window that
stands in for the game.
TXT
rm -rf "$out"
mv "$out.tmp" "$out"
