#!/usr/bin/env bash
# Writes the demo game client: the stand-in game executable, a few data packs
# of various sizes, a config.ini and a readme. The packs' bytes are fixed
# (a keyed stream), so the published digests are the same on every machine.
#
#   make-client.sh OUT_DIR GAME_EXE [SCALE]
#
# SCALE (default 1) multiplies the packs' sizes: 1 gives about 24 MiB.
set -euo pipefail
out=$1
game=$2
scale=${3:-1}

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
