// Contact sheet of generated pictures for looking at them: every sheet
// enlarged on a dark backdrop, one per line, written as one PNG.
// node tools/spritegen/contact.mjs OUT.png SCALE KEY_REGEX [DIR]
import fs from 'node:fs';
import path from 'node:path';
import { decodePng, encodings } from './png.mjs';
import { createImage } from './image.mjs';

const [out, scaleArg, pattern, dirArg] = process.argv.slice(2);
const dir = dirArg || path.join(path.dirname(new URL(import.meta.url).pathname), '../../frontend/src/assets/battle');
const scale = Number(scaleArg || 3);
const re = new RegExp(pattern || '.');
const files = fs.readdirSync(dir).filter((f) => f.endsWith('.png') && re.test(f.slice(0, -4))).sort();
const imgs = files.map((f) => decodePng(fs.readFileSync(path.join(dir, f))));
const maxW = Math.min(2400, Math.max(...imgs.map((i) => i.width * scale)));
// pack left to right, wrapping lines
let x = 0, y = 0, lineH = 0;
const places = imgs.map((img) => {
  const w = img.width * scale, h = img.height * scale;
  if (x + w > maxW && x > 0) { x = 0; y += lineH + 6; lineH = 0; }
  const p = [x, y];
  x += w + 6; lineH = Math.max(lineH, h);
  return p;
});
const H = y + lineH;
const sheet = createImage(maxW, H);
for (let i = 0; i < sheet.data.length; i += 4) {
  const px = (i / 4) % maxW, py = Math.floor(i / 4 / maxW);
  const c = ((px >> 3) + (py >> 3)) % 2 ? 34 : 28;
  sheet.data[i] = c; sheet.data[i + 1] = c; sheet.data[i + 2] = c + 4; sheet.data[i + 3] = 255;
}
imgs.forEach((img, k) => {
  const [ox, oy] = places[k];
  for (let yy = 0; yy < img.height * scale; yy++) {
    for (let xx = 0; xx < img.width * scale; xx++) {
      if (ox + xx >= maxW) continue;
      const s = (Math.floor(yy / scale) * img.width + Math.floor(xx / scale)) * 4;
      const a = img.data[s + 3] / 255;
      if (!a) continue;
      const d = ((oy + yy) * maxW + ox + xx) * 4;
      for (let c = 0; c < 3; c++) sheet.data[d + c] = Math.round(img.data[s + c] * a + sheet.data[d + c] * (1 - a));
    }
  }
});
const enc = encodings(sheet).filter((e) => e.kind === 'rgba')[0];
fs.writeFileSync(out, enc.bytes);
console.log(`${files.length} sheets, ${maxW}x${H}`);
