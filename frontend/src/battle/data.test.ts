import { battleData, moves, roster, sprites, type MoveKind } from "./data";
import { battleImages } from "./images";

const creatureKeys = Object.keys(roster);
const creatureRows = Object.keys(sprites).filter((k) => k.startsWith("creature"));
const effectRows = Object.keys(sprites).filter((k) => !k.startsWith("creature"));
const pad = (n: number) => String(n).padStart(2, "0");

describe("sprites", () => {
  it("has the creature sheets in roster order, back before front, then the effect sheets", () => {
    expect(Object.keys(sprites)).toHaveLength(185);
    expect(creatureRows).toEqual(creatureKeys.flatMap((k) => [`${k}_b`, `${k}_f`]));
    expect(Object.keys(sprites).slice(0, 142)).toEqual(creatureRows);
    expect(effectRows).toHaveLength(43);
  });

  it.each([
    ["creature01_b", 64, 62, 2, 2, 600],
    ["creature01_f", 60, 67, 2, 2, 600],
    ["creature02_b", 54, 51, 3, 3, 900],
    ["creature02_f", 50, 49, 3, 3, 900],
    ["creature04_b", 21, 24, 2, 2, 500],
    ["creature04_f", 15, 39, 2, 2, 500],
    ["creature07_b", 52, 96, 2, 2, 600],
    ["creature07_f", 50, 71, 2, 2, 600],
    ["creature13_b", 48, 42, 8, 8, 2400],
    ["creature13_f", 42, 44, 8, 8, 2400],
    ["creature25_b", 106, 72, 4, 4, 1200],
    ["creature25_f", 107, 75, 4, 4, 1200],
    ["creature65_b", 69, 77, 4, 4, 1200],
    ["creature65_f", 77, 84, 4, 4, 1200],
    ["orb_hit", 29, 31, 7, 7, 700],
  ])("%s is %i x %i, %i frames, %i to a row, %i ms", (key, w, h, frames, cols, ms) => {
    expect(sprites[key]).toEqual({ w, h, frames, cols, ms });
  });

  it("gives every creature one row of frames, 300 ms a frame (250 for creature04), equal in both views", () => {
    for (const k of creatureKeys) {
      const b = sprites[`${k}_b`], f = sprites[`${k}_f`];
      for (const row of [b, f]) {
        expect(row.cols).toBe(row.frames);
        expect(row.ms).toBe((k === "creature04" ? 250 : 300) * row.frames);
      }
      expect([f.frames, f.cols, f.ms]).toEqual([b.frames, b.cols, b.ms]);
    }
  });

  it("mixes 47 creatures of 2 frames, 3 of 3, 19 of 4 and 2 of 8", () => {
    const count = new Map<number, number>();
    for (const k of creatureKeys) count.set(sprites[`${k}_b`].frames, (count.get(sprites[`${k}_b`].frames) ?? 0) + 1);
    expect(Object.fromEntries(count)).toEqual({ 2: 47, 3: 3, 4: 19, 8: 2 });
  });

  it("keeps creature frames within 15..107 x 24..96, each extreme held by the named sheet alone", () => {
    const rows = creatureRows.map((k) => ({ k, ...sprites[k] }));
    const only = (pred: (r: (typeof rows)[number]) => boolean) => rows.filter(pred).map((r) => r.k);
    expect(Math.min(...rows.map((r) => r.w))).toBe(15);
    expect(Math.max(...rows.map((r) => r.w))).toBe(107);
    expect(Math.min(...rows.map((r) => r.h))).toBe(24);
    expect(Math.max(...rows.map((r) => r.h))).toBe(96);
    expect(only((r) => r.w === 15)).toEqual(["creature04_f"]);
    expect(only((r) => r.w === 107)).toEqual(["creature25_f"]);
    expect(only((r) => r.h === 24)).toEqual(["creature04_b"]);
    expect(only((r) => r.h === 96)).toEqual(["creature07_b"]);
    const fronts = rows.filter((r) => r.k.endsWith("_f"));
    expect(fronts.filter((r) => r.h >= 84).map((r) => r.k)).toEqual(["creature65_f"]);
    const area = (r: (typeof rows)[number]) => r.w * r.h * r.frames;
    const smallest = rows.reduce((a, b) => (area(b) < area(a) ? b : a));
    expect(smallest.k).toBe("creature04_b");
    expect(rows.filter((r) => area(r) === area(smallest))).toHaveLength(1);
  });

  it("steps every effect sheet at 100 ms a frame, except the single-frame orb", () => {
    for (const k of effectRows) expect(sprites[k].ms).toBe(k === "orb" ? 400 : 100 * sprites[k].frames);
  });
});

describe("moves", () => {
  // key, kind, size, shake, flash, w, h, frames, cols, ms
  const table: [string, MoveKind, number, number, number, number, number, number, number, number][] = [
    ["flame", "beam", 1, 0, 0, 143, 81, 12, 12, 1200],
    ["water", "beam", 1, 0, 0, 151, 80, 12, 12, 1200],
    ["solar", "beam", 1.1, 1, 0, 187, 67, 5, 5, 500],
    ["hyper", "beam", 1.1, 1, 0, 188, 83, 7, 7, 700],
    ["prism", "beam", 1.1, 1, 0, 188, 83, 7, 7, 700],
    ["bolt", "beam", 2.2, 0, 1, 192, 16, 7, 7, 700],
    ["thunder", "sky", 2.8, 2, 1, 267, 288, 9, 7, 900],
    ["discharge", "sky", 2.2, 1, 1, 57, 192, 9, 9, 900],
    ["overheat", "sky", 2.2, 1, 0, 85, 121, 9, 9, 900],
    ["waterfall", "sky", 2.3, 1, 0, 88, 157, 7, 7, 700],
    ["outrage", "hit", 2.6, 2, 0, 319, 320, 11, 6, 1100],
    ["avalanche", "hit", 2.5, 2, 0, 303, 201, 22, 6, 2200],
    ["aura", "hit", 1.9, 1, 0, 214, 214, 9, 9, 900],
    ["squall", "hit", 2.1, 1, 0, 250, 277, 6, 6, 600],
    ["focus", "hit", 1.7, 1, 0, 181, 185, 10, 10, 1000],
    ["quake", "hit", 2.4, 2, 0, 96, 96, 12, 12, 1200],
    ["rift", "hit", 2.2, 2, 0, 96, 96, 12, 12, 1200],
    ["magma", "hit", 2.1, 1, 0, 96, 96, 20, 20, 2000],
    ["lava", "hit", 2, 1, 0, 96, 96, 15, 15, 1500],
    ["eruption", "hit", 2, 1, 0, 91, 95, 6, 6, 600],
    ["frost", "hit", 2.1, 1, 0, 96, 96, 12, 12, 1200],
    ["shards", "hit", 1.8, 1, 0, 80, 79, 12, 12, 1200],
    ["rake", "hit", 1.7, 0, 0, 91, 81, 11, 11, 1100],
    ["assurance", "hit", 2.2, 1, 0, 265, 256, 5, 5, 500],
    ["cleave", "hit", 1.6, 0, 0, 58, 96, 8, 8, 800],
    ["ripple", "hit", 1.9, 1, 0, 96, 64, 10, 10, 1000],
    ["shroud", "hit", 1.8, 0, 0, 90, 96, 10, 10, 1000],
    ["gleam", "hit", 2, 0, 0, 96, 96, 25, 21, 2500],
    ["dream", "hit", 1.6, 0, 0, 93, 80, 30, 22, 3000],
    ["toxin", "hit", 1.6, 0, 0, 96, 70, 23, 21, 2300],
    ["barb", "hit", 1.6, 0, 0, 259, 190, 6, 6, 600],
    ["gunk", "hit", 1.6, 1, 0, 64, 53, 12, 12, 1200],
    ["breeze", "hit", 1.6, 0, 0, 160, 180, 6, 6, 600],
    ["aerial", "hit", 1.6, 0, 0, 93, 96, 7, 7, 700],
    ["rend", "hit", 1.7, 0, 0, 160, 142, 7, 7, 700],
    ["orb", "ball", 1.6, 0, 0, 20, 19, 1, 1, 400],
  ];

  it("holds the 36 attacks in order with their effects and sheets", () => {
    expect(Object.keys(moves)).toEqual(table.map((r) => r[0]));
    for (const [key, kind, size, shake, flash, w, h, frames, cols, ms] of table) {
      expect({ key, ...moves[key], name: undefined }).toEqual({ key, kind, size, shake, flash, name: undefined });
      expect({ key, ...sprites[key] }).toEqual({ key, w, h, frames, cols, ms });
      if (kind === "beam") expect(sprites[`${key}_w`]).toEqual(sprites[key]);
    }
  });

  it("names each attack in capitals, one or two words", () => {
    for (const m of Object.values(moves)) expect(m.name).toMatch(/^[A-Z]+( [A-Z]+)?$/);
  });

  it("has exactly the extra sheets of the six beams and the ball", () => {
    const extras = effectRows.filter((k) => !(k in moves)).sort();
    const beams = table.filter((r) => r[1] === "beam").map((r) => `${r[0]}_w`);
    expect(extras).toEqual([...beams, "orb_hit"].sort());
  });
});

describe("roster", () => {
  it("holds creature01 to creature71 in order, named in capitals", () => {
    expect(creatureKeys).toEqual(Array.from({ length: 71 }, (_, i) => `creature${pad(i + 1)}`));
    for (const c of Object.values(roster)) expect(c.name).toMatch(/^[A-Z]+( [A-Z]+)?$/);
  });

  it.each([
    ["creature01", ["flame", "overheat", "rake"]],
    ["creature02", ["water", "waterfall", "avalanche"]],
    ["creature04", ["thunder", "bolt", "discharge"]],
    ["creature06", ["orb", "shroud", "dream"]],
    ["creature13", ["dream", "prism", "aura"]],
    ["creature65", ["eruption", "rift", "quake"]],
  ])("gives %s the attacks %j", (key, list) => {
    expect(roster[key].moves).toEqual(list);
  });

  it("gives every creature three different known attacks; orb to exactly two, barb to none", () => {
    for (const c of Object.values(roster)) {
      expect(new Set(c.moves).size).toBe(3);
      for (const m of c.moves) expect(moves).toHaveProperty(m);
    }
    const users = (m: string) => creatureKeys.filter((k) => roster[k].moves.includes(m));
    expect(users("orb")).toHaveLength(2);
    expect(users("orb")).toContain("creature06");
    expect(users("barb")).toEqual([]);
  });
});

describe("the invariants the stage relies on", () => {
  it("maps exactly the sprite keys to pictures", () => {
    expect(Object.keys(battleImages).sort()).toEqual(Object.keys(sprites).sort());
    for (const url of Object.values(battleImages)) expect(url).toBeTruthy();
  });

  it("has both views of every creature, and every sheet that an attack needs", () => {
    for (const k of creatureKeys) {
      for (const key of [`${k}_b`, `${k}_f`]) {
        expect(battleData.sprites).toHaveProperty(key);
        expect(battleImages).toHaveProperty(key);
      }
    }
    for (const [key, m] of Object.entries(moves)) {
      const needed = [key, ...(m.kind === "beam" ? [`${key}_w`] : []), ...(m.kind === "ball" ? [`${key}_hit`] : [])];
      for (const k of needed) {
        expect(sprites).toHaveProperty(k);
        expect(battleImages).toHaveProperty(k);
      }
    }
    expect(creatureKeys.length).toBeGreaterThanOrEqual(14);
  });
});
