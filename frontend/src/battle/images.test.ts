import { sprites } from "./data";

// Every picture's own bytes, as Base64 data addresses.
const inlined = import.meta.glob<string>("../assets/battle/*.png", { eager: true, import: "default", query: "?inline" });
const files = new Map(
  Object.entries(inlined).map(([path, url]) => {
    const b64 = url.slice(url.indexOf(",") + 1);
    return [path.slice(path.lastIndexOf("/") + 1, -4), Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))];
  }),
);
const INLINE_LIMIT = 4096;

function u32(b: Uint8Array, at: number): number {
  return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
}

function header(b: Uint8Array) {
  return { width: u32(b, 16), height: u32(b, 20), depth: b[24], colorType: b[25] };
}

async function inflate(data: Uint8Array): Promise<Uint8Array> {
  const stream = new Response(data as BodyInit).body!.pipeThrough(new DecompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// Decodes the two kinds the generator writes (indexed and RGBA, 8 bits a
// channel, no interlace) to one 32-bit RGBA value per pixel.
async function decode(b: Uint8Array): Promise<{ width: number; height: number; px: Uint32Array }> {
  const { width, height, depth, colorType } = header(b);
  let plte: Uint8Array = new Uint8Array(), trns: Uint8Array = new Uint8Array();
  const idat: Uint8Array[] = [];
  for (let pos = 8; pos < b.length; ) {
    const len = u32(b, pos);
    const type = String.fromCharCode(...b.subarray(pos + 4, pos + 8));
    const data = b.subarray(pos + 8, pos + 8 + len);
    if (type === "PLTE") plte = data;
    else if (type === "tRNS") trns = data;
    else if (type === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const joined = new Uint8Array(idat.reduce((n, d) => n + d.length, 0));
  idat.reduce((at, d) => (joined.set(d, at), at + d.length), 0);
  const filtered = await inflate(joined);
  const bpp = colorType === 6 ? 4 : 1;
  const rowBytes = colorType === 6 ? width * 4 : Math.ceil((width * depth) / 8);
  const raw = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; y++) {
    const type = filtered[y * (rowBytes + 1)];
    for (let i = 0; i < rowBytes; i++) {
      const a = i >= bpp ? raw[y * rowBytes + i - bpp] : 0;
      const up = y > 0 ? raw[(y - 1) * rowBytes + i] : 0;
      const c = i >= bpp && y > 0 ? raw[(y - 1) * rowBytes + i - bpp] : 0;
      const p = a + up - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - up) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - up) <= Math.abs(p - c) ? up : c;
      const pred = [0, a, up, (a + up) >> 1, paeth][type];
      raw[y * rowBytes + i] = (filtered[y * (rowBytes + 1) + 1 + i] + pred) & 0xff;
    }
  }
  const px = new Uint32Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let r, g, bl, al;
      if (colorType === 6) {
        const o = y * rowBytes + x * 4;
        [r, g, bl, al] = [raw[o], raw[o + 1], raw[o + 2], raw[o + 3]];
      } else {
        const bit = x * depth;
        const v = (raw[y * rowBytes + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
        [r, g, bl, al] = [plte[v * 3], plte[v * 3 + 1], plte[v * 3 + 2], v < trns.length ? trns[v] : 255];
      }
      px[y * width + x] = al === 0 ? 0 : ((r << 24) | (g << 16) | (bl << 8) | al) >>> 0;
    }
  }
  return { width, height, px };
}

describe("battle pictures", () => {
  it("has one picture per sprite key", () => {
    expect([...files.keys()].sort()).toEqual(Object.keys(sprites).sort());
  });

  it("gives every picture exactly the size of its row", () => {
    for (const [key, row] of Object.entries(sprites)) {
      const b = files.get(key)!;
      expect([...b.subarray(0, 8)]).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
      const { width, height } = header(b);
      expect({ key, width, height }).toEqual({ key, width: row.w * row.cols, height: row.h * Math.ceil(row.frames / row.cols) });
    }
  });

  it("keeps below the inline limit exactly 57 creature sheets and the four small effect sheets", () => {
    const small = [...files].filter(([, b]) => b.length < INLINE_LIMIT).map(([k]) => k);
    expect(small.filter((k) => k.startsWith("creature"))).toHaveLength(57);
    expect(small.filter((k) => !k.startsWith("creature")).sort()).toEqual(["bolt", "bolt_w", "orb", "orb_hit"]);
  });

  it("leaves 123 distinct files to ship, rift and quake being the same bytes", () => {
    const shipped = [...files].filter(([, b]) => b.length >= INLINE_LIMIT);
    expect(shipped).toHaveLength(124);
    const distinct = new Set(shipped.map(([, b]) => b.join(",")));
    expect(distinct.size).toBe(123);
    expect(files.get("rift")).toEqual(files.get("quake"));
  });

  it("stays under 3 MiB in all", () => {
    const total = [...files.values()].reduce((n, b) => n + b.length, 0);
    expect(total).toBeLessThan(3 * 1024 * 1024);
  });

  it.each(["flame", "water", "solar", "hyper", "prism", "bolt"])("draws the _w sheet of %s as its mirror, frame by frame", async (key) => {
    const row = sprites[key];
    const a = await decode(files.get(key)!);
    const m = await decode(files.get(`${key}_w`)!);
    expect(m.width).toBe(a.width);
    let differs = 0, mismatches = 0, visible = 0;
    for (let y = 0; y < a.height; y++) {
      for (let x = 0; x < a.width; x++) {
        const frameLeft = x - (x % row.w);
        const mx = frameLeft + row.w - 1 - (x % row.w);
        const v = a.px[y * a.width + x];
        if (v !== m.px[y * a.width + mx]) mismatches++;
        if (v !== m.px[y * a.width + x]) differs++;
        if (v) visible++;
      }
    }
    expect(mismatches).toBe(0);
    expect(visible).toBeGreaterThan(0);
    expect(differs).toBeGreaterThan(0);
  });
});
