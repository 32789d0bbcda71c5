// Draws every battle sprite sheet and writes one PNG per sprite key into the
// page's battle image folder.
//
//   node tools/spritegen/main.mjs            write the pictures
//   node tools/spritegen/main.mjs --check    only compare with what is there
//
// The page inlines pictures smaller than 4096 bytes into its script and ships
// the rest as files. The launcher's file set expects exactly 57 inlined
// creature sheets plus the four small effect sheets (bolt, bolt_w, orb,
// orb_hit), so each picture is written in the smallest encoding that lands
// on its intended side of that limit.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { readTables } from './tables.mjs';
import { designs } from './designs.mjs';
import { drawCreatureFrame } from './creatures.mjs';
import { drawEffect } from './effects.mjs';
import { composeSheet } from './image.mjs';
import { encodings, looserEncodings } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const outDir = path.join(root, 'frontend/src/assets/battle');
const INLINE_LIMIT = 4096;
const INLINE_CREATURES = 57;
const INLINE_EFFECTS = new Set(['bolt', 'bolt_w', 'orb', 'orb_hit']);

function creatureSheet(key, row) {
  const creature = key.slice(0, -2), view = key.slice(-1);
  const frames = [];
  for (let i = 0; i < row.frames; i++) frames.push(drawCreatureFrame(creature, designs[creature], view, row.w, row.h, row.frames, i));
  return composeSheet(frames, row.cols);
}

function main() {
  const check = process.argv.includes('--check');
  const only = process.argv.find((a) => a.startsWith('--only='))?.slice(7);
  const { sprites } = readTables(path.join(root, 'frontend/src/battle/data.ts'));
  const images = new Map();
  for (const [key, row] of sprites) {
    if (only && !new RegExp(only).test(key)) continue;
    const img = key.startsWith('creature') ? creatureSheet(key, row) : drawEffect(key, row);
    const wantW = row.w * row.cols, wantH = row.h * Math.ceil(row.frames / row.cols);
    if (img.width !== wantW || img.height !== wantH) throw new Error(`${key}: drew ${img.width}x${img.height}, row says ${wantW}x${wantH}`);
    images.set(key, { img, encs: encodings(img) });
  }
  if (only) {
    for (const [key, { encs }] of images) fs.writeFileSync(path.join(outDir, key + '.png'), smallest(encs).bytes);
    return;
  }
  const smallestSize = (k) => smallest(images.get(k).encs).bytes.length;
  const creatureKeys = [...images.keys()].filter((k) => k.startsWith('creature')).sort((a, b) => smallestSize(a) - smallestSize(b) || (a < b ? -1 : 1));
  const inline = new Set([...creatureKeys.slice(0, INLINE_CREATURES), ...INLINE_EFFECTS]);
  const chosen = new Map();
  for (const [key, { img, encs }] of images) {
    let pick;
    if (inline.has(key)) {
      pick = smallest(encs);
      if (pick.bytes.length >= INLINE_LIMIT) throw new Error(`${key}: ${pick.bytes.length} bytes, must stay below ${INLINE_LIMIT}`);
    } else {
      pick = smallest(encs.filter((e) => e.bytes.length >= INLINE_LIMIT));
      // Clean pixel art packs very tightly; such a sheet is stored less
      // tightly, never padded with data that is not part of the picture.
      if (!pick) pick = smallest(looserEncodings(img).filter((e) => e.bytes.length >= INLINE_LIMIT));
      if (!pick) throw new Error(`${key}: every encoding is below ${INLINE_LIMIT} bytes`);
    }
    chosen.set(key, pick.bytes);
  }
  // rift is drawn as the very same picture as quake
  chosen.set('rift', chosen.get('quake'));
  let total = 0, changed = 0;
  for (const [key, bytes] of chosen) {
    total += bytes.length;
    const file = path.join(outDir, key + '.png');
    const old = fs.existsSync(file) ? fs.readFileSync(file) : null;
    if (old && old.equals(bytes)) continue;
    changed++;
    if (!check) fs.writeFileSync(file, bytes);
  }
  const small = [...chosen].filter(([, b]) => b.length < INLINE_LIMIT).length;
  console.log(`${chosen.size} pictures, ${small} below ${INLINE_LIMIT} bytes, ${total} bytes in all, ${changed} ${check ? 'differ' : 'written'}`);
  if (check && changed) process.exit(1);
}

function smallest(encs) {
  return encs.reduce((best, e) => (!best || e.bytes.length < best.bytes.length ? e : best), null);
}

main();
