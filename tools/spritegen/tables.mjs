// Reads the sheet metrics and the roster from the page's battle tables, so
// that the pictures always follow the rows the page uses.
import fs from 'node:fs';

export function readTables(file) {
  const text = fs.readFileSync(file, 'utf8');
  const sprites = new Map();
  const rowRe = /^\s*(\w+): \{ w: (\d+), h: (\d+), frames: (\d+), cols: (\d+), ms: (\d+) \},$/gm;
  for (const m of text.matchAll(rowRe)) {
    sprites.set(m[1], { w: +m[2], h: +m[3], frames: +m[4], cols: +m[5], ms: +m[6] });
  }
  const roster = [];
  const rosterRe = /^\s*(creature\d\d): \{ name: "([A-Z ]+)", moves: \["(\w+)", "(\w+)", "(\w+)"\] \},$/gm;
  for (const m of text.matchAll(rosterRe)) roster.push({ key: m[1], name: m[2], moves: [m[3], m[4], m[5]] });
  if (sprites.size !== 185 || roster.length !== 71) {
    throw new Error(`battle tables: read ${sprites.size} sheets and ${roster.length} creatures, expected 185 and 71`);
  }
  return { sprites, roster };
}
