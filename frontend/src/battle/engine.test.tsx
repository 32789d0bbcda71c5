import { render } from "@testing-library/react";
import { BattleStage } from "./BattleStage";
import { roster, sprites } from "./data";
import {
  BattleEngine,
  foeSlot,
  pickRandom,
  playerSlot,
  RECENT_PICKS,
  startBattleStage,
  type RandomSource,
  type Sprite,
} from "./engine";
import { PageRest } from "../rest";

// A repeatable random source: the queued values first, then a seeded
// sequence (or a constant).
function randomSource(queue: number[], rest: number | "seeded" = 0): RandomSource {
  let seed = 12345;
  return () => {
    if (queue.length) return queue.shift()!;
    if (rest !== "seeded") return rest;
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x80000000;
  };
}

// The same in place of Math.random, for the component that takes no source.
function feedRandom(queue: number[], rest: number | "seeded" = 0) {
  return vi.spyOn(Math, "random").mockImplementation(randomSource(queue, rest));
}

let stage: HTMLDivElement;

beforeEach(() => {
  vi.useFakeTimers();
  stage = document.createElement("div");
  stage.className = "bt-stage";
  document.body.append(stage);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

const q = (sel: string) => [...stage.querySelectorAll<HTMLElement>(sel)];
const mons = () => q(".bt-mon");
const callout = () => q(".bt-callout")[0];
const effects = () => q(".bt-spr").filter((el) => el.style.zIndex === "8");
const px = (el: HTMLElement, prop: "left" | "top" | "width" | "height") => parseFloat(el.style[prop]);
const bg = (el: HTMLElement) => el.style.backgroundImage;

describe("placing creatures", () => {
  it.each([
    // key, slot, width, height, left, top
    ["creature01_b", playerSlot, 192, 186, 204, 346],
    ["creature07_b", playerSlot, 113.75, 210, 300 - 113.75 / 2, 532 - 210],
    ["creature01_f", foeSlot, 120, 134, 845, 194.08],
    ["creature65_f", foeSlot, (77 * 160) / 84, 160, 905 - (77 * 160) / 84 / 2, 328.08 - 160],
  ] as const)("shows %s at its scale, standing on the feet line", (key, slot, w, h, left, top) => {
    const engine = new BattleEngine(stage);
    const s = engine.placeCreature(key, slot);
    expect(s.el).toHaveClass("bt-spr", "bt-mon");
    expect(px(s.el, "width")).toBeCloseTo(w, 6);
    expect(px(s.el, "height")).toBeCloseTo(h, 6);
    expect(px(s.el, "left")).toBeCloseTo(left, 6);
    expect(px(s.el, "top")).toBeCloseTo(top, 6);
    expect(s.el.style.zIndex).toBe(String(slot.z));
    expect(s.el.style.transformOrigin).toBe("50% 100%");
    engine.stop();
  });

  it("puts the centres of the two example creatures at (300, 439) and (905, 261.08)", () => {
    const engine = new BattleEngine(stage);
    const me = engine.placeCreature("creature01_b", playerSlot);
    const foe = engine.placeCreature("creature01_f", foeSlot);
    expect(engine.spriteCenter(me)).toEqual({ x: 300, y: 439 });
    expect(engine.spriteCenter(foe).x).toBe(905);
    expect(engine.spriteCenter(foe).y).toBeCloseTo(261.08, 6);
    engine.stop();
  });

  it("builds the two platforms and the flash layer before the first battle", () => {
    const stop = startBattleStage(stage);
    const [me, foe] = q(".bt-plat");
    expect([px(me, "left"), px(me, "top"), px(me, "width"), px(me, "height")]).toEqual([80, 470, 440, 100]);
    expect([px(foe, "left"), px(foe, "top"), px(foe, "width"), px(foe, "height")]).toEqual([725, 276, 360, 84]);
    expect(stage.children[2]).toHaveClass("bt-flash");
    stop();
  });
});

describe("sprites", () => {
  it("steps the sheet's frames on its own timer, wrapping rows", () => {
    const engine = new BattleEngine(stage);
    const s = engine.makeSprite("thunder", 1, false); // 9 frames, 7 to a row, 100 ms each
    expect(s.el.style.backgroundSize).toBe(`${267 * 7}px ${288 * 2}px`);
    expect(s.el.style.backgroundPosition).toBe("0px 0px");
    vi.advanceTimersByTime(800);
    expect(s.el.style.backgroundPosition).toBe("-267px -288px"); // frame 8: column 1, row 1
    vi.advanceTimersByTime(100);
    expect(s.el.style.backgroundPosition).toBe("0px 0px");
    engine.stop();
  });

  it("lets a one-shot sprite live one cycle and then remove itself", () => {
    const engine = new BattleEngine(stage);
    const s = engine.makeSprite("solar", 2, true); // 5 frames, 500 ms
    vi.advanceTimersByTime(499);
    expect(s.el.isConnected).toBe(true);
    expect(s.el.style.backgroundPosition).toBe(`${-4 * 187 * 2}px 0px`);
    vi.advanceTimersByTime(1);
    expect(s.el.isConnected).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("steps creature04 every 250 ms and other creatures every 300 ms", () => {
    const engine = new BattleEngine(stage);
    const fast = engine.placeCreature("creature04_b", playerSlot);
    const slow = engine.placeCreature("creature01_f", foeSlot);
    vi.advanceTimersByTime(250);
    expect(fast.el.style.backgroundPosition).not.toBe("0px 0px");
    expect(slow.el.style.backgroundPosition).toBe("0px 0px");
    vi.advanceTimersByTime(50);
    expect(slow.el.style.backgroundPosition).not.toBe("0px 0px");
    engine.stop();
  });
});

describe("attacks", () => {
  function pair(engine: BattleEngine) {
    return { me: engine.placeCreature("creature01_b", playerSlot), foe: engine.placeCreature("creature01_f", foeSlot) };
  }

  it.each([
    [true, "flame.png", 106.92],
    [false, "flame_w.png", 87.48],
  ])("spans a beam from centre to centre (from the player: %s)", (fromPlayer, sheet, height) => {
    const engine = new BattleEngine(stage);
    const { me, foe } = pair(engine);
    engine.performAttack(fromPlayer ? me : foe, fromPlayer ? foe : me, "flame", fromPlayer, () => {});
    vi.advanceTimersByTime(259);
    expect(effects()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    const [beam] = effects();
    expect(bg(beam)).toContain(sheet);
    expect(px(beam, "width")).toBeCloseTo(630.62, 2);
    expect(px(beam, "height")).toBeCloseTo(height, 2);
    const angle = parseFloat(beam.style.transform.replace("rotate(", ""));
    expect(angle).toBeCloseTo(-16.39, 2);
    // centred on the midpoint of the two centres
    expect(px(beam, "left") + px(beam, "width") / 2).toBeCloseTo((300 + 905) / 2, 6);
    expect(px(beam, "top") + px(beam, "height") / 2).toBeCloseTo((439 + 261.08) / 2, 6);
    expect(beam.style.backgroundSize).toBe(`${px(beam, "width") * 12}px ${px(beam, "height")}px`);
    engine.stop();
  });

  it("stands a sky effect on the defender and centres a hit on it, sized from the defender's height", () => {
    const engine = new BattleEngine(stage);
    const { me, foe } = pair(engine);
    engine.performAttack(me, foe, "thunder", true, () => {});
    vi.advanceTimersByTime(260);
    const [sky] = effects();
    const h = 134 * 2.8; // largest side of the thunder sheet is its height
    expect(px(sky, "height")).toBeCloseTo(h, 6);
    expect(px(sky, "left") + px(sky, "width") / 2).toBeCloseTo(905, 6);
    expect(px(sky, "top")).toBeCloseTo(328.08 - 0.96 * h, 6);
    engine.stop();

    const engine2 = new BattleEngine(stage);
    const p = pair(engine2);
    engine2.performAttack(p.foe, p.me, "rake", false, () => {});
    vi.advanceTimersByTime(260);
    const [hit] = effects();
    expect(px(hit, "width")).toBeCloseTo(186 * 1.7, 6); // rake is wider than high
    expect(px(hit, "left") + px(hit, "width") / 2).toBeCloseTo(300, 6);
    expect(px(hit, "top") + px(hit, "height") / 2).toBeCloseTo(439, 6);
    engine2.stop();
  });

  it("flies the ball to the defender, then bursts it there", () => {
    const engine = new BattleEngine(stage);
    const { me, foe } = pair(engine);
    const onImpact = vi.fn();
    engine.performAttack(me, foe, "orb", true, onImpact);
    vi.advanceTimersByTime(260);
    const [ball] = effects();
    expect(px(ball, "width")).toBeCloseTo(64, 6);
    expect(px(ball, "left") + 32).toBeCloseTo(300, 6);
    expect(ball.style.transition).toContain("left 0.5s ease-in");
    vi.advanceTimersByTime(30);
    expect(px(ball, "left") + 32).toBeCloseTo(905, 6);
    expect(ball.style.transform).toBe("scale(1.6)");
    vi.advanceTimersByTime(500);
    expect(ball.isConnected).toBe(false);
    const [burst] = effects();
    expect(bg(burst)).toContain("orb_hit");
    expect(px(burst, "height")).toBeCloseTo(134 * 1.6, 6);
    vi.advanceTimersByTime(99);
    expect(onImpact).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onImpact).toHaveBeenCalledTimes(1);
    engine.stop();
  });

  it("flashes at 0.6 of the impact delay and shakes hard at the impact", () => {
    const engine = new BattleEngine(stage);
    engine.buildFixedParts();
    const { me, foe } = pair(engine);
    const flash = q(".bt-flash")[0];
    engine.performAttack(me, foe, "thunder", true, () => {}); // D = 405
    vi.advanceTimersByTime(260 + 243 - 1);
    expect(flash).not.toHaveClass("bt-on");
    vi.advanceTimersByTime(1);
    expect(flash).toHaveClass("bt-on");
    vi.advanceTimersByTime(405 - 243 - 1);
    expect(stage).not.toHaveClass("bt-shake-big");
    expect(foe.el).not.toHaveClass("bt-hit");
    vi.advanceTimersByTime(1);
    expect(stage).toHaveClass("bt-shake-big");
    expect(foe.el).toHaveClass("bt-hit");
    engine.stop();
  });

  it("restarts the hit on every impact and the shake of every shaking impact", () => {
    const engine = new BattleEngine(stage);
    const { me, foe } = pair(engine);
    const observer = new MutationObserver(() => {});
    observer.observe(stage, { attributes: true, attributeOldValue: true, subtree: true, attributeFilter: ["class"] });
    for (const [attacker, defender, key, fromPlayer] of [
      [me, foe, "quake", true],
      [me, foe, "aura", true],
      [foe, me, "rake", false],
      [me, foe, "quake", true],
    ] as [Sprite, Sprite, string, boolean][]) {
      engine.performAttack(attacker, defender, key, fromPlayer, () => {});
      vi.advanceTimersByTime(3000);
    }
    const records = observer.takeRecords();
    observer.disconnect();
    // How often `cls` went from absent to present on `el`: the class list
    // after one change is the old value of the next change, or the last one.
    const starts = (el: Element, cls: string) => {
      const mine = records.filter((r) => r.target === el);
      const after = [...mine.slice(1).map((r) => r.oldValue ?? ""), el.className];
      return mine.filter((r, i) => !(r.oldValue ?? "").split(" ").includes(cls) && after[i].split(" ").includes(cls)).length;
    };
    expect(starts(foe.el, "bt-hit")).toBe(3);
    expect(starts(me.el, "bt-hit")).toBe(1);
    expect(starts(stage, "bt-shake-big")).toBe(2);
    expect(starts(stage, "bt-shake")).toBe(1);
    expect(starts(me.el, "bt-lunge-up")).toBe(3);
    expect(starts(foe.el, "bt-lunge-down")).toBe(1);
    // classes stay after their animation; the latest restart is the only one left
    expect(foe.el.className).toBe("bt-spr bt-mon bt-hit");
    expect(stage.className).toBe("bt-stage bt-shake-big");
    engine.stop();
  });
});

describe("callouts", () => {
  // jsdom lays nothing out: boxes come from the inline position, a callout
  // being 100 x 24 and centred on its left, drawn 10 lower by its animation.
  function fakeLayout(panels: Map<Element, DOMRect>) {
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const el = this as HTMLElement;
      if (panels.has(el)) return panels.get(el)!;
      if (el.classList.contains("bt-callout")) return new DOMRect(parseFloat(el.style.left) - 50, parseFloat(el.style.top) + 10, 100, 24);
      return new DOMRect(0, 0, 1200, 800);
    });
  }

  function panel([x, y, w, h]: number[]) {
    const el = document.createElement("div");
    el.className = "ar-box";
    document.body.append(el);
    return [el, new DOMRect(x, y, w, h)] as const;
  }

  // The foe's callout: centred on 905, 100 wide, measured top 170.08.
  it.each([
    ["no panel", [], 170.08],
    ["a panel over the callout", [[760, 60, 420, 120]], 192],
    ["a panel ending within 6 px left of it", [[700, 60, 150, 180]], 252],
    ["a panel ending further left", [[700, 60, 148, 180]], 170.08],
    ["a panel wholly below it", [[760, 200, 420, 120]], 170.08],
    ["a panel already above its top", [[760, 20, 420, 100]], 170.08],
    ["two panels, the second lower", [[760, 60, 420, 120], [880, 100, 200, 150]], 262],
  ] as [string, number[][], number][])("rests with %s in the way", (_, rects, top) => {
    const panels = rects.map(panel);
    fakeLayout(new Map(panels));
    const engine = new BattleEngine(stage);
    const foe = engine.placeCreature("creature01_f", foeSlot); // box top 194.08
    engine.showCallout("FIRE JET", foe);
    const c = callout();
    expect(c.textContent).toBe("FIRE JET!");
    expect(px(c, "left")).toBe(905);
    expect(px(c, "top")).toBeCloseTo(top, 6);
    vi.advanceTimersByTime(1699);
    expect(c.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(c.isConnected).toBe(false);
    engine.stop();
  });
});

describe("battles", () => {
  it("runs one battle on the timeline, from both entries to the next battle", () => {
    // creature01 (fire jet) against creature02 (tide jet), the player first,
    // every hit 28: the foe faints after the player's fourth hit.
    let elapsed = 0;
    const to = (t: number) => {
      vi.advanceTimersByTime(t - elapsed);
      elapsed = t;
    };
    const engine = new BattleEngine(stage, randomSource([0, 0, 0]));
    engine.buildFixedParts();
    engine.startBattle();
    const battle = engine.battle!;
    expect([battle.meKey, battle.foeKey]).toEqual(["creature01", "creature02"]);
    const [foe, me] = mons();
    expect(bg(foe)).toContain("creature02_f");
    expect(bg(me)).toContain("creature01_b");
    expect([foe.style.opacity, me.style.opacity]).toEqual(["0", "0"]);

    to(299);
    expect(q(".bt-ring")).toHaveLength(0);
    to(300);
    expect(foe.style.opacity).toBe("1");
    expect(foe).toHaveClass("bt-enter");
    const [ring] = q(".bt-ring");
    expect(px(ring, "width")).toBeCloseTo(0.9 * 100, 6); // creature02_f is 50 x 49, shown at 2
    expect(px(ring, "left") + 45).toBeCloseTo(905, 6);
    expect(px(ring, "top") + 45).toBeCloseTo(328.08 - 49, 6);
    to(999);
    expect(me.style.opacity).toBe("0");
    to(1000);
    expect(me.style.opacity).toBe("1");
    expect(me).toHaveClass("bt-enter");
    expect(ring.isConnected).toBe(false);
    expect(q(".bt-ring")).toHaveLength(1);

    const D = 600; // both beams: half of 1200 ms
    let T = 2400;
    const names: string[] = [];
    for (let n = 0; n < 7; n++) {
      const mine = n % 2 === 0;
      to(T - 1);
      expect(callout()).toBeUndefined();
      to(T);
      names.push(callout().textContent!);
      expect(mine ? me : foe).toHaveClass(mine ? "bt-lunge-up" : "bt-lunge-down");
      to(T + 259);
      expect(effects()).toHaveLength(0);
      to(T + 260);
      expect(effects()).toHaveLength(1);
      const before = { ...battle.hp };
      to(T + 260 + D - 1);
      expect(battle.hp).toEqual(before);
      to(T + 260 + D);
      expect(mine ? foe : me).toHaveClass("bt-hit");
      expect(battle.hp[mine ? "foe" : "me"]).toBe(before[mine ? "foe" : "me"] - 28);
      T += 260 + D + 2600;
    }
    expect(names).toEqual(["FIRE JET!", "TIDE JET!", "FIRE JET!", "TIDE JET!", "FIRE JET!", "TIDE JET!", "FIRE JET!"]);
    expect(battle.hp).toEqual({ me: 16, foe: -12 });

    const F = T; // where the next turn would have begun
    expect(F).toBe(26620);
    to(F - 1);
    expect(foe).not.toHaveClass("bt-faint");
    to(F);
    expect(foe).toHaveClass("bt-faint");
    expect(callout()).toBeUndefined();
    to(F + 1499);
    expect(me.style.opacity).toBe("1");
    to(F + 1500);
    expect(me.style.opacity).toBe("0");
    expect(me.style.transition).toBe("opacity 0.5s");
    to(F + 2199);
    expect(mons()).toHaveLength(2);
    to(F + 2200);
    expect(mons()).toHaveLength(0);
    to(F + 2699);
    expect(engine.battle).toBe(battle);
    to(F + 2700);
    expect(engine.battle).not.toBe(battle);
    expect(mons()).toHaveLength(2);
    engine.stop();
  });

  it("never pits a creature against itself nor picks one of the last 12", () => {
    const engine = new BattleEngine(stage, randomSource([], "seeded"));
    for (let n = 0; n < 300; n++) {
      const before = [...engine.recentPicks];
      engine.startBattle();
      const { meKey, foeKey } = engine.battle!;
      expect(meKey).not.toBe(foeKey);
      expect(before).not.toContain(meKey);
      expect(before).not.toContain(foeKey);
      expect(engine.recentPicks).toEqual([...before, meKey, foeKey].slice(-RECENT_PICKS));
      engine.battle!.me.stop();
      engine.battle!.foe.stop();
    }
    engine.stop();
  });

  it.each([0, 0.999999])("keeps the picks apart at the ends of the random range (%f)", (r) => {
    const engine = new BattleEngine(stage, randomSource([], r));
    const seen: string[] = [];
    for (let n = 0; n < 20; n++) {
      engine.startBattle();
      const { meKey, foeKey } = engine.battle!;
      expect(meKey).not.toBe(foeKey);
      expect(seen.slice(-RECENT_PICKS)).not.toContain(meKey);
      expect(seen.slice(-RECENT_PICKS)).not.toContain(foeKey);
      seen.push(meKey, foeKey);
      engine.battle!.me.stop();
      engine.battle!.foe.stop();
    }
    expect(new Set(seen).size).toBe(14); // 12 held back, so the 14 at one end take turns
    engine.stop();
  });

  it("plays battle after battle with 3 to 7 attacks each and at most one effect, ring and callout at a time", () => {
    const engine = new BattleEngine(stage, randomSource([], "seeded"));
    engine.buildFixedParts();
    engine.startBattle();
    const battles = new Set<unknown>([engine.battle]);
    let attacks = 0;
    const counts: number[] = [];
    let last = "";
    for (let t = 0; t < 6 * 60_000; t += 50) {
      vi.advanceTimersByTime(50);
      if (!battles.has(engine.battle)) {
        battles.add(engine.battle);
        counts.push(attacks);
        attacks = 0;
      }
      const c = callout()?.textContent ?? "";
      if (c && c !== last) attacks++;
      last = c;
      expect(effects().length).toBeLessThanOrEqual(1);
      expect(q(".bt-ring").length).toBeLessThanOrEqual(1);
      expect(q(".bt-callout").length).toBeLessThanOrEqual(1);
      expect(mons().length).toBeLessThanOrEqual(2);
    }
    expect(counts.length).toBeGreaterThan(5);
    for (const n of counts) {
      expect(n).toBeGreaterThanOrEqual(3);
      expect(n).toBeLessThanOrEqual(7);
    }
    engine.stop();
  });
});

describe("the random source", () => {
  it("drives every draw when given, and Math.random is never asked", () => {
    const math = vi.spyOn(Math, "random").mockImplementation(() => {
      throw new Error("Math.random used");
    });
    // The last candidate for both picks; the foe opens; every hit 52.
    const engine = new BattleEngine(stage, randomSource([], 0.999999));
    engine.buildFixedParts();
    engine.startBattle();
    const keys = Object.keys(roster);
    const [foe, me] = mons();
    expect(bg(me)).toContain(`${keys[keys.length - 1]}_b`);
    expect(bg(foe)).toContain(`${keys[keys.length - 2]}_f`);
    vi.advanceTimersByTime(2400);
    expect(foe).toHaveClass("bt-lunge-down");
    vi.advanceTimersByTime(60_000);
    expect(math).not.toHaveBeenCalled();
    engine.stop();
  });

  it("defaults to Math.random, read at each draw", () => {
    const list = ["a", "b", "c", "d"];
    vi.spyOn(Math, "random").mockReturnValue(0.5);
    expect(pickRandom(list)).toBe("c");
    expect(pickRandom(list, () => 0.75)).toBe("d");
  });
});

describe("stopping", () => {
  // With every draw 0: creature01 against creature02, the player first,
  // fire and water jets, 28 a hit; the foe faints at 26620 ms.
  it.each([
    ["an entry", 500],
    ["an attack's effect", 2400 + 400],
    ["an impact", 2400 + 860],
    ["a faint", 26620 + 1000],
    ["the pause before the next battle", 26620 + 2400],
  ])("during %s leaves no timer, no sprite and an empty stage", (_, at) => {
    feedRandom([], 0);
    const { container, unmount } = render(<BattleStage />);
    const el = container.querySelector(".bt-stage")!;
    vi.advanceTimersByTime(at);
    expect(el.children.length).toBeGreaterThan(0);
    const sprites = [...el.querySelectorAll(".bt-spr")];
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    expect(el.children).toHaveLength(0);
    for (const s of sprites) expect(s.isConnected).toBe(false);
  });

  it("keeps a stopped stage still: no step runs afterwards", () => {
    feedRandom([], 0);
    const stop = startBattleStage(stage);
    vi.advanceTimersByTime(2400 + 300);
    expect(q(".bt-spr").length).toBeGreaterThan(0);
    stop();
    expect(q(".bt-spr")).toHaveLength(0);
    const html = stage.innerHTML;
    vi.advanceTimersByTime(60_000);
    expect(stage.innerHTML).toBe(html);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("while the page is hidden", () => {
  let visibility: DocumentVisibilityState = "visible";
  beforeEach(() => {
    visibility = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  });
  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
  });
  const turn = (to: DocumentVisibilityState) => {
    visibility = to;
    document.dispatchEvent(new Event("visibilitychange"));
  };

  // With every draw 0: creature01 (300 ms frames) against creature02, the
  // player's fire jet first: callout at 2400, beam at 2660, impact at 3260.
  it("stops every timer and goes on where it was when seen again", () => {
    feedRandom([], 0);
    const stop = startBattleStage(stage);
    vi.advanceTimersByTime(2500);
    const [, me] = mons();
    const frameAt = (n: number) => `${-(n % sprites.creature01_b.frames) * parseFloat(me.style.width)}px`;
    expect(callout()).toBeDefined();
    const position = me.style.backgroundPosition;

    turn("hidden");
    expect(vi.getTimerCount()).toBe(0);
    const html = stage.innerHTML;
    vi.advanceTimersByTime(60_000);
    expect(stage.innerHTML).toBe(html);

    turn("visible");
    // 160 ms of the wait for the beam were left, 200 of the creature's frame.
    vi.advanceTimersByTime(159);
    expect(effects()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(effects()).toHaveLength(1);
    vi.advanceTimersByTime(39);
    expect(me.style.backgroundPosition).toBe(position);
    vi.advanceTimersByTime(1);
    expect(me.style.backgroundPosition).not.toBe(position);
    expect(me.style.backgroundPosition.startsWith(frameAt(9))).toBe(true);
    // and from there every 300 ms again, to the impact 600 ms after the beam
    vi.advanceTimersByTime(300);
    expect(me.style.backgroundPosition.startsWith(frameAt(10))).toBe(true);
    vi.advanceTimersByTime(3260 - 3000 - 1);
    expect(mons()[0]).not.toHaveClass("bt-hit");
    vi.advanceTimersByTime(1);
    expect(mons()[0]).toHaveClass("bt-hit");
    stop();
  });

  it("holds a one-shot effect at its frame and lets it finish its cycle after", () => {
    const engine = new BattleEngine(stage);
    const s = engine.makeSprite("solar", 2, true); // 5 frames, 100 ms each
    vi.advanceTimersByTime(250);
    engine.pause();
    engine.pause(); // twice is once
    vi.advanceTimersByTime(10_000);
    expect(s.frame).toBe(2);
    engine.resume();
    engine.resume();
    vi.advanceTimersByTime(49);
    expect(s.frame).toBe(2);
    vi.advanceTimersByTime(1);
    expect(s.frame).toBe(3);
    vi.advanceTimersByTime(199);
    expect(s.el.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s.el.isConnected).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts held when the page is hidden from the start", () => {
    feedRandom([], 0);
    visibility = "hidden";
    const stop = startBattleStage(stage);
    expect(mons()).toHaveLength(2);
    expect(vi.getTimerCount()).toBe(0);
    turn("visible");
    vi.advanceTimersByTime(299);
    expect(mons()[0].style.opacity).toBe("0");
    vi.advanceTimersByTime(1);
    expect(mons()[0].style.opacity).toBe("1");
    stop();
  });

  it("leaves nothing running when stopped while hidden, and no longer listens", () => {
    feedRandom([], 0);
    const stop = startBattleStage(stage);
    vi.advanceTimersByTime(1200);
    turn("hidden");
    stop();
    turn("visible");
    expect(vi.getTimerCount()).toBe(0);
    expect(q(".bt-spr")).toHaveLength(0);
  });
});

describe("BattleStage", () => {
  it("renders one hidden stage element and starts the battle in it once", () => {
    feedRandom([], 0);
    const { container, rerender, unmount } = render(<BattleStage />);
    const el = container.firstElementChild as HTMLElement;
    expect(el.tagName).toBe("DIV");
    expect(el).toHaveClass("bt-stage");
    expect(el).toHaveAttribute("aria-hidden", "true");
    expect(el.querySelectorAll(".bt-plat")).toHaveLength(2);
    el.classList.add("bt-shake");
    const children = [...el.children];
    rerender(<BattleStage />);
    expect(container.firstElementChild).toBe(el);
    expect(el).toHaveClass("bt-stage", "bt-shake");
    expect([...el.children]).toEqual(children);
    expect(el.querySelectorAll(".bt-mon")).toHaveLength(2);
    unmount();
  });

  it("uses roster creatures and their sheets", () => {
    feedRandom([0.5, 0.5], 0);
    render(<BattleStage />);
    const keys = Object.keys(roster);
    const [foe, me] = [...document.querySelectorAll<HTMLElement>(".bt-mon")];
    expect(bg(me)).toContain(`${keys[35]}_b`);
    expect(bg(foe)).toContain(`${keys.filter((k) => k !== keys[35])[35]}_f`);
    expect(sprites[`${keys[35]}_b`]).toBeDefined();
  });
});

/** A stand-in for the system's reduced-motion query, switched by the test. */
function motionQuery(matches: boolean) {
  const target = new EventTarget();
  const q = Object.assign(target, {
    matches,
    media: "(prefers-reduced-motion: reduce)",
    switchTo(next: boolean) {
      q.matches = next;
      target.dispatchEvent(new Event("change"));
    },
  });
  return q as typeof q & MediaQueryList;
}

describe("with the system's reduced motion", () => {
  it("shows two creatures standing on their first frame, and nothing ever moves", () => {
    feedRandom([], 0);
    const stop = startBattleStage(stage, new PageRest(document), motionQuery(true));
    expect(q(".bt-plat")).toHaveLength(2);
    expect(mons()).toHaveLength(2);
    for (const m of mons()) {
      expect(m.style.opacity).not.toBe("0");
      expect(m.style.backgroundPosition).toBe("0px 0px");
    }
    expect(vi.getTimerCount()).toBe(0);
    const html = stage.innerHTML;
    vi.advanceTimersByTime(60_000);
    expect(stage.innerHTML).toBe(html);
    expect(stage.className).toBe("bt-stage");
    stop();
    expect(q(".bt-spr")).toHaveLength(0);
  });

  it("turns into a battle when the setting is switched off, and back to standing when on again", () => {
    feedRandom([], 0);
    const motion = motionQuery(false);
    const stop = startBattleStage(stage, new PageRest(document), motion);
    vi.advanceTimersByTime(2500);
    expect(callout()).toBeDefined();
    motion.switchTo(true);
    expect(vi.getTimerCount()).toBe(0);
    expect(mons()).toHaveLength(2);
    expect(q(".bt-callout")).toHaveLength(0);
    motion.switchTo(false);
    vi.advanceTimersByTime(2500);
    expect(callout()).toBeDefined();
    stop();
    motion.switchTo(true);
    expect(q(".bt-spr")).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("resting for any reason", () => {
  it("holds the battle while the game runs and goes on where it was after it ends", () => {
    feedRandom([], 0);
    const rest = new PageRest(document);
    const stop = startBattleStage(stage, rest, null);
    vi.advanceTimersByTime(2500);
    rest.gameRuns(true);
    expect(vi.getTimerCount()).toBe(0);
    rest.gameRuns(false);
    // 160 ms of the wait for the beam were left (see the hidden page's case).
    vi.advanceTimersByTime(159);
    expect(effects()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(effects()).toHaveLength(1);
    stop();
  });
});
