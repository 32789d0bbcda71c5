// Effect sheets: one drawing per attack, frame by frame. Beams point right
// (from the attacker at the left edge to the defender at the right edge);
// sky effects stand on the ground line at the bottom; hits are centred.
// Each `_w` sheet is its beam mirrored frame by frame.
import { composeSheet, mirrorImage, enlarge } from './image.mjs';
import { Field, noise2, makeRng, clamp01, lerp, smooth, boltPath } from './fx.mjs';

// ---------- palettes: faint (translucent) to bright ----------
const A = (r, g, b, a = 255) => [r, g, b, a];
const FIRE = { ramp: [A(120, 20, 24, 120), A(190, 34, 22, 210), A(232, 76, 22), A(250, 146, 34), A(255, 214, 84), A(255, 250, 214)], stops: [0.1, 0.22, 0.36, 0.52, 0.7, 0.86] };
const WATER = { ramp: [A(24, 64, 170, 120), A(34, 98, 212, 215), A(56, 150, 236), A(120, 206, 250), A(196, 242, 255), A(255, 255, 255)], stops: [0.1, 0.22, 0.38, 0.55, 0.72, 0.88] };
const ELECTRIC = { ramp: [A(70, 70, 220, 110), A(96, 140, 255, 210), A(150, 210, 255), A(255, 242, 130), A(255, 255, 236)], stops: [0.1, 0.25, 0.45, 0.65, 0.82] };
const SPARK = { ramp: [A(170, 120, 0, 120), A(236, 184, 24, 220), A(255, 226, 64), A(255, 250, 176), A(255, 255, 255)], stops: [0.1, 0.25, 0.45, 0.65, 0.84] };
const SUN = { ramp: [A(214, 96, 0, 120), A(244, 154, 24, 215), A(255, 204, 52), A(255, 240, 146), A(255, 255, 240)], stops: [0.1, 0.24, 0.42, 0.62, 0.82] };
const HYPER = { ramp: [A(96, 24, 132, 120), A(156, 44, 196, 215), A(222, 84, 232), A(255, 164, 242), A(255, 242, 255)], stops: [0.1, 0.24, 0.42, 0.62, 0.82] };
const ICE = { ramp: [A(84, 146, 210, 120), A(124, 192, 242, 220), A(180, 230, 255), A(228, 248, 255), A(255, 255, 255)], stops: [0.1, 0.25, 0.45, 0.65, 0.85] };
const ROCK = { ramp: [A(58, 44, 36), A(98, 76, 60), A(138, 110, 84), A(180, 150, 116), A(214, 192, 156)], stops: [0.1, 0.3, 0.5, 0.7, 0.88], dither: 0.06 };
const DUST = { ramp: [A(120, 100, 82, 80), A(150, 130, 106, 150), A(184, 164, 134, 200)], stops: [0.12, 0.35, 0.6] };
const POISON = { ramp: [A(74, 20, 96, 120), A(124, 40, 156, 205), A(172, 72, 206), A(214, 132, 236), A(244, 204, 252)], stops: [0.1, 0.25, 0.45, 0.65, 0.84] };
const SLUDGE = { ramp: [A(60, 24, 70), A(104, 44, 118), A(150, 72, 160), A(194, 120, 206), A(236, 196, 244)], stops: [0.1, 0.3, 0.5, 0.72, 0.9], dither: 0.05 };
const SHADOW = { ramp: [A(22, 10, 34, 110), A(44, 16, 66, 180), A(74, 30, 106, 225), A(114, 52, 156), A(176, 104, 216)], stops: [0.1, 0.28, 0.46, 0.66, 0.85] };
const PINK = { ramp: [A(156, 44, 128, 110), A(222, 84, 176, 205), A(255, 146, 214), A(255, 206, 238), A(255, 255, 255)], stops: [0.1, 0.26, 0.46, 0.66, 0.85] };
const WIND = { ramp: [A(176, 222, 214, 90), A(204, 242, 232, 170), A(232, 255, 250, 230), A(255, 255, 255)], stops: [0.12, 0.35, 0.6, 0.85] };
const LEAF = { ramp: [A(40, 110, 50), A(76, 164, 70), A(140, 214, 96), A(214, 250, 170)], stops: [0.1, 0.35, 0.6, 0.85], dither: 0 };
const SLASH = { ramp: [A(196, 28, 44, 140), A(255, 70, 80, 225), A(255, 186, 186), A(255, 255, 255)], stops: [0.1, 0.3, 0.55, 0.8] };
const BLADE = { ramp: [A(60, 120, 220, 140), A(110, 180, 255, 225), A(200, 236, 255), A(255, 255, 255)], stops: [0.1, 0.3, 0.55, 0.8] };
const GOLD = { ramp: [A(206, 136, 20, 130), A(244, 194, 44, 225), A(255, 232, 104), A(255, 255, 226)], stops: [0.1, 0.3, 0.55, 0.8] };
const MAGMA = { ramp: [A(54, 16, 14), A(124, 30, 16), A(206, 68, 20), A(250, 148, 32), A(255, 228, 120)], stops: [0.08, 0.24, 0.42, 0.62, 0.82], dither: 0.06 };
const SMOKE = { ramp: [A(40, 34, 40, 90), A(72, 62, 68, 150), A(104, 94, 98, 200)], stops: [0.12, 0.4, 0.7] };
const CLOUD = { ramp: [A(40, 42, 64, 150), A(62, 66, 96, 220), A(96, 102, 136), A(140, 148, 180)], stops: [0.12, 0.3, 0.5, 0.75], dither: 0.06 };
const RED = { ramp: [A(120, 10, 20, 120), A(200, 20, 30, 210), A(255, 60, 40), A(255, 150, 60), A(255, 236, 170)], stops: [0.1, 0.25, 0.45, 0.65, 0.84] };
const DARK = { ramp: [A(10, 6, 16, 130), A(26, 12, 38, 210), A(50, 20, 70), A(90, 40, 120)], stops: [0.1, 0.3, 0.55, 0.8], dither: 0.05 };
const AURA = { ramp: [A(40, 90, 200, 110), A(70, 140, 250, 200), A(130, 200, 255), A(210, 240, 255), A(255, 255, 255)], stops: [0.1, 0.26, 0.46, 0.66, 0.85] };
const rainbow = [A(255, 64, 64), A(255, 152, 40), A(255, 232, 64), A(72, 220, 96), A(64, 160, 255), A(168, 96, 255)];

const L = (name, pal) => ({ name, ...pal });

// ---------- beams ----------

function beamProgress(i, n) {
  // The head reaches the far end at the impact (half the cycle); the beam
  // then holds and fades over the last frames.
  const reach = clamp01((i + 1) / Math.max(1, n / 2));
  const fade = i < n / 2 ? 1 : clamp01(1 - (i - n / 2 + 0.5) / (n / 2 + 0.5));
  return { reach, fade };
}

function flame(F, i, n) {
  const { w, h } = F;
  const noise = noise2('flame');
  const { reach, fade } = beamProgress(i, n);
  const head = reach * w;
  const cy = h / 2;
  F.all('f', (x, y) => {
    if (x > head + 6) return 0;
    const u = x / w;
    const r = h * (0.1 + 0.3 * u) * (0.75 + 0.25 * fade);
    const wob = (noise.fbm(x * 0.09 - i * 1.3, y * 0.12, 3) - 0.5) * r * 0.9;
    const d = Math.abs(y - cy - wob) / r;
    if (d > 1.25) return 0;
    const turb = noise.fbm(x * 0.11 - i * 1.7, y * 0.18 + i * 0.4, 3);
    let v = (1 - d * 0.8) * (0.45 + turb * 0.8);
    v *= smooth(head + 6, head - 10, x); // ragged head
    v *= 0.5 + 0.5 * smooth(0, 14, x);
    return v * (0.35 + 0.65 * fade);
  });
  if (reach >= 1 && fade > 0.3) F.glow('f', w - 4, cy, h * 0.45 * fade, 0.9, 1.2);
  return [L('f', FIRE)];
}

function water(F, i, n) {
  const { w, h } = F;
  const noise = noise2('water');
  const rng = makeRng('water' + i);
  const { reach, fade } = beamProgress(i, n);
  const head = reach * w;
  const cy = h / 2;
  F.all('w', (x, y) => {
    if (x > head + 4) return 0;
    const u = x / w;
    const r = h * (0.09 + 0.14 * u) * (0.6 + 0.4 * fade);
    const d = Math.abs(y - cy - Math.sin(x * 0.08 - i * 1.2) * h * 0.03) / r;
    if (d > 1) return 0;
    const streak = 0.5 + 0.5 * Math.sin(y * 1.7 + noise(x * 0.05 - i, y * 0.3) * 6);
    return (1 - d * 0.75) * (0.75 + 0.25 * streak) * (0.4 + 0.6 * fade) * smooth(head + 4, head - 6, x);
  });
  // droplets spun off the jet
  for (let k = 0; k < 16; k++) {
    const x = rng() * head, side = rng() < 0.5 ? -1 : 1;
    const y = cy + side * h * (0.12 + 0.28 * rng()) * (0.4 + x / w);
    F.disc('w', x, y, 1 + rng() * 1.6, 0.55 + rng() * 0.35);
  }
  if (reach >= 1) {
    const s = fade;
    for (let k = 0; k < 7; k++) {
      const a = -Math.PI / 2 + (k - 3) * 0.4;
      F.line('w', w - 3, cy, w - 3 - Math.cos(a) * h * 0.4 * s, cy + Math.sin(a) * h * 0.5 * s, 3, 0.8 * s, 1);
    }
  }
  return [L('w', WATER)];
}

function solar(F, i, n) {
  const { w, h } = F;
  const cy = h / 2;
  // thin, half, full, full with rays, fading
  const width = [0.08, 0.22, 0.4, 0.42, 0.2][i] * h;
  const reach = [0.45, 1, 1, 1, 1][i] * w;
  const bright = [0.8, 0.95, 1, 1, 0.6][i];
  F.all('s', (x, y) => {
    if (x > reach) return 0;
    const d = Math.abs(y - cy) / width;
    if (d > 1.4) return 0;
    const flicker = 0.06 * Math.sin(x * 0.5 + i * 2);
    return clamp01((1.15 - d * 0.8 + flicker) * bright) * smooth(reach, reach - 8, x);
  });
  if (i >= 2 && i <= 3) {
    for (let k = 0; k < 10; k++) {
      const x = ((k + 0.5) / 10) * w + (i === 3 ? 9 : 0);
      F.line('s', x, cy - width * 1.1, x - 6, cy - width * 1.7 - (k % 3) * 3, 2, 0.5);
      F.line('s', x, cy + width * 1.1, x - 6, cy + width * 1.7 + (k % 2) * 3, 2, 0.5);
    }
    F.glow('s', w - 4, cy, h * 0.55, 1, 1);
  }
  return [L('s', SUN)];
}

function hyper(F, i, n) {
  const { w, h } = F;
  const cy = h / 2;
  const { reach, fade } = beamProgress(i, n);
  const head = reach * w;
  const r = h * (0.16 + 0.1 * fade);
  F.all('h', (x, y) => {
    if (x > head) return 0;
    const d = Math.abs(y - cy) / r;
    return d > 1.3 ? 0 : clamp01(1.1 - d * 0.75) * (0.4 + 0.6 * fade);
  });
  // spiralling rings that travel along the beam
  for (let k = 0; k < 6; k++) {
    const x = ((k + (i % 2) * 0.5) / 6) * w + 8;
    if (x > head) continue;
    F.ellipse('h', x, cy, 4, r * 1.8 * (0.8 + 0.2 * fade), 0.55 * fade + 0.2);
    F.ellipse('h', x, cy, 2.2, r * 1.45 * (0.8 + 0.2 * fade), 0, 0);
  }
  F.glow('h', head - 4, cy, h * 0.5 * (0.6 + 0.4 * fade), 1, 1.3);
  return [L('h', HYPER)];
}

function prism(F, i, n) {
  const { w, h } = F;
  const cy = h / 2;
  const { reach, fade } = beamProgress(i, n);
  const head = reach * w;
  const band = h * 0.055 * (0.7 + 0.3 * fade);
  const layers = [];
  rainbow.forEach((c, k) => {
    const name = 'p' + k;
    const off = (k - 2.5) * band * 1.7;
    F.all(name, (x, y) => {
      if (x > head) return 0;
      const wav = Math.sin(x * 0.07 - i * 0.9 + k * 0.6) * band * 0.5;
      const d = Math.abs(y - cy - off - wav) / band;
      return d > 1 ? 0 : (1 - d * 0.4) * (0.45 + 0.55 * fade);
    });
    layers.push({ name, ramp: [A(c[0], c[1], c[2], 140), c, A(255, 255, 255)], stops: [0.15, 0.4, 0.97] });
  });
  F.all('core', (x, y) => (x > head ? 0 : Math.abs(y - cy) < band * 0.8 && (x + i * 7) % 24 < 16 ? 0.9 * fade : 0));
  for (let k = 0; k < 5; k++) F.star('core', ((k * 37 + i * 23) % 100) / 100 * head, cy + ((k * 13) % 5 - 2) * band * 2, 4 + (k % 2) * 2, fade);
  layers.push({ name: 'core', ramp: [A(255, 255, 255, 180), A(255, 255, 255)], stops: [0.2, 0.5] });
  return layers;
}

function bolt(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('bolt' + i);
  const cy = h / 2;
  const reach = clamp01((i + 1) / 3.5) * w;
  const fade = i < 4 ? 1 : 1 - (i - 3) / 4;
  const pts = boltPath(rng, 0, cy, reach, cy + (rng() - 0.5) * 4, Math.max(3, Math.round(reach / 14)), h * 0.3);
  F.polyline('g', pts, 5, 0.35 * fade);
  F.polyline('b', pts, 2, fade);
  if (i >= 2 && i <= 4) {
    const fork = boltPath(rng, pts[2][0], pts[2][1], pts[2][0] + 40, rng() < 0.5 ? 1 : h - 1, 4, 3);
    F.polyline('b', fork, 1, 0.7 * fade);
  }
  return [L('g', ELECTRIC), L('b', SPARK)];
}

// ---------- sky ----------

function thunder(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('thunder' + Math.min(i, 6));
  const noise = noise2('thunder-cloud');
  const cx = w / 2, ground = h - 2;
  const cloud = [0.7, 1, 1, 1, 1, 0.9, 0.7, 0.45, 0.2][i];
  F.all('c', (x, y) => {
    const d = Math.hypot((x - cx) / (w * 0.5), (y - h * 0.07) / (h * 0.11));
    return clamp01((1.15 - d) * 1.4 * (0.55 + noise.fbm(x * 0.08 + i * 0.3, y * 0.12, 3))) * cloud;
  });
  const strike = [0, 0.35, 1, 1, 1, 0.85, 0.6, 0, 0][i];
  if (i === 0 || i >= 7) {
    for (let k = 0; k < 4; k++) F.disc('b', cx + (rng() - 0.5) * w * 0.6, ground - rng() * 6, 1, 0.7 * (i === 0 ? 0.6 : 1));
  }
  if (strike > 0) {
    const bottom = i === 1 ? h * 0.45 : ground;
    const main = boltPath(rng, cx + (rng() - 0.5) * 8, h * 0.12, cx, bottom, 10, w * 0.09);
    F.polyline('g', main, i === 2 ? 12 : 9, 0.45 * strike);
    F.polyline('b', main, i >= 2 && i <= 4 ? 4 : 2, strike);
    for (let k = 0; k < 3; k++) {
      const from = main[2 + k * 2];
      const side = k % 2 ? 1 : -1;
      const br = boltPath(rng, from[0], from[1], from[0] + side * w * (0.15 + rng() * 0.15), from[1] + h * 0.16, 4, 4);
      F.polyline('b', br, 1.5, 0.8 * strike);
    }
    if (i >= 2) {
      F.glow('g', cx, ground, w * 0.35 * strike, 0.9, 1.2);
      F.ellipse('b', cx, ground - 1, w * 0.16 * strike, 3, strike);
      for (let k = 0; k < 8; k++) {
        const a = Math.PI + (k / 7) * Math.PI;
        F.line('b', cx, ground - 2, cx + Math.cos(a) * w * 0.2 * strike, ground - 2 + Math.sin(a) * h * 0.08 * strike, 1.5, 0.8 * strike);
      }
    }
  }
  return [L('c', CLOUD), L('g', ELECTRIC), L('b', SPARK)];
}

function discharge(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('discharge' + i);
  const cx = w / 2, ground = h - 2;
  const top = [0.75, 0.45, 0.1, 0.02, 0.02, 0.02, 0.1, 0.4, 0.7][i] * h;
  const power = [0.5, 0.8, 1, 1, 1, 0.9, 0.7, 0.45, 0.25][i];
  F.all('g', (x, y) => (y < top ? 0 : clamp01(1 - Math.abs(x - cx) / (w * (0.2 + 0.25 * smooth(top, h, y)))) * 0.5 * power * smooth(top, top + h * 0.25, y)));
  for (let k = 0; k < 3; k++) {
    const path = boltPath(rng, cx + (rng() - 0.5) * w * 0.5, ground, cx + (rng() - 0.5) * w * 0.6, top, 12, w * 0.22);
    F.polyline('b', path, k === 0 ? 2.2 : 1.2, power);
  }
  F.ellipse('b', cx, ground, w * 0.42 * power, 2.2, power);
  for (let k = 0; k < 5; k++) F.disc('b', cx + (rng() - 0.5) * w * 0.9, ground - rng() * h * 0.2, 0.9, power);
  return [L('g', SPARK), L('b', { ...SPARK, stops: [0.1, 0.2, 0.35, 0.5, 0.7] })];
}

function overheat(F, i, n) {
  const { w, h } = F;
  const noise = noise2('overheat');
  const cx = w / 2, ground = h - 1;
  const height = [0.25, 0.5, 0.75, 0.95, 1, 1, 0.95, 0.8, 0.55][i] * h;
  const fade = [1, 1, 1, 1, 1, 0.9, 0.75, 0.55, 0.35][i];
  F.all('f', (x, y) => {
    const up = (ground - y) / height;
    if (up < 0 || up > 1.15) return 0;
    const halfW = w * (0.42 - 0.22 * up) * (0.9 + 0.2 * noise(y * 0.1 - i, i));
    const d = Math.abs(x - cx - (noise(y * 0.06 + i * 0.8, 3) - 0.5) * w * 0.2) / halfW;
    if (d > 1.2) return 0;
    const turb = noise.fbm(x * 0.12, y * 0.09 + i * 1.4, 3);
    return clamp01((1.05 - d * 0.8) * (0.5 + turb) * (1.1 - up * 0.6)) * fade;
  });
  F.ellipse('f', cx, ground - 1, w * 0.45, 3, 0.8 * fade);
  for (let k = 0; k < 6; k++) {
    const y = ground - ((k * 0.17 + i * 0.11) % 1) * height * 1.1;
    F.disc('f', cx + Math.sin(k * 2.1 + i) * w * 0.35, y, 1.2, 0.75 * fade);
  }
  return [L('f', FIRE)];
}

function waterfall(F, i, n) {
  const { w, h } = F;
  const noise = noise2('waterfall');
  const cx = w / 2, ground = h - 2;
  const bottom = [0.35, 0.75, 1, 1, 1, 1, 1][i] * ground;
  const fade = [1, 1, 1, 1, 0.85, 0.6, 0.35][i];
  F.all('w', (x, y) => {
    // the falling head is rounded and frothy, the column wavers as it falls
    const froth = (noise(x * 0.35, i * 3.1) - 0.5) * 6;
    const head = bottom - Math.pow(Math.abs(x - cx) / (w * 0.36), 2) * 5 + froth;
    if (y > head) return 0;
    const halfW = w * (0.24 + 0.1 * (y / h)) * (0.92 + 0.16 * noise(y * 0.12 - i * 2, 5.5));
    const d = Math.abs(x - cx) / halfW;
    if (d > 1) return 0;
    const streak = noise(x * 0.45, y * 0.05 - i * 1.6);
    const foam = smooth(head - 7, head - 1, y) * 0.5;
    return clamp01((0.95 - d * 0.5) * (0.55 + streak * 0.6) + foam) * fade;
  });
  if (bottom >= ground) {
    const s = [0, 0, 0.7, 1, 1, 0.8, 0.5][i];
    F.ellipse('w', cx, ground - 2, w * 0.46 * s, 4, 0.7 * s);
    const rng = makeRng('waterfall-splash' + i);
    for (let k = 0; k < 12; k++) {
      const a = Math.PI + ((k + 0.5) / 12) * Math.PI;
      const r = w * (0.22 + 0.25 * rng()) * s;
      F.disc('w', cx + Math.cos(a) * r, ground - 3 + Math.sin(a) * r * 0.7, 1 + rng() * 1.2, 0.95 * s);
    }
  }
  return [L('w', WATER)];
}

// ---------- hits ----------

function outrage(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('outrage');
  const noise = noise2('outrage');
  const cx = w / 2, cy = h / 2;
  const t = i / (n - 1);
  const R = w * 0.46 * smooth(0, 0.45, t + 0.1);
  const fade = 1 - smooth(0.55, 1, t);
  // jagged star of rage
  const spikes = 12;
  F.all('r', (x, y) => {
    const a = Math.atan2(y - cy, x - cx);
    const d = Math.hypot(x - cx, y - cy);
    const k = ((a / (Math.PI * 2)) * spikes + spikes) % 1;
    const spike = 0.55 + 0.45 * Math.abs(k - 0.5) * 2;
    const edge = R * (1.05 - spike * 0.45) * (0.9 + 0.2 * noise(a * 3, i));
    if (d > edge) return 0;
    return clamp01((1 - d / edge) * 1.5 + 0.2) * fade;
  });
  F.glow('r', cx, cy, R * 0.6, fade, 1);
  // smoke ring and embers
  F.ring('s', cx, cy, R * 1.02, w * 0.1 * (0.3 + t), 0.8 * (1 - t * 0.6), 3);
  for (let k = 0; k < 18; k++) {
    const a = rng() * Math.PI * 2, sp = 0.5 + rng() * 0.6;
    const r = R * sp * 1.35;
    F.disc('r', cx + Math.cos(a) * r, cy + Math.sin(a) * r, 1.2 + rng() * 1.2, 0.9 * fade);
  }
  return [L('s', SMOKE), L('r', RED)];
}

function avalanche(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('avalanche');
  const t = i / (n - 1);
  const ground = h - 3;
  const out = 1 - smooth(0.8, 1, t);
  for (let k = 0; k < 9; k++) {
    const x0 = w * (0.12 + 0.76 * rng());
    const size = w * (0.045 + 0.05 * rng());
    const start = rng() * 0.45;
    const fall = (t - start) / 0.4;
    const seed = rng();
    if (fall < 0) continue;
    let y = lerp(-size, ground - size * 0.8, Math.min(1, fall * fall));
    if (fall > 1) y = ground - size * 0.8 - Math.max(0, Math.sin((fall - 1) * 6) * size * 0.5 * Math.exp(-(fall - 1) * 3));
    const x = x0 + (fall > 1 ? (seed - 0.5) * size * (fall - 1) : 0);
    const rot = fall * 2 + seed * 6;
    const pts = [];
    for (let q = 0; q < 7; q++) {
      const a = rot + (q / 7) * Math.PI * 2;
      const rr = size * (0.75 + 0.25 * Math.sin(q * 2.3 + seed * 9));
      pts.push([x + Math.cos(a) * rr, y + Math.sin(a) * rr]);
    }
    // shaded boulder: lit from the top left
    F.poly('rk', pts, 0.35 * out + 0.05);
    F.each('rk', x - size, y - size, x + size, y + size, (px, py) => {
      const inside = Math.hypot(px - x, py - y) < size * 0.8;
      if (!inside) return 0;
      const lit = clamp01(0.6 - ((px - x) + (py - y)) / (size * 2.2));
      return (0.35 + lit * 0.6) * out + 0.05;
    });
    if (fall > 0.95 && fall < 1.8) F.glow('d', x, ground, size * 2.2 * (fall - 0.8), 0.8 * (1.8 - fall), 1);
  }
  F.glow('d', w / 2, ground, w * 0.5 * smooth(0.2, 0.7, t), 0.75 * out, 1.5);
  return [L('d', DUST), L('rk', ROCK)];
}

function aura(F, i, n) {
  const { w, h } = F;
  const cx = w / 2, cy = h / 2;
  const t = i / (n - 1);
  for (let k = 0; k < 3; k++) {
    const tt = t - k * 0.18;
    if (tt < 0) continue;
    const r = w * 0.46 * smooth(0, 0.8, tt);
    F.ring('a', cx, cy, r, 3 + 4 * (1 - tt), clamp01(1.1 - tt * 1.05), 1.5);
  }
  F.glow('a', cx, cy, w * 0.3 * (1 - t * 0.5), 0.8 * (1 - t), 1.2);
  for (let k = 0; k < 8; k++) {
    const a = (k / 8) * Math.PI * 2 + t * 2;
    const r = w * 0.36 * smooth(0, 0.7, t);
    F.star('a', cx + Math.cos(a) * r, cy + Math.sin(a) * r, 5, 1 - t);
  }
  return [L('a', AURA)];
}

function squall(F, i, n) {
  const { w, h } = F;
  const cx = w / 2, cy = h / 2;
  const t = i / (n - 1);
  const fade = 1 - smooth(0.7, 1, t);
  // wind spiral
  for (let k = 0; k < 3; k++) {
    const base = k * (Math.PI * 2 / 3) + t * 5;
    const pts = [];
    for (let q = 0; q <= 18; q++) {
      const a = base + q * 0.28;
      const r = w * (0.08 + 0.022 * q) * (0.7 + 0.3 * smooth(0, 0.4, t));
      pts.push([cx + Math.cos(a) * r, cy + Math.sin(a) * r * 0.8]);
    }
    F.polyline('wd', pts, 3, 0.9 * fade);
  }
  // slanted rain
  const rng = makeRng('squall');
  for (let k = 0; k < 26; k++) {
    const x = rng() * w, y0 = rng() * h;
    const y = (y0 + t * h * 0.9) % h;
    F.line('rn', x, y, x - 4, y + 9, 1.3, 0.85 * fade);
  }
  return [L('rn', WATER), L('wd', WIND)];
}

function focus(F, i, n) {
  const { w, h } = F;
  const cx = w / 2, cy = h / 2;
  // speed lines close in, then the blow lands in a star burst
  if (i < 4) {
    const k = (i + 1) / 4;
    for (let q = 0; q < 14; q++) {
      const a = (q / 14) * Math.PI * 2 + (q % 2) * 0.1;
      const r0 = w * (0.5 - 0.3 * k), r1 = r0 + w * 0.12;
      F.line('y', cx + Math.cos(a) * r0, cy + Math.sin(a) * r0, cx + Math.cos(a) * r1, cy + Math.sin(a) * r1, 2.2, 0.8);
    }
    F.glow('y', cx, cy, w * 0.15 * k, 0.7 * k, 1);
  } else {
    const t = (i - 4) / (n - 5);
    const R = w * (0.25 + 0.25 * smooth(0, 0.5, t));
    const fade = 1 - smooth(0.4, 1, t);
    F.all('y', (x, y) => {
      const a = Math.atan2(y - cy, x - cx);
      const d = Math.hypot(x - cx, y - cy);
      const spike = Math.pow(Math.abs(Math.cos(a * 4)), 6) * 0.55 + Math.pow(Math.abs(Math.cos(a * 4 + Math.PI / 4)), 8) * 0.25;
      const edge = R * (0.45 + spike);
      return d > edge ? 0 : clamp01((1 - d / edge) * 1.6) * fade;
    });
    F.ring('y', cx, cy, R * 1.1, 3, 0.8 * fade);
    // the fist at the heart of the burst
    if (t < 0.6) {
      const s = w * 0.12;
      F.ellipse('fist', cx, cy, s * 1.15, s * 0.95, 0.7);
      for (let q = 0; q < 4; q++) F.line('fist', cx - s * 0.75 + q * s * 0.5, cy - s * 0.95, cx - s * 0.75 + q * s * 0.5, cy - s * 0.35, 1, 0.35);
    }
  }
  return [L('y', GOLD), L('fist', { ramp: [A(120, 50, 30), A(230, 140, 90)], stops: [0.2, 0.5], dither: 0 })];
}

function quake(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('quake');
  const t = i / (n - 1);
  const cx = w / 2, ground = h * 0.7;
  const open = smooth(0, 0.4, t), out = 1 - smooth(0.75, 1, t);
  // cracks running out from the centre along the ground
  for (let k = 0; k < 5; k++) {
    const side = k % 2 ? 1 : -1;
    const len = w * (0.25 + 0.2 * rng()) * open;
    const path = boltPath(rng, cx, ground, cx + side * len, ground + (rng() - 0.5) * h * 0.25, 5, 3);
    F.polyline('c', path, 3 * open + 0.5, 0.95 * out);
  }
  F.ellipse('c', cx, ground, w * 0.14 * open, 4 * open, 0.95 * out);
  // rocks thrown up
  for (let k = 0; k < 9; k++) {
    const vx = (rng() - 0.5) * w * 0.7, vy = h * (0.45 + 0.4 * rng());
    const tt = t * 1.4 - rng() * 0.3;
    if (tt <= 0 || tt > 1) continue;
    const x = cx + vx * tt, y = ground - vy * tt + vy * tt * tt;
    const s = 3 + rng() * 4;
    F.ellipse('rk', x, y, s, s * 0.8, 0.45, tt * 3);
    F.ellipse('rk', x - s * 0.25, y - s * 0.25, s * 0.55, s * 0.45, 0.75, tt * 3);
  }
  F.glow('d', cx, ground, w * 0.5 * smooth(0.1, 0.6, t), 0.8 * out, 1.3);
  return [L('d', DUST), L('c', { ramp: [A(40, 26, 20), A(70, 46, 32)], stops: [0.2, 0.7], dither: 0 }), L('rk', ROCK)];
}

function magma(F, i, n) {
  const { w, h } = F;
  const noise = noise2('magma');
  const t = i / (n - 1);
  const cx = w / 2, base = h * 0.78;
  const swell = smooth(0, 0.35, t), out = 1 - smooth(0.8, 1, t);
  F.all('m', (x, y) => {
    const rx = w * 0.42 * swell + 1, ry = h * 0.14 * swell + 1;
    const d = Math.hypot((x - cx) / rx, (y - base) / ry);
    if (d > 1) return 0;
    return clamp01(0.3 + noise.fbm(x * 0.12 + i * 0.2, y * 0.2, 3) * 0.9 - d * 0.25) * out;
  });
  // bubbles swell and burst into arcing globs
  const rng = makeRng('magma');
  for (let k = 0; k < 7; k++) {
    const x0 = cx + (rng() - 0.5) * w * 0.6, t0 = 0.25 + rng() * 0.45;
    const tt = (t - t0) / 0.3;
    const vx = (rng() - 0.5) * w * 0.5, vy = h * (0.5 + rng() * 0.3);
    if (tt < -0.4 || tt > 1) continue;
    if (tt < 0) F.disc('m', x0, base - 2, 3 + (tt + 0.4) * 8, 0.85 * out);
    else F.disc('m', x0 + vx * tt, base - vy * tt + vy * tt * tt, 2.5 - tt, 0.95 * out);
  }
  return [L('m', MAGMA)];
}

function lava(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('lava');
  const t = i / (n - 1);
  const cx = w / 2, cy = h * 0.62;
  const out = 1 - smooth(0.75, 1, t);
  F.glow('m', cx, cy, w * 0.22 * smooth(0, 0.3, t) + 1, 0.7 * out, 1.5);
  for (let k = 0; k < 14; k++) {
    const a = -Math.PI / 2 + (rng() - 0.5) * 2.4;
    const sp = w * (0.3 + rng() * 0.35);
    const tt = t * 1.25;
    if (tt > 1.05) continue;
    const x = cx + Math.cos(a) * sp * tt, y = cy + Math.sin(a) * sp * tt + h * 0.55 * tt * tt;
    const r = (3 + rng() * 4) * (1 - tt * 0.4);
    F.disc('m', x, y, r, 0.95 * out);
    F.line('m', x, y, x - Math.cos(a) * 5, y - Math.sin(a) * 5 - h * 0.05 * tt, r * 1.2, 0.6 * out, 0.5);
  }
  return [L('m', MAGMA)];
}

function eruption(F, i, n) {
  const { w, h } = F;
  const noise = noise2('eruption');
  const cx = w / 2, ground = h - 2;
  const t = i / (n - 1);
  // the cone
  F.poly('rk', [[cx - w * 0.45, ground], [cx - w * 0.12, ground - h * 0.3], [cx + w * 0.12, ground - h * 0.3], [cx + w * 0.45, ground]], 0.35);
  F.each('rk', cx - w * 0.45, ground - h * 0.3, cx, ground, (x, y) => (y > ground - h * 0.3 + Math.abs(x - cx) * 0.0 && x < cx - 2 && (x + y * 0.4) % 9 < 2 ? 0.5 : 0));
  // the column of fire and lava
  const top = ground - h * 0.3 - h * 0.62 * [0.2, 0.7, 1, 1, 0.8, 0.5][i];
  const fade = [1, 1, 1, 0.9, 0.7, 0.45][i];
  F.all('f', (x, y) => {
    if (y < top || y > ground - h * 0.28) return 0;
    const spread = w * (0.08 + 0.25 * ((ground - h * 0.3 - y) / (h * 0.7)));
    const d = Math.abs(x - cx) / spread;
    return d > 1 ? 0 : clamp01((1 - d * 0.7) * (0.5 + noise.fbm(x * 0.15, y * 0.1 + i, 2) * 0.8)) * fade;
  });
  const rng = makeRng('eruption-rocks');
  for (let k = 0; k < 6; k++) {
    const a = -Math.PI / 2 + (rng() - 0.5) * 1.6, sp = h * (0.5 + rng() * 0.3);
    const x = cx + Math.cos(a) * sp * t, y = ground - h * 0.32 + Math.sin(a) * sp * t + h * 0.4 * t * t;
    F.disc('m', x, y, 2, 0.9);
  }
  return [L('f', FIRE), L('rk', ROCK), L('m', MAGMA)];
}

function frost(F, i, n) {
  const { w, h } = F;
  const cx = w / 2, cy = h / 2;
  const t = i / (n - 1);
  const grow = smooth(0, 0.55, t);
  const shatter = smooth(0.65, 1, t);
  if (shatter < 0.05) {
    // a six-armed crystal with side branches
    for (let k = 0; k < 6; k++) {
      const a = (k / 6) * Math.PI * 2 + Math.PI / 6;
      const R = w * 0.42 * grow;
      const ex = cx + Math.cos(a) * R, ey = cy + Math.sin(a) * R;
      F.line('i', cx, cy, ex, ey, 3, 0.9);
      for (let b = 1; b <= 2; b++) {
        const bx = cx + Math.cos(a) * R * b * 0.33, by = cy + Math.sin(a) * R * b * 0.33;
        for (const s of [-1, 1]) F.line('i', bx, by, bx + Math.cos(a + s * 0.8) * R * 0.25, by + Math.sin(a + s * 0.8) * R * 0.25, 2, 0.8);
      }
    }
    F.glow('i', cx, cy, w * 0.35 * grow, 0.7, 1.2);
  } else {
    const rng = makeRng('frost');
    for (let k = 0; k < 16; k++) {
      const a = rng() * Math.PI * 2, r = w * (0.1 + 0.4 * shatter * (0.6 + rng() * 0.6));
      const x = cx + Math.cos(a) * r, y = cy + Math.sin(a) * r;
      const s = 3 + rng() * 3;
      F.poly('i', [[x, y - s], [x + s * 0.5, y], [x, y + s * 0.6], [x - s * 0.5, y]], 0.95 * (1 - shatter * 0.6));
    }
    F.glow('i', cx, cy, w * 0.45 * (1 - shatter * 0.5), 0.5 * (1 - shatter), 1);
  }
  return [L('i', ICE)];
}

function shards(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('shards');
  const cx = w / 2, cy = h / 2;
  const t = i / (n - 1);
  for (let k = 0; k < 10; k++) {
    const a = (k / 10) * Math.PI * 2 + rng() * 0.3;
    const delay = rng() * 0.3;
    const tt = clamp01((t - delay) / 0.45);
    if (tt <= 0) continue;
    if (tt < 1) {
      const r = w * 0.55 * (1 - tt) + 4;
      const x = cx + Math.cos(a) * r, y = cy + Math.sin(a) * r;
      const len = 9, wd = 2.5;
      const dx = -Math.cos(a), dy = -Math.sin(a);
      F.poly('i', [[x + dx * len, y + dy * len], [x - dy * wd, y + dx * wd], [x - dx * len * 0.4, y - dy * len * 0.4], [x + dy * wd, y - dx * wd]], 0.95);
    } else {
      const s = clamp01((t - delay - 0.45) / 0.3);
      F.star('i', cx + Math.cos(a) * (4 + s * 12), cy + Math.sin(a) * (4 + s * 12), 5 * (1 - s) + 1, 1 - s);
    }
  }
  return [L('i', ICE)];
}

function slashArc(F, name, cx, cy, r, a0, a1, width, v, progress) {
  const steps = 24;
  const end = a0 + (a1 - a0) * progress;
  for (let q = 0; q < steps; q++) {
    const u = q / steps, a = a0 + (end - a0) * u, b = a0 + (end - a0) * (u + 1 / steps);
    const wd = width * Math.sin(Math.PI * (0.15 + 0.85 * u)) + 0.6;
    F.line(name, cx + Math.cos(a) * r, cy + Math.sin(a) * r, cx + Math.cos(b) * r, cy + Math.sin(b) * r, wd, v * (0.5 + 0.5 * u));
  }
}

function rake(F, i, n) {
  const { w, h } = F;
  const t = i / (n - 1);
  for (let k = 0; k < 3; k++) {
    const start = k * 0.12;
    const p = clamp01((t - start) / 0.3);
    if (p <= 0) continue;
    const fade = 1 - smooth(0.6, 1, t);
    const x0 = w * (0.22 + k * 0.2), y0 = h * 0.12, x1 = w * (0.02 + k * 0.2) + w * 0.2, y1 = h * 0.88;
    const ex = lerp(x0 + w * 0.2, x1 - w * 0.05, p), ey = lerp(y0, y1, p);
    F.line('s', x0 + w * 0.2, y0, ex, ey, 2, 0.5 * fade, 6);
    F.line('c', x0 + w * 0.2, y0, ex, ey, 0.8, fade, 3);
  }
  return [L('s', SLASH), L('c', { ramp: [A(255, 255, 255)], stops: [0.3] })];
}

function assurance(F, i, n) {
  const { w, h } = F;
  const cx = w / 2, cy = h / 2;
  const R = w * [0.18, 0.38, 0.48, 0.5, 0.42][i];
  const fade = [1, 1, 1, 0.7, 0.4][i];
  F.all('d', (x, y) => {
    const a = Math.atan2(y - cy, x - cx), d = Math.hypot(x - cx, y - cy);
    const spike = Math.pow(Math.abs(Math.cos(a * 3 + 0.3)), 4) * 0.6 + Math.pow(Math.abs(Math.cos(a * 5)), 8) * 0.3;
    const edge = R * (0.4 + spike);
    return d > edge ? 0 : clamp01(0.35 + (1 - d / edge)) * fade;
  });
  F.glow('r', cx, cy, R * 0.45, fade, 1.4);
  F.ring('r', cx, cy, R * 0.95, 2, 0.7 * fade);
  return [L('d', DARK), L('r', RED)];
}

function cleave(F, i, n) {
  const { w, h } = F;
  const t = i / (n - 1);
  const p = smooth(0, 0.5, t), fade = 1 - smooth(0.5, 1, t);
  slashArc(F, 'b', -w * 0.6, h * 0.5, w * 1.15, -0.75, 0.75, 7, fade, p);
  slashArc(F, 'c', -w * 0.6, h * 0.5, w * 1.15, -0.75, 0.75, 2.5, fade, p);
  return [L('b', BLADE), L('c', { ramp: [A(255, 255, 255)], stops: [0.3] })];
}

function ripple(F, i, n) {
  const { w, h } = F;
  const cx = w / 2, cy = h * 0.55;
  const t = i / (n - 1);
  for (let k = 0; k < 4; k++) {
    const tt = t * 1.3 - k * 0.16;
    if (tt <= 0 || tt > 1) continue;
    const r = w * 0.48 * tt;
    F.each('w', cx - r - 3, cy - r, cx + r + 3, cy + r, (x, y) => {
      const d = Math.abs(Math.hypot((x - cx) / r, (y - cy) / (r * 0.55)) - 1) * r;
      return d < 1.6 ? (1 - tt) * 1.1 : 0;
    });
  }
  F.glow('w', cx, cy, w * 0.18 * (1 - t), 0.9 * (1 - t), 1);
  return [L('w', WATER)];
}

function shroud(F, i, n) {
  const { w, h } = F;
  const noise = noise2('shroud');
  const cx = w / 2, cy = h / 2;
  const t = i / (n - 1);
  const close = smooth(0, 0.5, t), fade = 1 - smooth(0.7, 1, t);
  F.all('s', (x, y) => {
    const a = Math.atan2(y - cy, x - cx), d = Math.hypot(x - cx, y - cy) / (w * 0.5);
    const swirl = noise.fbm(a * 2 + d * 3 - t * 4, d * 2 + i * 0.2, 3);
    const ringD = Math.abs(d - (1 - close * 0.55));
    return clamp01((0.9 - ringD * 2.2) * (0.4 + swirl * 1.1)) * fade;
  });
  // two eyes glint inside the veil
  if (t > 0.3 && t < 0.85) {
    F.ellipse('e', cx - 8, cy - 4, 3, 1.6, 1);
    F.ellipse('e', cx + 8, cy - 4, 3, 1.6, 1);
  }
  return [L('s', SHADOW), L('e', { ramp: [A(255, 60, 80), A(255, 200, 200)], stops: [0.3, 0.95], dither: 0 })];
}

function gleam(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('gleam');
  const t = i / (n - 1);
  for (let k = 0; k < 14; k++) {
    const x = w * (0.12 + 0.76 * rng()), y = h * (0.12 + 0.76 * rng());
    const born = rng() * 0.7, life = 0.25;
    const tt = (t - born) / life;
    if (tt < 0 || tt > 1) continue;
    const s = Math.sin(Math.PI * tt);
    F.star('g', x, y, 3 + 9 * s * (0.6 + 0.4 * rng()), s);
  }
  F.glow('g', w / 2, h / 2, w * 0.35 * Math.sin(Math.PI * t), 0.4, 1.5);
  return [L('g', GOLD)];
}

function dream(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('dream');
  const t = i / (n - 1);
  const fade = 1 - smooth(0.8, 1, t);
  for (let k = 0; k < 12; k++) {
    const x0 = w * (0.15 + 0.7 * rng()), speed = 0.5 + rng() * 0.5, phase = rng();
    const y = h * (1.05 - ((t * speed + phase) % 1) * 1.1);
    const x = x0 + Math.sin(t * 8 + k) * 6;
    const r = 2.5 + rng() * 4;
    if (k % 3 === 0) F.star('p', x, y, r + 2, 0.95 * fade);
    else {
      F.ring('p', x, y, r, 1.6, 0.85 * fade);
      F.put('p', x - r * 0.4, y - r * 0.4, fade);
    }
  }
  F.glow('p', w / 2, h / 2, w * 0.4, 0.35 * fade * Math.sin(Math.PI * Math.min(1, t * 2)), 1.5);
  return [L('p', PINK)];
}

function toxin(F, i, n) {
  const { w, h } = F;
  const noise = noise2('toxin');
  const rng = makeRng('toxin');
  const t = i / (n - 1);
  const grow = smooth(0, 0.4, t), fade = 1 - smooth(0.75, 1, t);
  F.all('g', (x, y) => {
    const d = Math.hypot((x - w / 2) / (w * 0.48 * grow + 1), (y - h * 0.55) / (h * 0.42 * grow + 1));
    return clamp01((1 - d) * 1.3 * (0.45 + noise.fbm(x * 0.08 - t * 3, y * 0.1 + t * 2, 3) * 0.9)) * fade;
  });
  for (let k = 0; k < 9; k++) {
    const x = w * (0.2 + 0.6 * rng()), sp = 0.6 + rng() * 0.6, ph = rng();
    const y = h * (0.95 - ((t * sp + ph) % 1) * 0.9);
    F.ring('b', x, y, 2 + rng() * 2.5, 1.3, 0.95 * fade);
  }
  return [L('g', POISON), L('b', { ...POISON, stops: [0.2, 0.35, 0.5, 0.7, 0.9] })];
}

function barb(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('barb');
  const cx = w / 2, cy = h / 2;
  const t = i / (n - 1);
  for (let k = 0; k < 7; k++) {
    const a = Math.PI + (rng() - 0.5) * 1.2;
    const delay = rng() * 0.25;
    const tt = clamp01((t - delay) / 0.5);
    if (tt <= 0) continue;
    const r = w * 0.45 * (1 - tt) + 3;
    const x = cx + Math.cos(a) * r + (rng() - 0.5) * w * 0.2, y = cy + Math.sin(a) * r + (rng() - 0.5) * h * 0.5;
    const dx = -Math.cos(a), dy = -Math.sin(a);
    F.line('p', x - dx * 14, y - dy * 14, x, y, 2.2, tt < 1 ? 0.9 : 0.9 * (1.5 - t * 1.2), 0.6);
    F.poly('p', [[x + dx * 5, y + dy * 5], [x - dy * 3, y + dx * 3], [x + dy * 3, y - dx * 3]], 1);
  }
  if (t > 0.5) F.glow('p', cx, cy, w * 0.25 * (t - 0.3), 0.7 * (1.2 - t), 1);
  return [L('p', POISON)];
}

function gunk(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('gunk');
  const cx = w / 2, cy = h * 0.55;
  const t = i / (n - 1);
  const splat = smooth(0, 0.3, t), fade = 1 - smooth(0.7, 1, t);
  F.all('g', (x, y) => {
    const a = Math.atan2(y - cy, x - cx);
    const edge = w * 0.42 * splat * (0.75 + 0.25 * Math.sin(a * 5 + 1) + 0.1 * Math.sin(a * 9));
    const d = Math.hypot(x - cx, (y - cy) * 1.2);
    return d > edge ? 0 : clamp01(0.45 + (1 - d / (edge + 1)) * 0.6 - ((x - cx) + (y - cy)) / (w * 0.8)) * fade + 0.05;
  });
  for (let k = 0; k < 8; k++) {
    const a = (k / 8) * Math.PI * 2 + rng() * 0.4;
    const r = w * (0.3 + 0.2 * splat) * splat;
    F.disc('g', cx + Math.cos(a) * r, cy + Math.sin(a) * r * 0.85 + t * 6, 1.5 + rng() * 2, 0.7 * fade);
  }
  return [L('g', SLUDGE)];
}

function breeze(F, i, n) {
  const { w, h } = F;
  const rng = makeRng('breeze');
  const t = i / (n - 1);
  const fade = 1 - smooth(0.7, 1, t);
  for (let k = 0; k < 5; k++) {
    const y0 = h * (0.2 + 0.15 * k), phase = rng() * 2;
    const pts = [];
    const head = clamp01(t * 1.6 - k * 0.08);
    for (let q = 0; q <= 20; q++) {
      const u = (q / 20) * head;
      let x = w * (0.05 + 0.9 * u), y = y0 + Math.sin(u * 6 + phase) * h * 0.05;
      if (u > 0.7 && k % 2 === 0) {
        const a = (u - 0.7) * 14;
        x = w * 0.68 + Math.sin(a) * w * 0.1;
        y = y0 - h * 0.05 - (1 - Math.cos(a)) * h * 0.05;
      }
      pts.push([x, y]);
    }
    if (pts.length > 1) F.polyline('wd', pts.slice(Math.floor(pts.length * t * 0.5)), 2.2, 0.9 * fade);
  }
  for (let k = 0; k < 6; k++) {
    const x = w * ((rng() * 0.4 + t * 0.9) % 1), y = h * (0.2 + 0.6 * rng()) + Math.sin(t * 9 + k) * 4;
    F.ellipse('lf', x, y, 3.5, 1.7, fade, t * 4 + k);
  }
  return [L('wd', WIND), L('lf', LEAF)];
}

function aerial(F, i, n) {
  const { w, h } = F;
  const t = i / (n - 1);
  for (let k = 0; k < 2; k++) {
    const p = clamp01((t - k * 0.2) / 0.5);
    if (p <= 0) continue;
    const fade = 1 - smooth(0.55 + k * 0.1, 1, t);
    const cx = w * (0.15 + k * 0.25), cy = h * (0.85 - k * 0.15);
    slashArc(F, 'b', cx, cy, w * 0.62, -1.55, -0.1, 6, fade, p);
    slashArc(F, 'c', cx, cy, w * 0.62, -1.55, -0.1, 2, fade, p);
  }
  return [L('b', WIND), L('c', { ramp: [A(255, 255, 255)], stops: [0.3] })];
}

function rend(F, i, n) {
  const { w, h } = F;
  const t = i / (n - 1);
  const fade = 1 - smooth(0.6, 1, t);
  const p1 = clamp01(t / 0.3), p2 = clamp01((t - 0.2) / 0.3);
  const cut = (x0, y0, x1, y1, p) => {
    if (p <= 0) return;
    const ex = lerp(x0, x1, p), ey = lerp(y0, y1, p);
    F.line('s', x0, y0, ex, ey, 2, fade, 9);
    F.line('c', x0, y0, ex, ey, 0.8, fade, 3.5);
  };
  cut(w * 0.15, h * 0.12, w * 0.85, h * 0.88, p1);
  cut(w * 0.85, h * 0.12, w * 0.15, h * 0.88, p2);
  if (p2 >= 1) F.glow('s', w / 2, h / 2, w * 0.22 * fade, fade, 1.2);
  return [L('s', SLASH), L('c', { ramp: [A(255, 255, 255)], stops: [0.3] })];
}

function orb(F) {
  const { w, h } = F;
  F.glow('o', w / 2, h / 2, w * 0.5, 1, 0.8);
  F.disc('o', w / 2, h / 2, w * 0.28, 0.75);
  F.disc('o', w / 2 - 2, h / 2 - 2, 1.6, 1);
  return [L('o', HYPER)];
}

function orbHit(F, i, n) {
  const { w, h } = F;
  const cx = w / 2, cy = h / 2;
  const t = i / (n - 1);
  F.ring('o', cx, cy, (w * 0.45) * smooth(0, 0.7, t) + 1, 2.2, 1 - t * 0.8);
  F.glow('o', cx, cy, w * 0.35 * (1 - t), 1 - t, 1);
  for (let k = 0; k < 6; k++) {
    const a = (k / 6) * Math.PI * 2 + 0.3;
    const r = w * 0.42 * smooth(0, 0.8, t);
    F.put('o', cx + Math.cos(a) * r, cy + Math.sin(a) * r, 1 - t * 0.5);
  }
  return [L('o', HYPER)];
}

const DRAW = {
  flame, water, solar, hyper, prism, bolt, thunder, discharge, overheat, waterfall, outrage, avalanche, aura, squall,
  focus, quake, rift: quake, magma, lava, eruption, frost, shards, rake, assurance, cleave, ripple, shroud, gleam, dream,
  toxin, barb, gunk, breeze, aerial, rend, orb, orb_hit: orbHit,
};

// Big sheets are drawn on a coarser grid and enlarged, so that one effect
// pixel is about as big on the stage as one creature pixel.
function grid(row) {
  return Math.max(1, Math.round(Math.max(row.w, row.h) / 100));
}

export function drawEffect(key, row) {
  const mirrored = key.endsWith('_w');
  const base = mirrored ? key.slice(0, -2) : key;
  const draw = DRAW[base];
  if (!draw) throw new Error(`no drawing for effect ${key}`);
  const g = grid(row);
  const frames = [];
  for (let i = 0; i < row.frames; i++) {
    const F = new Field(Math.ceil(row.w / g), Math.ceil(row.h / g));
    const layers = draw(F, i, row.frames);
    let img = F.toImage(layers);
    if (g > 1) img = enlarge(img, g, row.w, row.h);
    frames.push(mirrored ? mirrorImage(img) : img);
  }
  return composeSheet(frames, row.cols);
}
