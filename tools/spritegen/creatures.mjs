// Creature sprites: each creature is a set of simple solid shapes (ellipses,
// tapered capsules, polygons) laid out by its body plan, rasterised at the
// sheet's own pixel size, shaded from a light at the top left into a few
// tones, and given a dark outline. The same plan drawn twice gives the back
// view (no face, markings on the back, tail in front) and the front view.
import { createImage, setPixel, hsl } from './image.mjs';
import { makeRng } from './rng.mjs';

const LIGHT = (() => {
  const v = [-0.5, -0.72, 0.48];
  const n = Math.hypot(...v);
  return v.map((c) => c / n);
})();

// ---------- shapes ----------

function ellipse(cx, cy, rx, ry, a = 0) {
  return { t: 'e', cx, cy, rx: Math.max(0.5, rx), ry: Math.max(0.5, ry), a };
}
function capsule(x1, y1, x2, y2, r1, r2 = r1) {
  return { t: 'c', x1, y1, x2, y2, r1: Math.max(0.5, r1), r2: Math.max(0.5, r2) };
}
function poly(pts) {
  return { t: 'p', pts };
}

// Returns null outside, else the surface normal [nx, ny, nz] at (px, py).
function hit(s, px, py) {
  if (s.t === 'e') {
    let dx = px - s.cx, dy = py - s.cy;
    if (s.a) {
      const c = Math.cos(-s.a), si = Math.sin(-s.a);
      [dx, dy] = [dx * c - dy * si, dx * si + dy * c];
    }
    const ux = dx / s.rx, uy = dy / s.ry;
    const q = ux * ux + uy * uy;
    if (q > 1) return null;
    let nx = ux, ny = uy;
    if (s.a) {
      const c = Math.cos(s.a), si = Math.sin(s.a);
      [nx, ny] = [nx * c - ny * si, nx * si + ny * c];
    }
    return [nx, ny, Math.sqrt(1 - q)];
  }
  if (s.t === 'c') {
    const vx = s.x2 - s.x1, vy = s.y2 - s.y1;
    const len2 = vx * vx + vy * vy || 1e-9;
    let t = ((px - s.x1) * vx + (py - s.y1) * vy) / len2;
    t = Math.max(0, Math.min(1, t));
    const cx = s.x1 + vx * t, cy = s.y1 + vy * t;
    const r = s.r1 + (s.r2 - s.r1) * t;
    const dx = px - cx, dy = py - cy;
    const d2 = dx * dx + dy * dy;
    if (d2 > r * r) return null;
    const nx = dx / r, ny = dy / r;
    return [nx, ny, Math.sqrt(Math.max(0, 1 - nx * nx - ny * ny))];
  }
  // polygon, even-odd rule; shaded as a gently rounded plate
  const pts = s.pts;
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i], [xj, yj] = pts[j];
    if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi) inside = !inside;
  }
  if (!inside) return null;
  return s.n || [0, -0.15, 0.99];
}

function mirrorShape(s, w) {
  if (s.t === 'e') return { ...s, cx: w - s.cx, a: -s.a };
  if (s.t === 'c') return { ...s, x1: w - s.x1, x2: w - s.x2 };
  return { ...s, pts: s.pts.map(([x, y]) => [w - x, y]), n: s.n ? [-s.n[0], s.n[1], s.n[2]] : undefined };
}

// ---------- colours ----------

function towards(h, target, amount) {
  let d = ((target - h + 540) % 360) - 180;
  return h + Math.sign(d) * Math.min(Math.abs(d), amount);
}

// Five tones of one material, dark to bright, hue-shifted cool in the
// shadows and warm in the light as pixel artists do.
function ramp(h, s, l) {
  return [
    hsl(towards(h, 250, 30), Math.min(1, s * 0.8 + 0.1), l * 0.42),
    hsl(towards(h, 250, 14), Math.min(1, s + 0.05), l * 0.74),
    hsl(h, s, l),
    hsl(towards(h, 55, 10), s * 0.95, Math.min(0.93, l + (1 - l) * 0.32)),
    hsl(towards(h, 55, 16), s * 0.7, Math.min(0.97, l + (1 - l) * 0.62)),
  ];
}

const ELEMENTS = {
  fire: { body: [12, 0.78, 0.52], belly: [44, 0.85, 0.74], accent: [38, 1, 0.56], horn: [40, 0.3, 0.85], eye: [200, 0.8, 0.5] },
  water: { body: [205, 0.62, 0.54], belly: [52, 0.55, 0.8], accent: [188, 0.65, 0.44], horn: [190, 0.3, 0.88], eye: [350, 0.7, 0.5] },
  grass: { body: [105, 0.48, 0.46], belly: [68, 0.55, 0.7], accent: [340, 0.62, 0.6], horn: [30, 0.35, 0.45], eye: [30, 0.8, 0.45] },
  electric: { body: [49, 0.92, 0.56], belly: [45, 0.6, 0.86], accent: [28, 0.45, 0.3], horn: [205, 0.85, 0.62], eye: [10, 0.8, 0.5] },
  ice: { body: [196, 0.5, 0.74], belly: [205, 0.35, 0.93], accent: [205, 0.75, 0.5], horn: [190, 0.6, 0.88], eye: [230, 0.7, 0.45] },
  ghost: { body: [272, 0.38, 0.44], belly: [282, 0.4, 0.72], accent: [322, 0.62, 0.56], horn: [280, 0.25, 0.8], eye: [330, 0.9, 0.6] },
  dragon: { body: [222, 0.45, 0.46], belly: [42, 0.55, 0.7], accent: [2, 0.66, 0.5], horn: [40, 0.3, 0.86], eye: [45, 0.95, 0.55] },
  rock: { body: [30, 0.2, 0.5], belly: [40, 0.3, 0.72], accent: [15, 0.3, 0.34], horn: [40, 0.25, 0.85], eye: [25, 0.9, 0.5] },
  air: { body: [204, 0.42, 0.66], belly: [40, 0.3, 0.92], accent: [28, 0.88, 0.56], horn: [35, 0.7, 0.6], eye: [210, 0.6, 0.4] },
  poison: { body: [284, 0.46, 0.5], belly: [82, 0.6, 0.62], accent: [318, 0.66, 0.58], horn: [300, 0.3, 0.8], eye: [80, 0.9, 0.5] },
  dark: { body: [234, 0.24, 0.3], belly: [228, 0.12, 0.6], accent: [356, 0.74, 0.52], horn: [230, 0.12, 0.84], eye: [0, 0.95, 0.55] },
  psychic: { body: [318, 0.56, 0.68], belly: [330, 0.55, 0.9], accent: [258, 0.62, 0.6], horn: [270, 0.45, 0.82], eye: [260, 0.75, 0.5] },
  light: { body: [46, 0.85, 0.72], belly: [50, 0.5, 0.93], accent: [26, 0.95, 0.58], horn: [45, 0.9, 0.88], eye: [20, 0.8, 0.45] },
  magma: { body: [16, 0.22, 0.3], belly: [26, 0.95, 0.55], accent: [30, 1, 0.56], horn: [20, 0.15, 0.55], eye: [48, 1, 0.6] },
};

function palette(design) {
  const e = ELEMENTS[design.element];
  const hue = design.hue || 0;
  const mk = ([h, s, l], shift = 0) => ramp(h + shift, s, l);
  const body = mk(e.body, hue);
  return {
    body,
    belly: mk(e.belly, hue / 3),
    accent: mk(e.accent, hue / 2),
    horn: mk(e.horn),
    wing: ramp(e.accent[0] + hue / 2, e.accent[1] * 0.8, Math.min(0.8, e.accent[2] + 0.12)),
    dark: ramp(e.body[0] + hue, 0.3, 0.22),
    gem: mk([e.eye[0] + 40, 0.8, 0.6]),
    flame: ramp(34, 1, 0.6),
    outline: hsl(towards(e.body[0] + hue, 250, 30), 0.45, 0.09),
    eye: hsl(e.eye[0], e.eye[1], e.eye[2]),
    white: [255, 255, 255, 255],
    black: hsl(towards(e.body[0] + hue, 250, 30), 0.5, 0.07),
  };
}

// ---------- rasteriser ----------

function render(w, h, parts, pal) {
  const solids = parts.filter((p) => !p.paint && !p.decal).sort((a, b) => a.z - b.z);
  const N = w * h;
  const top = new Int16Array(N).fill(-1);
  const tone = new Int8Array(N);
  const mat = new Array(N);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const px = x + 0.5, py = y + 0.5;
      for (let k = solids.length - 1; k >= 0; k--) {
        const p = solids[k];
        const n = hit(p.shape, px, py);
        if (!n) continue;
        const i = y * w + x;
        top[i] = k;
        mat[i] = p.mat;
        let I = n[0] * LIGHT[0] + n[1] * LIGHT[1] + n[2] * LIGHT[2];
        if (p.ground) I -= 0.35 * Math.max(0, (py - h * 0.86) / (h * 0.14));
        if (p.flat !== undefined) I = p.flat;
        // checker dither on the edge between shadow and base of big parts
        const thr = 0.22;
        if (p.big && Math.abs(I - thr) < 0.05) I = (x + y) % 2 ? thr + 0.01 : thr - 0.01;
        tone[i] = I < thr ? 1 : I < 0.66 ? 2 : I < 0.9 || !p.big ? 3 : 4;
        break;
      }
    }
  }
  // paint: markings that recolour the shapes below them but keep their shading
  for (const p of parts.filter((q) => q.paint)) {
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const i = y * w + x;
        if (top[i] < 0) continue;
        const under = solids[top[i]];
        if (p.on && !p.on.includes(under.group)) continue;
        if (hit(p.shape, x + 0.5, y + 0.5)) {
          mat[i] = p.mat;
          if (p.tone !== undefined) tone[i] = p.tone;
        }
      }
    }
  }
  const img = createImage(w, h);
  const at = (x, y) => (x < 0 || y < 0 || x >= w || y >= h ? -1 : top[y * w + x]);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = y * w + x;
      const k = top[i];
      if (k < 0) continue;
      const nb = [at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1)];
      if (nb.some((v) => v < 0)) {
        setPixel(img, x, y, pal.outline);
        continue;
      }
      const me = solids[k];
      // a line where a separate part lies in front of this one
      const behind = nb.some((v) => v > k && solids[v].sep !== false && solids[v].unit !== me.unit && solids[v].z > me.z);
      const ramp = pal[mat[i]];
      setPixel(img, x, y, behind ? (me.z < 0 ? pal.outline : ramp[0]) : ramp[tone[i]]);
    }
  }
  for (const p of parts.filter((q) => q.decal)) p.decal(img, pal);
  return img;
}

// ---------- parts ----------

let unitCounter = 0;
function solid(shape, mat, z, opts = {}) {
  return { shape, mat, z, group: opts.group || 'body', sep: opts.sep, unit: opts.unit ?? ++unitCounter, big: opts.big, ground: opts.ground, flat: opts.flat };
}
function pair(w, shape, mat, z, opts = {}) {
  const unit = ++unitCounter;
  return [solid(shape, mat, z, { ...opts, unit }), solid(mirrorShape(shape, w), mat, z, { ...opts, unit: unit + 0.5 })];
}
function paint(shape, mat, on, tone) {
  return { paint: true, shape, mat, on, tone };
}

// An eye drawn pixel by pixel so that it stays crisp at every size; `look`
// shifts the iris toward the side the creature looks at.
function eyeDecal(cx, cy, r, look, angry) {
  return {
    decal(img, pal) {
      const ex = Math.max(0.6, r), ey = Math.max(0.9, r * 1.3);
      const x0 = Math.floor(cx - ex - 1), x1 = Math.ceil(cx + ex + 1);
      const y0 = Math.floor(cy - ey - 1), y1 = Math.ceil(cy + ey + 1);
      for (let y = y0; y <= y1; y++) {
        for (let x = x0; x <= x1; x++) {
          const dx = (x + 0.5 - cx) / ex, dy = (y + 0.5 - cy) / ey;
          if (dx * dx + dy * dy > 1) continue;
          let c = pal.black;
          if (r >= 2.2) {
            const ix = (x + 0.5 - (cx + look * ex * 0.3)) / (ex * 0.62), iy = (y + 0.5 - (cy + ey * 0.25)) / (ey * 0.55);
            if (ix * ix + iy * iy <= 1) c = pal.eye;
          }
          if (angry && y + 0.5 < cy - ey * 0.35 + (look < 0 ? 1 : -1) * (x + 0.5 - cx) * 0.5 * Math.sign(angry)) continue;
          setPixel(img, x, y, c);
        }
      }
      // the glint sits up and toward the light
      const gx = Math.round(cx - ex * 0.35 - 0.5), gy = Math.round(cy - ey * 0.4 - 0.5);
      if (r >= 1.3) setPixel(img, gx, gy, pal.white);
      if (r >= 3.2) {
        setPixel(img, gx + 1, gy, pal.white);
        setPixel(img, gx, gy + 1, pal.white);
      }
    },
  };
}

function pixelsDecal(points, colorKey) {
  return {
    decal(img, pal) {
      for (const [x, y] of points) setPixel(img, Math.round(x), Math.round(y), typeof colorKey === 'string' ? (pal[colorKey][2] || pal[colorKey]) : colorKey);
    },
  };
}

function mouthDecal(cx, y, half, fangs) {
  return {
    decal(img, pal) {
      const yy = Math.round(y);
      const hw = Math.max(0, Math.round(half));
      for (let dx = -hw; dx <= hw; dx++) {
        const x = Math.round(cx - 0.5 + dx);
        const lift = Math.abs(dx) === hw && hw >= 2 ? -1 : 0;
        setPixel(img, x, yy + lift, pal.black);
      }
      if (fangs && hw >= 1) {
        setPixel(img, Math.round(cx - 0.5 - hw + 1), yy + 1, pal.white);
        setPixel(img, Math.round(cx - 0.5 + hw - 1), yy + 1, pal.white);
      }
    },
  };
}

// Ears, horns and crests on a head centred at (hx, hy) with radii hr x hv.
function headTop(w, kind, hx, hy, hr, hv, P, view) {
  const out = [];
  const s = P.earSize;
  switch (kind) {
    case 'point':
      out.push(...pair(w, poly([[hx - hr * 0.85, hy - hv * 0.25], [hx - hr * 0.95, hy - hv * (1.05 + 0.7 * s)], [hx - hr * 0.25, hy - hv * 0.8]]), 'body', 5, { group: 'head', sep: false }));
      out.push(...pair(w, poly([[hx - hr * 0.78, hy - hv * 0.45], [hx - hr * 0.88, hy - hv * (0.95 + 0.55 * s)], [hx - hr * 0.45, hy - hv * 0.75]]), view === 'f' ? 'accent' : 'body', 5.1, { group: 'head', sep: false, flat: 0.5 }));
      break;
    case 'round':
      out.push(...pair(w, ellipse(hx - hr * 0.72, hy - hv * 0.78, hr * 0.34 * (0.8 + s * 0.4), hv * 0.34 * (0.8 + s * 0.4)), 'body', 4, { group: 'head' }));
      break;
    case 'leaf':
      out.push(...pair(w, ellipse(hx - hr * 0.55, hy - hv * 1.05, hr * 0.22, hv * (0.45 + 0.3 * s), -0.5), 'accent', 4, { group: 'head' }));
      out.push(solid(ellipse(hx, hy - hv * 1.1, hr * 0.2, hv * (0.5 + 0.3 * s)), 'belly', 4, { group: 'head' }));
      break;
    case 'fin':
      out.push(...pair(w, poly([[hx - hr * 0.8, hy - hv * 0.1], [hx - hr * (1.45 + 0.3 * s), hy - hv * 0.75], [hx - hr * 0.7, hy - hv * 0.7]]), 'accent', 4, { group: 'head' }));
      out.push(solid(poly([[hx - hr * 0.22, hy - hv * 0.8], [hx, hy - hv * (1.35 + 0.4 * s)], [hx + hr * 0.22, hy - hv * 0.8]]), 'accent', 4, { group: 'head' }));
      break;
    case 'horn':
      out.push(...pair(w, poly([[hx - hr * 0.62, hy - hv * 0.55], [hx - hr * (0.95 + 0.25 * s), hy - hv * (1.35 + 0.45 * s)], [hx - hr * 0.3, hy - hv * 0.8]]), 'horn', 6, { group: 'head', n: [0, 0, 1] }));
      break;
    case 'crest':
      for (let k = -1; k <= 1; k++) {
        out.push(solid(ellipse(hx + k * hr * 0.28, hy - hv * (1.02 - 0.08 * Math.abs(k)), hr * 0.14, hv * (0.4 + 0.2 * s), k * 0.45), 'accent', 4 - Math.abs(k) * 0.1, { group: 'head' }));
      }
      break;
    case 'antenna':
      out.push(...pair(w, capsule(hx - hr * 0.3, hy - hv * 0.7, hx - hr * (0.75 + 0.3 * s), hy - hv * (1.55 + 0.3 * s), Math.max(0.6, hr * 0.06)), 'dark', 4, { group: 'head' }));
      out.push(...pair(w, ellipse(hx - hr * (0.75 + 0.3 * s), hy - hv * (1.55 + 0.3 * s), Math.max(1, hr * 0.14), Math.max(1, hr * 0.14)), 'accent', 4.2, { group: 'head' }));
      break;
    case 'bolt':
      out.push(...pair(w, poly([[hx - hr * 0.5, hy - hv * 0.6], [hx - hr * 1.0, hy - hv * 1.2], [hx - hr * 0.75, hy - hv * 1.25], [hx - hr * 1.1, hy - hv * (1.9 + 0.4 * s)], [hx - hr * 0.45, hy - hv * 1.05], [hx - hr * 0.7, hy - hv * 1.0], [hx - hr * 0.2, hy - hv * 0.8]]), 'body', 4, { group: 'head' }));
      break;
    case 'flame':
      out.push(solid(poly([[hx - hr * 0.75, hy - hv * 0.4], [hx - hr * 0.55, hy - hv * 1.35], [hx - hr * 0.2, hy - hv * 0.95], [hx, hy - hv * (1.75 + 0.3 * s)], [hx + hr * 0.25, hy - hv * 0.95], [hx + hr * 0.6, hy - hv * 1.4], [hx + hr * 0.75, hy - hv * 0.4]]), 'flame', 4, { group: 'head', flat: 0.8 }));
      break;
    case 'mane':
      for (let k = 0; k < 7; k++) {
        const a = Math.PI * (0.1 + 0.8 * (k / 6));
        out.push(solid(ellipse(hx - Math.cos(a) * hr * 1.0, hy - Math.sin(a) * hv * 0.85 + hv * 0.15, hr * 0.34, hv * 0.34), 'accent', 2, { group: 'head', unit: 9999 }));
      }
      break;
    case 'hood':
      out.push(solid(ellipse(hx, hy + hv * 0.35, hr * 1.55, hv * 1.35), 'accent', 2.5, { group: 'head' }));
      break;
    case 'cap':
    case 'petal':
    case 'tusk':
    case 'none':
    default:
      break;
  }
  return out;
}

function tailParts(w, h, kind, bx, by, P, view, sway, scale) {
  const out = [];
  const dir = view === 'f' ? 1 : 1;
  const z = view === 'f' ? -2 : 6;
  const L = P.tailLen * scale;
  const ex = view === 'f' ? bx + dir * L * (0.55 + sway * 0.08) : bx + L * (0.45 + sway * 0.08), ey = by - L * (view === 'f' ? 0.9 : 0.75);
  const group = 'tail';
  switch (kind) {
    case 'flame':
    case 'long':
    case 'bolt':
    case 'feather':
    case 'ribbon':
    case 'fin':
    case 'short':
    case 'bushy': {
      if (kind === 'short') {
        out.push(solid(ellipse(bx + dir * L * 0.25, by - L * 0.25, L * 0.28, L * 0.24), 'body', z, { group }));
        break;
      }
      if (kind === 'bushy') {
        out.push(solid(ellipse(bx + dir * L * 0.45, by - L * 0.6, L * 0.32, L * 0.55, 0.5 + sway * 0.1), 'body', z, { group }));
        out.push(paint(ellipse(bx + dir * L * 0.62, by - L * 0.95, L * 0.24, L * 0.25), 'belly', [group]));
        break;
      }
      if (kind === 'bolt') {
        out.push(solid(poly([[bx, by], [bx + L * 0.45, by - L * 0.35], [bx + L * 0.3, by - L * 0.45], [bx + L * (0.75 + sway * 0.06), by - L * 1.05], [bx + L * 0.15, by - L * 0.6], [bx + L * 0.3, by - L * 0.5], [bx - L * 0.1, by - L * 0.15]]), 'body', z, { group }));
        break;
      }
      const r = Math.max(1, L * (kind === 'feather' || kind === 'fin' ? 0.14 : 0.1));
      if (kind === 'feather' || kind === 'fin') {
        for (let k = -1; k <= 1; k++) out.push(solid(ellipse(bx + dir * L * (0.35 + k * 0.18), by - L * (0.35 - 0.02 * k), L * 0.14, L * 0.42, 0.35 + k * 0.35 + sway * 0.05), kind === 'fin' ? 'accent' : 'body', z, { group, unit: 7000 + k }));
        break;
      }
      out.push(solid(capsule(bx, by, ex, ey, r * 1.3, r * 0.7), 'body', z, { group }));
      if (kind === 'flame') out.push(solid(poly([[ex - r * 2.2, ey + r], [ex - r * 1.2, ey - r * 3.2], [ex, ey - r * (4.2 + sway)], [ex + r * 1.3, ey - r * 2.6], [ex + r * 2.2, ey + r], [ex, ey + r * 2]]), 'flame', z + 0.1, { group, flat: 0.8 }));
      if (kind === 'ribbon') out.push(solid(ellipse(ex, ey, r * 2.2, r * 1.2, 0.6), 'accent', z + 0.1, { group }));
      if (kind === 'long') out.push(solid(poly([[ex - r * 1.6, ey + r * 0.5], [ex + r * 0.8, ey - r * 2.6], [ex + r * 1.6, ey + r * 0.8]]), 'accent', z + 0.1, { group }));
      break;
    }
    default:
      break;
  }
  return out;
}

// ---------- body plans ----------
// Each returns the parts of one frame. b (0..1) is the breathing phase.
// Coordinates are pixels of the frame; the feet rest on the bottom row.

function planBiped(ctx) {
  const { w, h, P, view, b, hb } = ctx;
  const X = (u) => u * w, cx = w / 2;
  const ground = h - 0.2;
  const legH = h * P.leg;
  const bodyCy = ground - legH - h * 0.16 + hb * 0.5;
  const bodyRx = w * 0.28 * P.body * (1 + 0.03 * b), bodyRy = h * 0.2 * P.body * (1 - 0.03 * b);
  const headR = Math.min(w * 0.3 * P.head, h * 0.22 * P.head);
  const headCy = bodyCy - bodyRy - headR * 0.55 + hb * 0.5;
  const hr = headR * 1.08, hv = headR;
  const parts = [];
  // legs and feet stay planted while the body breathes
  parts.push(...pair(w, capsule(cx - bodyRx * 0.5, bodyCy + bodyRy * 0.4, cx - bodyRx * 0.55, ground - h * 0.05, w * 0.075 * P.limb), 'body', 1, { group: 'leg', ground: true }));
  parts.push(...pair(w, ellipse(cx - bodyRx * 0.62, ground - h * 0.045, w * 0.1 * P.limb + 1, h * 0.05 + 0.5), 'body', 1.5, { group: 'leg', ground: true }));
  parts.push(solid(ellipse(cx, bodyCy, bodyRx, bodyRy), 'body', 2, { big: true }));
  if (view === 'f' && P.mark !== 'none') parts.push(paint(ellipse(cx, bodyCy + bodyRy * 0.2, bodyRx * 0.62, bodyRy * 0.72), 'belly', ['body']));
  if (view === 'b' && (P.mark === 'spots' || P.mark === 'stripes')) {
    for (let k = 0; k < 3; k++) parts.push(paint(ellipse(cx, bodyCy - bodyRy * 0.4 + k * bodyRy * 0.38, bodyRx * (0.55 - k * 0.1), Math.max(0.6, bodyRy * 0.08)), 'accent', ['body']));
  }
  // arms swing a little with the breath
  const armA = 0.25 + 0.12 * b;
  parts.push(...pair(w, capsule(cx - bodyRx * 0.9, bodyCy - bodyRy * 0.45, cx - bodyRx * 0.9 - Math.sin(armA) * bodyRy * 0.9, bodyCy + Math.cos(armA) * bodyRy * 0.7, w * 0.06 * P.limb + 0.4), 'body', 3, { group: 'arm' }));
  parts.push(solid(ellipse(cx, headCy, hr, hv), 'body', 4, { group: 'head', big: true }));
  parts.push(...headTop(w, P.ears, cx, headCy, hr, hv, P, view));
  parts.push(...tailParts(w, h, P.tail, cx + bodyRx * 0.5, bodyCy + bodyRy * 0.5, P, view, b, Math.min(w, h) * 0.4));
  if (view === 'f') face(parts, ctx, cx, headCy, hr, hv);
  return parts;
}

function planQuad(ctx) {
  const { w, h, P, view, b, hb } = ctx;
  const cx = w / 2, ground = h - 0.2;
  const bodyRx = w * 0.4 * P.body, bodyRy = h * 0.2 * (1 - 0.03 * b);
  const bodyCy = ground - h * P.leg - bodyRy * 0.3 + hb * 0.5;
  const headR = Math.min(w * 0.26 * P.head, h * 0.23 * P.head);
  const parts = [];
  const legR = w * 0.07 * P.limb + 0.5;
  if (view === 'f') {
    const headCy = bodyCy - bodyRy * 0.55 - headR * 0.2 + hb * 0.5;
    parts.push(...pair(w, capsule(cx - bodyRx * 0.78, bodyCy, cx - bodyRx * 0.8, ground - legR * 0.7, legR * 0.9), 'body', -1, { group: 'leg', ground: true }));
    parts.push(solid(ellipse(cx, bodyCy, bodyRx, bodyRy), 'body', 1, { big: true }));
    parts.push(...pair(w, capsule(cx - bodyRx * 0.36, bodyCy, cx - bodyRx * 0.38, ground - legR * 0.7, legR), 'body', 2, { group: 'leg', ground: true }));
    parts.push(...pair(w, ellipse(cx - bodyRx * 0.38, ground - legR * 0.55, legR * 1.2, legR * 0.6 + 0.5), 'belly', 2.1, { group: 'leg', ground: true }));
    if (P.mark !== 'none') parts.push(paint(ellipse(cx, bodyCy + bodyRy * 0.5, bodyRx * 0.3, bodyRy * 0.6), 'belly', ['body']));
    parts.push(solid(ellipse(cx, headCy, headR * 1.12, headR), 'body', 4, { group: 'head', big: true }));
    parts.push(...headTop(w, P.ears, cx, headCy, headR * 1.12, headR, P, view));
    // muzzle and nose
    parts.push(solid(ellipse(cx, headCy + headR * 0.45, headR * 0.5, headR * 0.36), 'belly', 4.5, { group: 'head', sep: false }));
    parts.push(pixelsDecal([[cx - 0.5, headCy + headR * 0.25]], 'black'));
    if (P.ears === 'tusk') parts.push(...pair(w, poly([[cx - headR * 0.45, headCy + headR * 0.5], [cx - headR * 0.85, headCy - headR * 0.1], [cx - headR * 0.6, headCy + headR * 0.75]]), 'horn', 5, { group: 'head' }));
    parts.push(...tailParts(w, h, P.tail, cx + bodyRx * 0.6, bodyCy - bodyRy * 0.3, P, view, b, Math.min(w, h) * 0.45));
    face(parts, ctx, cx, headCy - headR * 0.15, headR * 1.12, headR * 0.9, true);
    markings(parts, ctx, cx, bodyCy, bodyRx, bodyRy, ['body']);
  } else {
    // seen from behind: the rump is in front, the head peeks over it
    const headCy = bodyCy - bodyRy * 1.05 - headR * 0.55 + hb * 0.5;
    parts.push(solid(ellipse(cx, headCy, headR * 1.12, headR), 'body', 0, { group: 'head', big: true }));
    parts.push(solid(capsule(cx, headCy + headR * 0.5, cx, bodyCy - bodyRy * 0.6, headR * 0.55), 'body', 0.2, { group: 'head' }));
    parts.push(...headTop(w, P.ears, cx, headCy, headR * 1.12, headR, P, view).map((p) => ({ ...p, z: p.z - 5 })));
    parts.push(...pair(w, capsule(cx - bodyRx * 0.4, bodyCy, cx - bodyRx * 0.42, ground - legR * 0.7, legR * 0.9), 'body', -1, { group: 'leg', ground: true }));
    parts.push(solid(ellipse(cx, bodyCy, bodyRx, bodyRy * 1.1), 'body', 1, { big: true }));
    parts.push(...pair(w, capsule(cx - bodyRx * 0.68, bodyCy, cx - bodyRx * 0.7, ground - legR * 0.7, legR * 1.15), 'body', 2, { group: 'leg', ground: true }));
    parts.push(...pair(w, ellipse(cx - bodyRx * 0.7, ground - legR * 0.55, legR * 1.25, legR * 0.6 + 0.5), 'body', 2.1, { group: 'leg', ground: true }));
    markings(parts, ctx, cx, bodyCy, bodyRx, bodyRy, ['body']);
    parts.push(...tailParts(w, h, P.tail, cx, bodyCy - bodyRy * 0.1, P, view, b, Math.min(w, h) * 0.45));
  }
  return parts;
}

function planBlob(ctx) {
  const { w, h, P, view, b } = ctx;
  const cx = w / 2, ground = h - 0.2;
  const rx = w * 0.46 * (1 + 0.04 * b), ry = h * 0.4 * (1 - 0.05 * b);
  const cy = ground - ry * 0.92;
  const parts = [];
  parts.push(solid(ellipse(cx, cy, rx, ry), 'body', 1, { big: true, ground: true }));
  // flatten the base on the floor
  parts.push(solid(ellipse(cx, ground - ry * 0.2, rx * 0.92, ry * 0.22), 'body', 0.9, { unit: 'blobbase' }));
  parts[0].unit = 'blobbase';
  if (P.ears === 'round') parts.push(...pair(w, ellipse(cx - rx * 0.55, cy - ry * 0.85, rx * 0.22, ry * 0.26), 'body', 0.5));
  if (view === 'f') {
    if (P.mark === 'shine') parts.push(paint(ellipse(cx - rx * 0.45, cy - ry * 0.5, rx * 0.16, ry * 0.12, -0.5), 'body', null, 4));
    face(parts, ctx, cx, cy - ry * 0.15, rx * 0.75, ry * 0.75);
  }
  markings(parts, ctx, cx, cy, rx, ry, ['body']);
  if (P.mark === 'cracks' || P.element === 'rock') parts.push(...pair(w, ellipse(cx - rx * 0.7, cy + ry * 0.35, rx * 0.2, ry * 0.2), 'accent', 2));
  // a little drip or sprout on top
  if (P.element === 'poison' || P.element === 'water') parts.push(solid(ellipse(cx + rx * 0.2, cy - ry * 1.02, rx * 0.09 + 0.5, ry * 0.14 + 0.5), 'body', 0.8, { unit: 'blobbase' }));
  return parts;
}

function planBird(ctx) {
  const { w, h, P, view, b, phase, frames } = ctx;
  const cx = w / 2, ground = h - 0.2;
  const flap = frames > 2 ? Math.sin(phase * Math.PI * 2) : b * 2 - 1;
  const bodyRx = Math.min(w * 0.2, h * 0.26) * P.body, bodyRy = h * 0.27;
  const bodyCy = ground - h * 0.1 - bodyRy + ctx.hb * 0.5;
  const headR = Math.min(w * 0.13, h * 0.17) * P.head;
  const headCy = bodyCy - bodyRy * 0.85 - headR * 0.45 + ctx.hb * 0.5;
  const parts = [];
  // wings: a fan of long feathers from the shoulder, raised and lowered
  const sx = cx - bodyRx * 0.6, sy = bodyCy - bodyRy * 0.45;
  const span = w / 2 - bodyRx * 0.2 - 1.5;
  const up = 0.35 * flap;
  for (let k = 0; k < 4; k++) {
    const a = -0.55 + k * 0.42 + up * (1 - k * 0.2);
    const len = span * (1 - k * 0.14);
    const ex = sx - Math.cos(a) * len, ey = sy + Math.sin(a) * len * 0.85;
    const wz = view === 'f' ? -1 + k * 0.01 : 3 + k * 0.01;
    parts.push(...pair(w, capsule(sx, sy, Math.max(1.2, ex), Math.min(ground - 3, Math.max(1.2, ey)), h * 0.07 + 0.6, h * 0.035 + 0.5), k === 0 ? 'accent' : 'body', wz, { group: 'wing', unit: 'wing' }));
  }
  parts.push(...pair(w, capsule(cx - bodyRx * 0.35, bodyCy + bodyRy * 0.7, cx - bodyRx * 0.4, ground - 1, Math.max(0.6, w * 0.018)), 'horn', 0.5, { group: 'leg' }));
  parts.push(...pair(w, ellipse(cx - bodyRx * 0.45, ground - 1, Math.max(1, w * 0.035), 1.1), 'horn', 0.6, { group: 'leg' }));
  parts.push(solid(ellipse(cx, bodyCy, bodyRx, bodyRy), 'body', 1, { big: true }));
  if (view === 'f') parts.push(paint(ellipse(cx, bodyCy + bodyRy * 0.25, bodyRx * 0.62, bodyRy * 0.68), 'belly', ['body']));
  parts.push(solid(ellipse(cx, headCy, headR * 1.05, headR), 'body', 4, { group: 'head', big: true }));
  parts.push(...headTop(w, P.ears, cx, headCy, headR * 1.05, headR, P, view));
  const tailKind = P.tail === 'flame' ? 'flame' : P.tail === 'ribbon' ? 'ribbon' : 'feather';
  if (view === 'b') {
    for (let k = -1; k <= 1; k++) parts.push(solid(ellipse(cx + k * bodyRx * 0.35, bodyCy + bodyRy * 0.95, bodyRx * 0.2, bodyRy * 0.35, k * 0.35), 'accent', 5, { group: 'tail', unit: 'tailfan' }));
    if (tailKind === 'flame') parts.push(solid(ellipse(cx, bodyCy + bodyRy * 1.0, bodyRx * 0.18, bodyRy * 0.25), 'flame', 5.1, { group: 'tail', flat: 0.8 }));
    markings(parts, ctx, cx, bodyCy, bodyRx, bodyRy, ['body']);
  } else {
    face(parts, ctx, cx, headCy - headR * 0.1, headR * 1.05, headR * 0.9, false, true);
    parts.push(solid(poly([[cx - headR * 0.32, headCy + headR * 0.25], [cx + headR * 0.32, headCy + headR * 0.25], [cx, headCy + headR * 0.95]]), 'horn', 4.6, { group: 'head' }));
  }
  return parts;
}

function planSerpent(ctx) {
  const { w, h, P, view, b, phase } = ctx;
  const cx = w / 2, ground = h - 0.2;
  const parts = [];
  const c1 = h * 0.11, c2 = h * 0.095;
  const sway = Math.round(Math.sin(phase * Math.PI * 2) * Math.min(2, w * 0.04)) * (ctx.frames > 2 ? 1 : 0) + (ctx.frames === 2 ? b : 0);
  parts.push(solid(ellipse(cx, ground - c1, w * 0.46, c1), 'body', 1, { big: true, ground: true }));
  const tipSway = ctx.frames > 2 ? Math.sin(phase * Math.PI * 2) * 1.5 : b;
  parts.push(solid(capsule(cx + w * 0.3, ground - c1 * 0.8, w - 2 - tipSway, ground - c1 * 2.6, c1 * 0.5, Math.max(0.6, c1 * 0.15)), 'body', view === 'f' ? 0.5 : 2.5, { group: 'tail' }));
  parts.push(solid(ellipse(cx + sway * 0.3, ground - c1 * 2 - c2 * 0.7, w * 0.38, c2), 'body', 2, { big: true }));
  const headR = Math.min(w * 0.3 * P.head, h * 0.14);
  const headCy = h * 0.04 + headR * 1.6 + ctx.hb;
  const neckTop = headCy + headR * 0.5;
  const neckR = Math.min(w * 0.16, headR * 0.75) * P.body;
  parts.push(solid(capsule(cx + sway * 0.5, ground - c1 * 2 - c2, cx + sway, neckTop, neckR * 1.15, neckR * 0.85), 'body', 3, { big: true }));
  if (view === 'f') parts.push(paint(capsule(cx + sway * 0.5, ground - c1 * 2 - c2, cx + sway, neckTop, neckR * 0.55, neckR * 0.4), 'belly', ['body']));
  if (view === 'f') parts.push(paint(ellipse(cx, ground - c1 * 0.8, w * 0.3, c1 * 0.45), 'belly', ['body']));
  const hx = cx + sway;
  parts.push(solid(ellipse(hx, headCy, headR * 1.15, headR), 'body', 4, { group: 'head', big: true }));
  parts.push(...headTop(w, P.ears, hx, headCy, headR * 1.15, headR, P, view));
  if (view === 'f') face(parts, ctx, hx, headCy, headR * 1.15, headR, P.element === 'poison' || P.element === 'dragon');
  else {
    markings(parts, ctx, cx, ground - c1, w * 0.46, c1, ['body']);
    // a ridge of small fins down the back of the neck
    const neckBottom = ground - c1 * 2 - c2;
    for (let k = 0; k < 4; k++) {
      const y = headCy + headR * 0.6 + (neckBottom - headCy - headR * 0.6) * (k / 4);
      const x = cx + sway * (1 - k / 4);
      const r = neckR * (0.55 - k * 0.08);
      parts.push(solid(poly([[x - r, y + r * 1.2], [x, y - r * 0.6], [x + r, y + r * 1.2]]), 'accent', 3.5 + k * 0.01, { group: 'body', unit: 'ridge' }));
    }
  }
  if (P.mark === 'stripes') {
    for (let k = 0; k < 4; k++) parts.push(paint(ellipse(cx, neckTop + (ground - c1 * 2 - neckTop) * (k + 0.5) / 4, neckR * 1.3, Math.max(0.6, h * 0.012)), 'accent', ['body']));
  }
  return parts;
}

function planInsect(ctx) {
  const { w, h, P, view, b, phase, frames } = ctx;
  const cx = w / 2, ground = h - 0.2;
  const rx = w * 0.34 * P.body, ry = h * 0.26;
  const cy = ground - h * 0.14 - ry + ctx.hb * 0.5;
  const parts = [];
  for (let k = 0; k < 3; k++) {
    const ay = cy - ry * 0.2 + k * ry * 0.35;
    parts.push(...pair(w, capsule(cx - rx * 0.6, ay, cx - rx * (1.15 + 0.08 * k), ground - 0.8 - k * 0.3, Math.max(0.6, w * 0.025)), 'dark', -1, { group: 'leg', unit: 'legs' + k }));
  }
  if (P.mark === 'wings') {
    const flap = frames > 2 ? Math.sin(phase * Math.PI * 2) : b * 2 - 1;
    parts.push(...pair(w, ellipse(cx - rx * 0.95, cy - ry * (0.9 + 0.25 * flap), rx * 0.7, ry * 0.55, 0.6 + 0.25 * flap), 'wing', view === 'f' ? -2 : 6, { group: 'wing', unit: 'wings' }));
  }
  parts.push(solid(ellipse(cx, cy, rx, ry), 'body', 1, { big: true }));
  const headR = Math.min(rx * 0.55 * P.head, h * 0.18);
  const headCy = cy - ry * 0.78 + ctx.hb * 0.5;
  if (view === 'f') {
    parts.push(solid(ellipse(cx, headCy, headR * 1.15, headR), 'body', 3, { group: 'head', big: true }));
    parts.push(...headTop(w, P.ears, cx, headCy, headR * 1.15, headR, P, view));
    parts.push(...pair(w, poly([[cx - headR * 0.55, headCy + headR * 0.6], [cx - headR * 0.25, headCy + headR * 1.3], [cx - headR * 0.05, headCy + headR * 0.8]]), 'horn', 3.5, { group: 'head' }));
    face(parts, ctx, cx, headCy, headR * 1.15, headR);
    markings(parts, ctx, cx, cy + ry * 0.25, rx * 0.8, ry * 0.6, ['body']);
  } else {
    parts.push(solid(ellipse(cx, headCy, headR * 1.15, headR), 'body', 0.5, { group: 'head' }));
    parts.push(...headTop(w, P.ears, cx, headCy, headR * 1.15, headR, P, view).map((p) => ({ ...p, z: p.z - 4 })));
    // the seam between the two wing cases
    parts.push(paint(ellipse(cx, cy + ry * 0.1, Math.max(0.55, rx * 0.04), ry * 0.85), 'dark', ['body'], 2));
    markings(parts, ctx, cx, cy, rx, ry, ['body']);
  }
  return parts;
}

function planFloater(ctx) {
  const { w, h, P, view, phase, frames, b } = ctx;
  const cx = w / 2;
  const float = frames > 2 ? Math.round(Math.sin(phase * Math.PI * 2) * Math.max(1, h * 0.03)) : Math.round(b * Math.max(1, h * 0.025));
  const rx = w * 0.4 * P.body, ry = h * 0.3;
  const cy = h * 0.06 + ry + Math.max(1, h * 0.03) + float;
  const parts = [];
  const n = P.tail === 'tendril' ? 5 : 3;
  for (let k = 0; k < n; k++) {
    const u = n === 1 ? 0 : k / (n - 1) - 0.5;
    const wig = Math.sin(phase * Math.PI * 2 + k * 1.7) * rx * 0.1;
    const x0 = cx + u * rx * 1.5, y0 = cy + ry * 0.4;
    const len = h * (P.tail === 'tendril' ? 0.5 : 0.42) * (1 - Math.abs(u) * 0.5);
    parts.push(solid(capsule(x0, y0, x0 + wig + u * rx * 0.3, Math.min(h - 1, y0 + len - float), rx * (P.tail === 'tendril' ? 0.12 : 0.3), Math.max(0.6, rx * 0.05)), P.tail === 'tendril' ? 'accent' : 'body', 0.5 - Math.abs(u) * 0.1, { unit: 'skirt', big: true }));
  }
  if (P.tail === 'ribbon') parts.push(...pair(w, capsule(cx - rx * 0.6, cy + ry * 0.3, cx - rx * 1.05, cy + ry * 1.2 + Math.sin(phase * 6.28) * 2, rx * 0.1 + 0.5, rx * 0.05 + 0.5), 'accent', 0.2));
  parts.push(solid(ellipse(cx, cy, rx, ry), 'body', 1, { big: true, unit: 'skirt' }));
  parts.push(...headTop(w, P.ears, cx, cy - ry * 0.2, rx * 0.85, ry * 0.8, P, view));
  if (view === 'f') {
    face(parts, ctx, cx, cy + ry * 0.05, rx, ry * 0.85, P.element === 'ghost');
    if (P.mark === 'gem') parts.push(solid(ellipse(cx, cy - ry * 0.55, rx * 0.13 + 0.5, ry * 0.15 + 0.5), 'gem', 3, { group: 'head' }));
  } else {
    markings(parts, ctx, cx, cy, rx, ry, ['body']);
    if (P.mark === 'gem') parts.push(solid(ellipse(cx, cy - ry * 0.1, rx * 0.2 + 0.5, ry * 0.25), 'gem', 3));
  }
  return parts;
}

function planGolem(ctx) {
  const { w, h, P, view, b } = ctx;
  const cx = w / 2, ground = h - 0.2;
  const parts = [];
  const torsoRy = h * 0.25 * (1 - 0.02 * b), torsoRx = w * 0.3 * P.body;
  const torsoCy = ground - h * 0.2 - torsoRy + ctx.hb * 0.5;
  parts.push(...pair(w, capsule(cx - torsoRx * 0.45, torsoCy + torsoRy * 0.6, cx - torsoRx * 0.5, ground - h * 0.06, w * 0.08 + 0.5, w * 0.1 + 0.5), 'body', 0.5, { group: 'leg', ground: true }));
  parts.push(solid(ellipse(cx, torsoCy, torsoRx, torsoRy), 'body', 1, { big: true }));
  const headR = Math.min(w * 0.15 * P.head, h * 0.14);
  const headCy = torsoCy - torsoRy * 0.92 + ctx.hb * 0.5;
  parts.push(solid(ellipse(cx, headCy, headR * 1.1, headR), 'body', view === 'f' ? 3 : 0.8, { group: 'head', big: true }));
  parts.push(...headTop(w, P.ears, cx, headCy, headR * 1.1, headR, P, view));
  // huge shoulders and arms hanging to the ground
  const swing = b * h * 0.015;
  parts.push(...pair(w, ellipse(cx - torsoRx * 0.92, torsoCy - torsoRy * 0.5, torsoRx * 0.42, torsoRy * 0.4), 'accent', 2, { group: 'arm', big: true, unit: 'sh' }));
  parts.push(...pair(w, capsule(cx - torsoRx * 1.0, torsoCy - torsoRy * 0.3, cx - torsoRx * 1.12, torsoCy + torsoRy * 0.8 + swing, w * 0.07 + 0.5, w * 0.1 + 0.5), 'body', 1.8, { group: 'arm' }));
  parts.push(...pair(w, ellipse(cx - torsoRx * 1.12, torsoCy + torsoRy * 0.95 + swing, w * 0.11 + 0.5, h * 0.09 + 0.5), 'accent', 2.2, { group: 'arm' }));
  if (view === 'f') {
    face(parts, ctx, cx, headCy, headR * 1.1, headR, true);
    if (P.mark === 'gem') parts.push(solid(ellipse(cx, torsoCy, torsoRx * 0.22, torsoRy * 0.25), 'gem', 1.5));
    if (P.mark === 'belly') parts.push(paint(ellipse(cx, torsoCy + torsoRy * 0.15, torsoRx * 0.6, torsoRy * 0.65), 'belly', ['body']));
  }
  markings(parts, ctx, cx, torsoCy, torsoRx, torsoRy, ['body']);
  return parts;
}

function planPlant(ctx) {
  const { w, h, P, view, b, phase } = ctx;
  const cx = w / 2, ground = h - 0.2;
  const parts = [];
  const bodyRx = w * 0.3 * P.body, bodyRy = h * 0.22 * (1 - 0.03 * b);
  const bodyCy = ground - h * 0.06 - bodyRy + ctx.hb * 0.5;
  parts.push(...pair(w, capsule(cx - bodyRx * 0.5, bodyCy + bodyRy * 0.5, cx - bodyRx * 0.85, ground - 0.8, w * 0.05 + 0.4, w * 0.03 + 0.4), 'horn', 0.5, { group: 'leg' }));
  if (P.ears === 'cap') {
    parts.push(solid(ellipse(cx, bodyCy, bodyRx, bodyRy), 'belly', 1, { big: true }));
    const capCy = bodyCy - bodyRy * 0.9 + ctx.hb * 0.5;
    parts.push(solid(ellipse(cx, capCy, w * 0.47, h * 0.26), 'accent', 3, { group: 'cap', big: true }));
    parts.push(solid(ellipse(cx, capCy + h * 0.12, w * 0.42, h * 0.05), 'belly', 2.9, { group: 'cap' }));
    const spots = [[0, -0.6, 0.14], [-0.55, -0.2, 0.11], [0.55, -0.2, 0.11], [-0.28, 0.1, 0.07], [0.28, 0.1, 0.07]];
    for (const [u, v, r] of spots) parts.push(paint(ellipse(cx + u * w * 0.42, capCy + v * h * 0.22, w * r, w * r * 0.85), 'belly', ['cap']));
    if (view === 'f') face(parts, ctx, cx, bodyCy - bodyRy * 0.05, bodyRx * 0.9, bodyRy * 0.9);
    return parts;
  }
  parts.push(solid(ellipse(cx, bodyCy, bodyRx, bodyRy), 'body', 1, { big: true }));
  // crown of leaves or petals that sways
  const crownCy = bodyCy - bodyRy * 1.05 + ctx.hb * 0.5;
  const n = P.ears === 'petal' ? 6 : 5;
  const sway = (b - 0.5) * 0.12 + Math.sin(phase * 6.28) * 0.05;
  for (let k = 0; k < n; k++) {
    const a = Math.PI * (0.08 + 0.84 * (k / (n - 1))) + sway;
    const len = h * (P.ears === 'petal' ? 0.2 : 0.26);
    const ex = cx - Math.cos(a) * len * 1.2, ey = crownCy - Math.sin(a) * len;
    parts.push(solid(ellipse((cx + ex) / 2, (crownCy + ey) / 2, len * 0.62, len * 0.24, Math.atan2(ey - crownCy, ex - cx)), P.ears === 'petal' ? 'accent' : 'belly', 0.5 + (k % 2) * 0.05, { unit: 'crown' + (k % 2) }));
  }
  if (P.ears === 'petal') parts.push(solid(ellipse(cx, crownCy, w * 0.1, w * 0.1), 'flame', 0.8, { unit: 'crown1' }));
  parts.push(...pair(w, ellipse(cx - bodyRx * 0.95, bodyCy + bodyRy * 0.1, bodyRx * 0.35, bodyRy * 0.18, 0.5 + b * 0.15), 'belly', 2, { group: 'arm' }));
  if (view === 'f') face(parts, ctx, cx, bodyCy - bodyRy * 0.1, bodyRx * 0.9, bodyRy * 0.9);
  else markings(parts, ctx, cx, bodyCy, bodyRx, bodyRy, ['body']);
  return parts;
}

function planSpirit(ctx) {
  const { w, h, P, view, b, phase, frames } = ctx;
  const cx = w / 2;
  const float = Math.round(b * Math.max(1, h * 0.03));
  const rx = w * 0.42, ry = Math.min(h * 0.3, w * 0.55);
  const cy = h - ry - Math.max(1, h * 0.04) - 1 + float;
  const parts = [];
  const flick = frames === 2 ? b : (Math.sin(phase * Math.PI * 2) + 1) / 2;
  const tipX = cx + (flick - 0.5) * w * 0.25, tipY = Math.max(1, h * 0.04 + float);
  parts.push(solid(poly([[cx - rx * 0.95, cy - ry * 0.1], [cx - rx * 0.55, cy - ry * 1.2], [cx - rx * 0.3, cy - ry * 0.9], [tipX, tipY], [cx + rx * 0.35, cy - ry * 1.0], [cx + rx * 0.6, cy - ry * 1.35 + flick * 2], [cx + rx * 0.95, cy - ry * 0.1]]), 'accent', 0.5, { unit: 'sp', flat: 0.6 }));
  parts.push(solid(ellipse(cx, cy, rx, ry), 'body', 1, { big: true, unit: 'sp' }));
  parts.push(paint(ellipse(cx, cy + ry * 0.2, rx * 0.62, ry * 0.6), 'belly', ['body']));
  parts.push(...pair(w, ellipse(cx - rx * 1.0, cy + ry * 0.1 - b, Math.max(0.8, rx * 0.18), Math.max(1, ry * 0.22)), 'accent', 0.8));
  if (view === 'f') face(parts, ctx, cx, cy - ry * 0.05, rx, ry);
  return parts;
}

function planDragon(ctx) {
  const { w, h, P, view, b, phase, frames } = ctx;
  const cx = w / 2;
  const flap = frames > 2 ? Math.sin(phase * Math.PI * 2) : b * 2 - 1;
  const parts = planBiped({ ...ctx, P: { ...P, body: P.body * 0.85, head: P.head * 0.9 } });
  // bat-like wings behind the body
  const sy = h * 0.42 + ctx.hb * 0.5;
  const tipY = h * (0.08 + 0.06 * flap);
  const wing = poly([
    [cx - w * 0.1, sy],
    [cx - w * 0.46, tipY],
    [cx - w * 0.49, tipY + h * 0.3],
    [cx - w * 0.38, tipY + h * 0.24],
    [cx - w * 0.33, tipY + h * 0.36],
    [cx - w * 0.22, tipY + h * 0.3],
    [cx - w * 0.12, sy + h * 0.12],
  ]);
  wing.n = [-0.35, -0.2, 0.9];
  parts.push(...pair(w, wing, 'wing', view === 'f' ? -3 : 7, { group: 'wing', unit: 'wing' }));
  parts.push(...pair(w, capsule(cx - w * 0.1, sy, cx - w * 0.46, tipY, Math.max(0.7, w * 0.025)), 'body', view === 'f' ? -2.9 : 7.1, { group: 'wing', unit: 'wing' }));
  return parts;
}

const PLANS = {
  biped: planBiped, quad: planQuad, blob: planBlob, bird: planBird, serpent: planSerpent, insect: planInsect,
  floater: planFloater, golem: planGolem, plant: planPlant, spirit: planSpirit, dragon: planDragon,
};

function face(parts, ctx, hx, hy, hr, hv, fierce, beak) {
  const { P } = ctx;
  const er = Math.max(0.8, Math.min(hr, hv) * 0.26 * P.eye);
  const ex = hr * 0.42, ey = hy - hv * 0.02;
  const angry = fierce || P.fierce;
  // the foe looks down and to the left, toward the player's creature
  parts.push(eyeDecal(hx - ex, ey, er, -1, angry ? -1 : 0));
  parts.push(eyeDecal(hx + ex, ey, er, -1, angry ? 1 : 0));
  if (!beak && hv > 5) parts.push(mouthDecal(hx, hy + hv * 0.5, Math.max(0, hr * 0.16), P.fangs));
}

// Spots, stripes, plates and cracks painted over a body part.
function markings(parts, ctx, cx, cy, rx, ry, on) {
  const { P, w } = ctx;
  const rng = makeRng(P.seed + ':marks');
  switch (P.mark) {
    case 'spots':
      for (let k = 0; k < 3; k++) {
        const u = rng.range(0.25, 0.65), v = rng.range(-0.5, 0.4), r = rng.range(0.1, 0.17);
        parts.push(paint(ellipse(cx - u * rx, cy + v * ry, rx * r + 0.4, rx * r * 0.9 + 0.4), 'accent', on));
        parts.push(paint(ellipse(cx + u * rx, cy + v * ry, rx * r + 0.4, rx * r * 0.9 + 0.4), 'accent', on));
      }
      break;
    case 'stripes':
      for (let k = 0; k < 3; k++) {
        const v = -0.45 + k * 0.35;
        parts.push(paint(ellipse(cx - rx * 0.85, cy + v * ry, rx * 0.35, Math.max(0.55, ry * 0.07), 0.35), 'accent', on));
        parts.push(paint(ellipse(cx + rx * 0.85, cy + v * ry, rx * 0.35, Math.max(0.55, ry * 0.07), -0.35), 'accent', on));
      }
      break;
    case 'plates':
    case 'shell':
      for (let k = -1; k <= 1; k++) {
        parts.push(paint(ellipse(cx + k * rx * 0.5, cy - ry * 0.2, rx * 0.2, ry * 0.24), 'accent', on));
      }
      if (P.mark === 'shell') parts.push(paint(ellipse(cx, cy + ry * 0.35, rx * 0.3, ry * 0.22), 'accent', on));
      break;
    case 'cracks':
      for (let k = 0; k < 2; k++) {
        const u = rng.range(-0.5, 0.5), v = rng.range(-0.4, 0.3);
        parts.push(paint(capsule(cx + u * rx, cy + v * ry, cx + u * rx + rx * 0.25, cy + v * ry + ry * 0.3, 0.55), P.element === 'magma' ? 'flame' : 'dark', on, P.element === 'magma' ? 3 : 2));
      }
      break;
    case 'fleece':
      for (let k = 0; k < 5; k++) {
        const a = Math.PI * (k / 4);
        parts.push(paint(ellipse(cx - Math.cos(a) * rx * 0.55, cy - Math.sin(a) * ry * 0.45, rx * 0.25, ry * 0.28), 'belly', on));
      }
      break;
    case 'bubbles':
      for (let k = 0; k < 4; k++) parts.push(paint(ellipse(cx + rng.range(-0.6, 0.6) * rx, cy + rng.range(-0.5, 0.3) * ry, rx * 0.1 + 0.5, rx * 0.1 + 0.5), 'belly', on, 3));
      break;
    default:
      break;
  }
  void w;
}

// Per-creature proportions, the same for both views.
export function creatureParams(key, design) {
  const rng = makeRng('creature:' + key);
  return {
    ...design,
    seed: key,
    head: rng.range(0.9, 1.15),
    body: rng.range(0.88, 1.08),
    limb: rng.range(0.85, 1.2),
    leg: rng.range(0.14, 0.22),
    earSize: rng.range(0.3, 1),
    tailLen: rng.range(0.8, 1.2),
    eye: rng.range(0.9, 1.25),
    fangs: ['dark', 'dragon', 'ice', 'rock', 'magma'].includes(design.element) || rng() < 0.2,
    fierce: ['dark', 'dragon', 'magma'].includes(design.element),
  };
}

// One frame of one view. `view` is 'b' (back, the player's side) or 'f'.
export function drawCreatureFrame(key, design, view, w, h, frames, index) {
  const P = creatureParams(key, design);
  const phase = index / frames;
  const b = (1 - Math.cos(phase * Math.PI * 2)) / 2;
  const A = h < 40 ? 1 : 2;
  const hb = Math.round(b * A);
  const ctx = { w, h, P, view, b, hb, phase, frames };
  const parts = PLANS[design.plan](ctx);
  return render(w, h, parts, palette(design));
}
