// Minimal PNG writer: indexed (with transparency) or RGBA truecolour, zlib
// from node. Output depends only on the pixels and node's zlib, so the same
// pixels always give the same bytes.
import zlib from 'node:zlib';

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = crcTable[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters every scanline with one fixed filter type, or (type -1) with the
// type whose output has the smallest sum of absolute values.
function filterRows(raw, rowBytes, height, bpp, type) {
  const out = Buffer.alloc((rowBytes + 1) * height);
  const zero = Buffer.alloc(rowBytes);
  const cand = Array.from({ length: 5 }, () => Buffer.alloc(rowBytes));
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * rowBytes, (y + 1) * rowBytes);
    const prev = y > 0 ? raw.subarray((y - 1) * rowBytes, y * rowBytes) : zero;
    const types = type < 0 ? [0, 1, 2, 3, 4] : [type];
    let best = types[0], bestSum = Infinity;
    for (const t of types) {
      const c = cand[t];
      for (let i = 0; i < rowBytes; i++) {
        const a = i >= bpp ? row[i - bpp] : 0, b = prev[i], cc = i >= bpp ? prev[i - bpp] : 0;
        let v = row[i];
        if (t === 1) v -= a;
        else if (t === 2) v -= b;
        else if (t === 3) v -= (a + b) >> 1;
        else if (t === 4) v -= paeth(a, b, cc);
        c[i] = v & 0xff;
      }
      if (types.length > 1) {
        let s = 0;
        for (let i = 0; i < rowBytes; i++) s += c[i] < 128 ? c[i] : 256 - c[i];
        if (s < bestSum) { bestSum = s; best = t; }
      }
    }
    out[y * (rowBytes + 1)] = best;
    cand[best].copy(out, y * (rowBytes + 1) + 1);
  }
  return out;
}

function deflate(buf, strategy, level = 9) {
  return zlib.deflateSync(buf, { level, memLevel: 9, strategy });
}

function ihdr(width, height, depth, colorType) {
  const d = Buffer.alloc(13);
  d.writeUInt32BE(width, 0);
  d.writeUInt32BE(height, 4);
  d[8] = depth;
  d[9] = colorType;
  return d; // compression, filter and interlace bytes stay 0
}

// The distinct colours of an image as a deterministic palette: transparent
// and translucent entries first (so tRNS stays short), then opaque ones by
// value. Returns null when the image has more than 256 colours.
export function buildPalette(img) {
  const seen = new Map();
  const d = img.data;
  for (let i = 0; i < d.length; i += 4) {
    const key = d[i + 3] === 0 ? 0 : ((d[i] << 24) | (d[i + 1] << 16) | (d[i + 2] << 8) | d[i + 3]) >>> 0;
    if (!seen.has(key)) {
      seen.set(key, true);
      if (seen.size > 256) return null;
    }
  }
  const keys = [...seen.keys()].sort((a, b) => {
    const aa = a & 0xff, ba = b & 0xff;
    if ((aa === 255) !== (ba === 255)) return aa === 255 ? 1 : -1;
    return a - b;
  });
  return keys;
}

function encodeIndexed(img, filterType, strategy, level = 9, minDepth = 1) {
  const keys = buildPalette(img);
  if (!keys) return null;
  const index = new Map(keys.map((k, i) => [k, i]));
  const n = keys.length;
  const depth = Math.max(minDepth, n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8);
  const perByte = 8 / depth;
  const rowBytes = Math.ceil(img.width / perByte);
  const raw = Buffer.alloc(rowBytes * img.height);
  const d = img.data;
  for (let y = 0; y < img.height; y++) {
    for (let x = 0; x < img.width; x++) {
      const i = (y * img.width + x) * 4;
      const key = d[i + 3] === 0 ? 0 : ((d[i] << 24) | (d[i + 1] << 16) | (d[i + 2] << 8) | d[i + 3]) >>> 0;
      const v = index.get(key);
      const bit = (x % perByte) * depth;
      raw[y * rowBytes + Math.floor(x / perByte)] |= v << (8 - depth - bit);
    }
  }
  const plte = Buffer.alloc(n * 3);
  const alphas = [];
  keys.forEach((k, i) => {
    plte[i * 3] = (k >>> 24) & 0xff;
    plte[i * 3 + 1] = (k >>> 16) & 0xff;
    plte[i * 3 + 2] = (k >>> 8) & 0xff;
    if ((k & 0xff) !== 255) alphas.push(k & 0xff);
  });
  const parts = [SIGNATURE, chunk('IHDR', ihdr(img.width, img.height, depth, 3)), chunk('PLTE', plte)];
  if (alphas.length) parts.push(chunk('tRNS', Buffer.from(alphas)));
  parts.push(chunk('IDAT', deflate(filterRows(raw, rowBytes, img.height, 1, filterType), strategy, level)));
  parts.push(chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

function encodeRgba(img, filterType, strategy, level = 9) {
  const rowBytes = img.width * 4;
  const raw = Buffer.from(img.data.buffer, img.data.byteOffset, img.data.length);
  // Fully transparent pixels carry no colour, so zero them for the deflater.
  const clean = Buffer.from(raw);
  for (let i = 0; i < clean.length; i += 4) if (clean[i + 3] === 0) clean.fill(0, i, i + 4);
  return Buffer.concat([
    SIGNATURE,
    chunk('IHDR', ihdr(img.width, img.height, 8, 6)),
    chunk('IDAT', deflate(filterRows(clean, rowBytes, img.height, 4, filterType), strategy, level)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Every encoding this writer knows, for one image; all decode to the same
// pixels. The caller picks by size.
export function encodings(img) {
  const out = [];
  const S = zlib.constants;
  for (const strategy of [S.Z_DEFAULT_STRATEGY, S.Z_FILTERED]) {
    for (const f of [0, -1]) {
      const p = encodeIndexed(img, f, strategy);
      if (p) out.push({ kind: 'indexed', filter: f, strategy, bytes: p });
    }
  }
  for (const f of [-1, 0]) out.push({ kind: 'rgba', filter: f, strategy: S.Z_DEFAULT_STRATEGY, bytes: encodeRgba(img, f, S.Z_DEFAULT_STRATEGY) });
  return out;
}

// Looser encodings of the same pixels, from lightly compressed down to
// stored, for a picture that must not fall below a size (see main.mjs).
export function looserEncodings(img) {
  const out = [];
  const S = zlib.constants;
  for (let level = 0; level <= 8; level++) {
    for (const f of [0, -1]) {
      for (const depth of [1, 8]) {
        const p = encodeIndexed(img, f, S.Z_DEFAULT_STRATEGY, level, depth);
        if (p) out.push({ kind: 'indexed', filter: f, level, depth, bytes: p });
      }
      out.push({ kind: 'rgba', filter: f, level, bytes: encodeRgba(img, f, S.Z_DEFAULT_STRATEGY, level) });
    }
  }
  return out;
}

// Reads the size and the RGBA pixels back; used by the contact sheet and the
// generator's own self-check, so it only knows what this writer produces.
export function decodePng(buf) {
  let pos = 8, width = 0, height = 0, depth = 0, colorType = 0;
  let plte = null, trns = null;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4); depth = data[8]; colorType = data[9];
    } else if (type === 'PLTE') plte = data;
    else if (type === 'tRNS') trns = data;
    else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const bpp = colorType === 6 ? 4 : 1;
  const rowBytes = colorType === 6 ? width * 4 : Math.ceil((width * depth) / 8);
  const filt = zlib.inflateSync(Buffer.concat(idat));
  const raw = Buffer.alloc(rowBytes * height);
  for (let y = 0; y < height; y++) {
    const t = filt[y * (rowBytes + 1)];
    for (let i = 0; i < rowBytes; i++) {
      const x = filt[y * (rowBytes + 1) + 1 + i];
      const a = i >= bpp ? raw[y * rowBytes + i - bpp] : 0;
      const b = y > 0 ? raw[(y - 1) * rowBytes + i] : 0;
      const c = i >= bpp && y > 0 ? raw[(y - 1) * rowBytes + i - bpp] : 0;
      let v = x;
      if (t === 1) v += a;
      else if (t === 2) v += b;
      else if (t === 3) v += (a + b) >> 1;
      else if (t === 4) v += paeth(a, b, c);
      raw[y * rowBytes + i] = v & 0xff;
    }
  }
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      if (colorType === 6) {
        raw.copy(Buffer.from(data.buffer), o, y * rowBytes + x * 4, y * rowBytes + x * 4 + 4);
      } else {
        const bit = x * depth;
        const v = (raw[y * rowBytes + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
        data[o] = plte[v * 3]; data[o + 1] = plte[v * 3 + 1]; data[o + 2] = plte[v * 3 + 2];
        data[o + 3] = trns && v < trns.length ? trns[v] : 255;
      }
    }
  }
  return { width, height, data };
}
