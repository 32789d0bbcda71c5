// Drawing kit for the effect sheets. An effect is painted as intensity
// fields (0..1) on named layers; each layer is then coloured through its own
// ramp of a few colours, with an ordered dither at the steps between them.
// Faint parts come out translucent, so effects need no backdrop.
import { createImage } from './image.mjs';
import { makeRng, hashString } from './rng.mjs';

const BAYER = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5].map((v) => v / 16 - 0.47);

export class Field {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.layers = new Map();
  }

  layer(name) {
    if (!this.layers.has(name)) this.layers.set(name, new Float32Array(this.w * this.h));
    return this.layers.get(name);
  }

  // Raises the field to v at (x, y), never lowers it.
  put(name, x, y, v) {
    x = Math.floor(x);
    y = Math.floor(y);
    if (x < 0 || y < 0 || x >= this.w || y >= this.h || !(v > 0)) return;
    const L = this.layer(name);
    const i = y * this.w + x;
    if (v > L[i]) L[i] = v;
  }

  // Adds v at (x, y), capped at 1.
  add(name, x, y, v) {
    x = Math.floor(x);
    y = Math.floor(y);
    if (x < 0 || y < 0 || x >= this.w || y >= this.h) return;
    const L = this.layer(name);
    const i = y * this.w + x;
    L[i] = Math.min(1, L[i] + v);
  }

  // Calls fn(x, y) for every pixel centre of the box and puts what it returns.
  each(name, x0, y0, x1, y1, fn) {
    const xa = Math.max(0, Math.floor(x0)), xb = Math.min(this.w - 1, Math.ceil(x1));
    const ya = Math.max(0, Math.floor(y0)), yb = Math.min(this.h - 1, Math.ceil(y1));
    for (let y = ya; y <= yb; y++) for (let x = xa; x <= xb; x++) this.put(name, x, y, fn(x + 0.5, y + 0.5));
  }

  all(name, fn) {
    this.each(name, 0, 0, this.w, this.h, fn);
  }

  // Solid disc of value v; `soft` is the width of its fading rim in pixels.
  disc(name, cx, cy, r, v = 1, soft = 0) {
    if (r <= 0) return;
    this.each(name, cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1, (x, y) => {
      const d = Math.hypot(x - cx, y - cy);
      if (d > r) return 0;
      return soft > 0 ? v * Math.min(1, (r - d) / soft) : v;
    });
  }

  // Round glow: v at the centre falling off to 0 at radius r.
  glow(name, cx, cy, r, v = 1, power = 2) {
    if (r <= 0) return;
    this.each(name, cx - r, cy - r, cx + r, cy + r, (x, y) => {
      const d = Math.hypot(x - cx, y - cy) / r;
      return d >= 1 ? 0 : v * Math.pow(1 - d, power);
    });
  }

  ellipse(name, cx, cy, rx, ry, v = 1, a = 0) {
    const R = Math.max(rx, ry) + 1;
    const c = Math.cos(-a), s = Math.sin(-a);
    this.each(name, cx - R, cy - R, cx + R, cy + R, (x, y) => {
      const dx = x - cx, dy = y - cy;
      const u = (dx * c - dy * s) / rx, w = (dx * s + dy * c) / ry;
      return u * u + w * w <= 1 ? v : 0;
    });
  }

  ring(name, cx, cy, r, width, v = 1, soft = 1) {
    if (r <= 0) return;
    this.each(name, cx - r - width, cy - r - width, cx + r + width, cy + r + width, (x, y) => {
      const d = Math.abs(Math.hypot(x - cx, y - cy) - r);
      return d > width / 2 ? 0 : v * Math.min(1, (width / 2 - d) / soft + 0.3);
    });
  }

  // Thick segment with round ends; width may taper from w1 to w2.
  line(name, x1, y1, x2, y2, w1, v = 1, w2 = w1, soft = 0) {
    const R = Math.max(w1, w2) / 2 + 1;
    const vx = x2 - x1, vy = y2 - y1, len2 = vx * vx + vy * vy || 1e-9;
    this.each(name, Math.min(x1, x2) - R, Math.min(y1, y2) - R, Math.max(x1, x2) + R, Math.max(y1, y2) + R, (x, y) => {
      let t = ((x - x1) * vx + (y - y1) * vy) / len2;
      t = Math.max(0, Math.min(1, t));
      const d = Math.hypot(x - x1 - vx * t, y - y1 - vy * t);
      const r = (w1 + (w2 - w1) * t) / 2;
      if (d > r) return 0;
      return soft > 0 ? v * Math.min(1, (r - d) / soft) : v;
    });
  }

  polyline(name, pts, width, v = 1) {
    for (let i = 1; i < pts.length; i++) this.line(name, pts[i - 1][0], pts[i - 1][1], pts[i][0], pts[i][1], width, v);
  }

  poly(name, pts, v = 1) {
    const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
    this.each(name, Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys), (x, y) => {
      let inside = false;
      for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
        const [xi, yi] = pts[i], [xj, yj] = pts[j];
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
      }
      return inside ? v : 0;
    });
  }

  // Four-pointed twinkle.
  star(name, cx, cy, r, v = 1, thin = 0.22) {
    this.each(name, cx - r, cy - r, cx + r, cy + r, (x, y) => {
      const dx = Math.abs(x - cx) / r, dy = Math.abs(y - cy) / r;
      const d = Math.min(dx * dx + dy * 1 / thin, dy * dy + dx * 1 / thin);
      return d <= 1 ? v * (1 - 0.5 * Math.max(dx, dy)) : 0;
    });
  }

  scale(name, k) {
    const L = this.layer(name);
    for (let i = 0; i < L.length; i++) L[i] *= k;
  }

  // Colours the layers (in order, later ones on top) into an RGBA image.
  // ramp: colours from faint to bright; stops: the intensities where each
  // colour begins (the first stop is where the layer becomes visible).
  toImage(order) {
    const img = createImage(this.w, this.h);
    for (const { name, ramp, stops, dither = 0.08 } of order) {
      const L = this.layers.get(name);
      if (!L) continue;
      for (let y = 0; y < this.h; y++) {
        for (let x = 0; x < this.w; x++) {
          const v = L[y * this.w + x] + BAYER[(y & 3) * 4 + (x & 3)] * dither;
          if (v < stops[0]) continue;
          let k = 0;
          while (k + 1 < stops.length && v >= stops[k + 1]) k++;
          const c = ramp[k];
          const o = (y * this.w + x) * 4;
          img.data[o] = c[0];
          img.data[o + 1] = c[1];
          img.data[o + 2] = c[2];
          img.data[o + 3] = c.length > 3 ? c[3] : 255;
        }
      }
    }
    return img;
  }
}

// Smooth value noise and its fractal sum, seeded by name.
export function noise2(seed) {
  const s = typeof seed === 'string' ? hashString(seed) : seed;
  const h = (x, y) => {
    let n = Math.imul(x, 374761393) + Math.imul(y, 668265263) + s;
    n = Math.imul(n ^ (n >>> 13), 1274126177);
    return ((n ^ (n >>> 16)) >>> 0) / 4294967296;
  };
  const sm = (t) => t * t * (3 - 2 * t);
  const n = (x, y) => {
    const xi = Math.floor(x), yi = Math.floor(y);
    const xf = sm(x - xi), yf = sm(y - yi);
    const a = h(xi, yi), b = h(xi + 1, yi), c = h(xi, yi + 1), d = h(xi + 1, yi + 1);
    return a + (b - a) * xf + (c - a) * yf + (a - b - c + d) * xf * yf;
  };
  n.fbm = (x, y, oct = 3) => {
    let v = 0, amp = 0.5, f = 1, tot = 0;
    for (let o = 0; o < oct; o++) {
      v += amp * n(x * f, y * f);
      tot += amp;
      amp *= 0.5;
      f *= 2;
    }
    return v / tot;
  };
  return n;
}

export { makeRng };

export const clamp01 = (v) => Math.max(0, Math.min(1, v));
export const lerp = (a, b, t) => a + (b - a) * t;
export const smooth = (a, b, v) => {
  const t = clamp01((v - a) / (b - a));
  return t * t * (3 - 2 * t);
};

// A jagged lightning path from (x1, y1) to (x2, y2).
export function boltPath(rng, x1, y1, x2, y2, segments, jag) {
  const pts = [[x1, y1]];
  const dx = x2 - x1, dy = y2 - y1, len = Math.hypot(dx, dy) || 1;
  const nx = -dy / len, ny = dx / len;
  for (let i = 1; i < segments; i++) {
    const t = i / segments;
    const off = (rng() * 2 - 1) * jag;
    pts.push([x1 + dx * t + nx * off, y1 + dy * t + ny * off]);
  }
  pts.push([x2, y2]);
  return pts;
}
