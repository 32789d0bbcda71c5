// The self-playing battle behind the panels. Everything on the stage is a
// positioned element: sprites step their sheet's background on their own
// timers, the style sheet's classes do the motion, and one-shot timers drive
// the story. There is no per-frame loop and no drawing surface.
import { battleData, type SpriteSheet } from "./data";
import { battleImages } from "./images";
import { pageRest, reducedMotionQuery, type PageRest } from "../rest";

const { sprites, moves, roster } = battleData;

export interface Slot {
  /** Centre of the platform. */
  readonly x: number;
  readonly y: number;
  /** Size of the platform. */
  readonly pw: number;
  readonly ph: number;
  /** Preferred scale of the creature's sheet. */
  readonly f: number;
  /** Greatest displayed height of the creature. */
  readonly maxH: number;
  readonly z: number;
}

export const playerSlot: Slot = { x: 300, y: 520, pw: 440, ph: 100, f: 3, maxH: 210, z: 4 };
export const foeSlot: Slot = { x: 905, y: 318, pw: 360, ph: 84, f: 2, maxH: 160, z: 3 };

export const TURN_PAUSE_MS = 2600;
export const RECENT_PICKS = 12;
export const START_HP = 100;
const DAMAGE_BASE = 28;
const DAMAGE_SPREAD = 25; // whole numbers 0..24 on top of the base
const FEET_BELOW_CENTRE = 0.12; // of the platform's height
const EFFECT_AFTER_CALLOUT_MS = 260;
const FLASH_AT = 0.6; // of the impact delay
const CALLOUT_LIFT = 34;
const CALLOUT_MS = 1700;
const CALLOUT_PANEL_GAP = 12;
const CALLOUT_PANEL_SIDE_SLACK = 6;
const RING_SIZE = 0.9;
const RING_MS = 700;
const BALL_SCALE = 3.2;
const BALL_GROWTH = 1.6;
const BALL_MOVE_AFTER_MS = 30;
const BALL_HIT_AFTER_MS = 530;
const BALL_IMPACT_MS = 100;
const SKY_ABOVE_FEET = 0.96;
const EFFECT_Z = "8";
// Impact of a sheet-driven effect, as a part of the sheet's cycle.
const BEAM_IMPACT_AT = 0.5;
const SKY_HIT_IMPACT_AT = 0.45;
// A beam is a little thicker from the player, who stands nearer the viewer.
const BEAM_HEIGHT = 1.2;
const BEAM_HEIGHT_PLAYER = 1.1;
const BEAM_HEIGHT_FOE = 0.9;

// The story of one battle, in ms from its start and from the faint.
export const FOE_ENTERS_MS = 300;
export const PLAYER_ENTERS_MS = 1000;
export const FIRST_TURN_MS = 2400;
export const WINNER_FADES_MS = 1500;
export const BOTH_REMOVED_MS = 2200;
export const NEXT_BATTLE_MS = 2700;
/** Chance that the player's creature opens a battle. */
const PLAYER_OPENS = 0.5;

/** Uniform in [0, 1), as Math.random. */
export type RandomSource = () => number;
const mathRandom: RandomSource = () => Math.random();

// Animation classes of the style sheet. Only one of them may sit on an
// element at a time: with two, the later rule in the sheet would win over
// the one just restarted.
const ANIMATION_CLASSES = ["bt-enter", "bt-hit", "bt-lunge-up", "bt-lunge-down", "bt-on", "bt-shake", "bt-shake-big"];

export interface Point {
  x: number;
  y: number;
}

export interface Sprite {
  readonly el: HTMLDivElement;
  readonly key: string;
  readonly row: SpriteSheet;
  /** Displayed size of one frame; read again at every frame shown. */
  fw: number;
  fh: number;
  frame: number;
  /** The point a creature stands on. */
  feetX: number;
  feetY: number;
  /** Shows the counter's frame at the present size. */
  show(): void;
  /** Stops the stepping timer and removes the element. */
  stop(): void;
  /** Holds the present frame; `resume` goes on with the time the frame had left. */
  pause(): void;
  resume(): void;
}

type Side = "me" | "foe";

export interface Battle {
  readonly meKey: string;
  readonly foeKey: string;
  readonly me: Sprite;
  readonly foe: Sprite;
  readonly hp: Record<Side, number>;
}

export function pickRandom<T>(list: readonly T[], random: RandomSource = mathRandom): T {
  return list[Math.floor(random() * list.length)];
}

export function restartAnimation(el: HTMLElement, cls: string): void {
  el.classList.remove(...ANIMATION_CLASSES);
  // Reading layout flushes the style without the class, so adding it back
  // starts the animation from its first frame even when it was already on.
  void el.offsetWidth;
  el.classList.add(cls);
}

function px(v: number): string {
  return `${v}px`;
}

interface Scheduled {
  /** When the timer fires, on the performance clock. */
  readonly due: number;
  readonly step: () => void;
}

export class BattleEngine {
  readonly stage: HTMLElement;
  readonly random: RandomSource;
  alive = true;
  readonly recentPicks: string[] = [];
  battle: Battle | null = null;
  private readonly timers = new Map<number, Scheduled>();
  // While paused: the steps that were waiting, each with the time it had left.
  private held: { left: number; step: () => void }[] | null = null;
  // While paused: the stage's transitions that were under way (a creature
  // fading, the ball flying), which no style sheet rule can pause.
  private heldTransitions: Animation[] = [];
  private readonly spriteOf = new WeakMap<Element, Sprite>();
  private flash!: HTMLDivElement;

  constructor(stage: HTMLElement, random: RandomSource = mathRandom) {
    this.stage = stage;
    this.random = random;
  }

  /** Platforms and the flash layer, in stacking-neutral page order. */
  buildFixedParts(): void {
    for (const slot of [playerSlot, foeSlot]) {
      const plat = this.element("bt-plat");
      plat.style.left = px(slot.x - slot.pw / 2);
      plat.style.top = px(slot.y - slot.ph / 2);
      plat.style.width = px(slot.pw);
      plat.style.height = px(slot.ph);
      this.stage.append(plat);
    }
    this.flash = this.element("bt-flash");
    this.stage.append(this.flash);
  }

  schedule(delay: number, step: () => void): void {
    if (this.held) {
      this.held.push({ left: delay, step });
      return;
    }
    const id = window.setTimeout(() => {
      this.timers.delete(id);
      if (this.alive) step();
    }, delay);
    this.timers.set(id, { due: performance.now() + delay, step });
  }

  /**
   * Holds the story where it is: no timer runs until `resume`, which gives
   * every waiting step and every sprite the time it had left.
   */
  pause(): void {
    if (!this.alive || this.held) return;
    const now = performance.now();
    this.held = [];
    for (const [id, t] of this.timers) {
      window.clearTimeout(id);
      this.held.push({ left: Math.max(0, t.due - now), step: t.step });
    }
    this.timers.clear();
    for (const s of this.liveSprites()) s.pause();
    if (typeof this.stage.getAnimations === "function") {
      this.heldTransitions = this.stage
        .getAnimations({ subtree: true })
        .filter((a) => a.playState === "running" && "transitionProperty" in a);
      for (const a of this.heldTransitions) a.pause();
    }
  }

  resume(): void {
    if (!this.alive || !this.held) return;
    const waiting = this.held;
    this.held = null;
    for (const a of this.heldTransitions) a.play();
    this.heldTransitions = [];
    for (const s of this.liveSprites()) s.resume();
    for (const t of waiting) this.schedule(t.left, t.step);
  }

  /**
   * With the system's reduced motion: a battle's two creatures standing on
   * their platforms, each on its first frame, and nothing that moves.
   */
  standStill(): void {
    const meKey = pickRandom(Object.keys(roster), this.random);
    const foeKey = pickRandom(Object.keys(roster).filter((k) => k !== meKey), this.random);
    this.placeCreature(`${foeKey}_f`, foeSlot, false);
    this.placeCreature(`${meKey}_b`, playerSlot, false);
  }

  makeSprite(key: string, scale: number, oneShot: boolean, stepping = true): Sprite {
    const row = sprites[key];
    const el = this.element("bt-spr");
    el.style.backgroundImage = `url("${battleImages[key]}")`;
    this.stage.append(el);
    const rows = Math.ceil(row.frames / row.cols);
    const period = row.ms / row.frames;
    // The stepping timer: a repeating one, or after a pause a one-shot for the
    // rest of the frame that was showing, which then starts the repeating one.
    let timer = 0;
    let repeating = false;
    let stopped = false;
    let lastStep = performance.now();
    let left: number | null = null; // while paused: time left of the present frame
    const cancel = () => {
      if (repeating) window.clearInterval(timer);
      else window.clearTimeout(timer);
      timer = 0;
    };
    const step = () => {
      lastStep = performance.now();
      sprite.frame += 1;
      if (oneShot && sprite.frame >= row.frames) {
        sprite.stop();
        return;
      }
      sprite.show();
    };
    const stepEvery = () => {
      repeating = true;
      timer = window.setInterval(step, period);
    };
    const sprite: Sprite = {
      el,
      key,
      row,
      fw: row.w * scale,
      fh: row.h * scale,
      frame: 0,
      feetX: 0,
      feetY: 0,
      show() {
        const i = sprite.frame % row.frames;
        el.style.width = px(sprite.fw);
        el.style.height = px(sprite.fh);
        el.style.backgroundSize = `${px(sprite.fw * row.cols)} ${px(sprite.fh * rows)}`;
        el.style.backgroundPosition = `${px(-(i % row.cols) * sprite.fw)} ${px(-Math.floor(i / row.cols) * sprite.fh)}`;
      },
      stop() {
        stopped = true;
        cancel();
        el.remove();
      },
      pause() {
        if (stopped || left !== null) return;
        left = Math.max(0, period - (performance.now() - lastStep));
        cancel();
      },
      resume() {
        if (stopped || left === null) return;
        const wait = left;
        left = null;
        lastStep = performance.now() - (period - wait);
        repeating = false;
        timer = window.setTimeout(() => {
          step();
          if (!stopped) stepEvery();
        }, wait);
      },
    };
    sprite.show();
    if (stepping) stepEvery();
    else stopped = true;
    this.spriteOf.set(el, sprite);
    return sprite;
  }

  placeCreature(key: string, slot: Slot, stepping = true): Sprite {
    const { h } = sprites[key];
    const scale = h * slot.f > slot.maxH ? slot.maxH / h : slot.f;
    const s = this.makeSprite(key, scale, false, stepping);
    s.el.classList.add("bt-mon");
    s.feetX = slot.x;
    s.feetY = slot.y + FEET_BELOW_CENTRE * slot.ph;
    s.el.style.zIndex = String(slot.z);
    s.el.style.transformOrigin = "50% 100%";
    s.el.style.left = px(s.feetX - s.fw / 2);
    s.el.style.top = px(s.feetY - s.fh);
    return s;
  }

  spriteCenter(s: Sprite): Point {
    return { x: s.feetX, y: s.feetY - s.fh / 2 };
  }

  enterCreature(s: Sprite): void {
    const c = this.spriteCenter(s);
    const d = RING_SIZE * Math.max(s.fw, s.fh);
    const ring = this.element("bt-ring");
    ring.style.left = px(c.x - d / 2);
    ring.style.top = px(c.y - d / 2);
    ring.style.width = px(d);
    ring.style.height = px(d);
    this.stage.append(ring);
    this.schedule(RING_MS, () => ring.remove());
    s.el.style.opacity = "1";
    restartAnimation(s.el, "bt-enter");
  }

  showCallout(text: string, s: Sprite): void {
    const el = this.element("bt-callout");
    el.textContent = `${text}!`;
    el.style.left = px(s.feetX);
    el.style.top = px(s.feetY - s.fh - CALLOUT_LIFT);
    this.stage.append(el);
    // Measured as drawn now, at the first frame of its animation.
    const stageBox = this.stage.getBoundingClientRect();
    const box = el.getBoundingClientRect();
    let t = box.top - stageBox.top;
    for (const panel of this.stage.ownerDocument.querySelectorAll(".ar-box")) {
      const b = panel.getBoundingClientRect();
      const below = b.bottom - stageBox.top + CALLOUT_PANEL_GAP;
      if (box.right > b.left && box.left < b.right + CALLOUT_PANEL_SIDE_SLACK && box.bottom > b.top && t < below) {
        t = below;
      }
    }
    el.style.top = px(t);
    this.schedule(CALLOUT_MS, () => el.remove());
  }

  performAttack(attacker: Sprite, defender: Sprite, key: string, fromPlayer: boolean, onImpact: () => void): void {
    const move = moves[key];
    this.showCallout(move.name, attacker);
    restartAnimation(attacker.el, fromPlayer ? "bt-lunge-up" : "bt-lunge-down");
    const impact = (delay: number) => {
      if (move.flash === 1) this.schedule(FLASH_AT * delay, () => restartAnimation(this.flash, "bt-on"));
      this.schedule(delay, () => {
        restartAnimation(defender.el, "bt-hit");
        if (move.shake > 0) restartAnimation(this.stage, move.shake > 1 ? "bt-shake-big" : "bt-shake");
        onImpact();
      });
    };
    this.schedule(EFFECT_AFTER_CALLOUT_MS, () => {
      const a = this.spriteCenter(attacker);
      const b = this.spriteCenter(defender);
      if (move.kind === "beam") {
        const sheet = fromPlayer ? key : `${key}_w`;
        const row = sprites[sheet];
        const d = Math.hypot(b.x - a.x, b.y - a.y);
        let angle = (Math.atan2(b.y - a.y, b.x - a.x) * 180) / Math.PI;
        if (!fromPlayer) angle -= 180;
        const beam = this.makeSprite(sheet, 1, true);
        beam.fw = d;
        beam.fh = row.h * BEAM_HEIGHT * move.size * (fromPlayer ? BEAM_HEIGHT_PLAYER : BEAM_HEIGHT_FOE);
        beam.show();
        beam.el.style.zIndex = EFFECT_Z;
        this.centreOn(beam, { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
        beam.el.style.transform = `rotate(${angle}deg)`;
        impact(BEAM_IMPACT_AT * row.ms);
      } else if (move.kind === "ball") {
        const ball = this.makeSprite(key, BALL_SCALE, false);
        ball.el.style.zIndex = EFFECT_Z;
        ball.el.style.transition = "left 0.5s ease-in, top 0.5s ease-in, transform 0.5s";
        this.centreOn(ball, a);
        this.schedule(BALL_MOVE_AFTER_MS, () => {
          this.centreOn(ball, b);
          ball.el.style.transform = `scale(${BALL_GROWTH})`;
        });
        this.schedule(BALL_HIT_AFTER_MS, () => {
          ball.stop();
          const hitKey = `${key}_hit`;
          const hit = this.makeSprite(hitKey, this.effectScale(hitKey, defender, move.size), true);
          hit.el.style.zIndex = EFFECT_Z;
          this.centreOn(hit, b);
          impact(BALL_IMPACT_MS);
        });
      } else {
        const row = sprites[key];
        const fx = this.makeSprite(key, this.effectScale(key, defender, move.size), true);
        fx.el.style.zIndex = EFFECT_Z;
        if (move.kind === "sky") {
          fx.el.style.left = px(defender.feetX - fx.fw / 2);
          fx.el.style.top = px(defender.feetY - SKY_ABOVE_FEET * fx.fh);
        } else {
          this.centreOn(fx, b);
        }
        impact(SKY_HIT_IMPACT_AT * row.ms);
      }
    });
  }

  startBattle(): void {
    const candidates = Object.keys(roster).filter((k) => !this.recentPicks.includes(k));
    const meKey = pickRandom(candidates, this.random);
    const foeKey = pickRandom(candidates.filter((k) => k !== meKey), this.random);
    this.recentPicks.push(meKey, foeKey);
    while (this.recentPicks.length > RECENT_PICKS) this.recentPicks.shift();

    const foe = this.placeCreature(`${foeKey}_f`, foeSlot);
    const me = this.placeCreature(`${meKey}_b`, playerSlot);
    foe.el.style.opacity = "0";
    me.el.style.opacity = "0";
    const battle: Battle = { meKey, foeKey, me, foe, hp: { me: START_HP, foe: START_HP } };
    this.battle = battle;

    this.schedule(FOE_ENTERS_MS, () => {
      this.enterCreature(foe);
      this.schedule(PLAYER_ENTERS_MS - FOE_ENTERS_MS, () => {
        this.enterCreature(me);
        this.schedule(FIRST_TURN_MS - PLAYER_ENTERS_MS, () =>
          this.turn(battle, this.random() < PLAYER_OPENS ? "me" : "foe"),
        );
      });
    });
  }

  private turn(battle: Battle, side: Side): void {
    const other: Side = side === "me" ? "foe" : "me";
    const attacker = side === "me" ? battle.me : battle.foe;
    const defender = side === "me" ? battle.foe : battle.me;
    const key = pickRandom(roster[side === "me" ? battle.meKey : battle.foeKey].moves, this.random);
    this.performAttack(attacker, defender, key, side === "me", () => {
      battle.hp[other] -= DAMAGE_BASE + Math.floor(this.random() * DAMAGE_SPREAD);
      this.schedule(TURN_PAUSE_MS, () => {
        if (battle.hp.me > 0 && battle.hp.foe > 0) this.turn(battle, other);
        else this.faint(battle);
      });
    });
  }

  private faint(battle: Battle): void {
    const loser = battle.hp.me <= 0 ? battle.me : battle.foe;
    const winner = loser === battle.me ? battle.foe : battle.me;
    loser.el.classList.add("bt-faint");
    this.schedule(WINNER_FADES_MS, () => {
      winner.el.style.transition = "opacity 0.5s";
      winner.el.style.opacity = "0";
      this.schedule(BOTH_REMOVED_MS - WINNER_FADES_MS, () => {
        battle.me.stop();
        battle.foe.stop();
        this.schedule(NEXT_BATTLE_MS - BOTH_REMOVED_MS, () => this.startBattle());
      });
    });
  }

  stop(): void {
    this.alive = false;
    for (const id of this.timers.keys()) window.clearTimeout(id);
    this.timers.clear();
    this.held = null;
    this.heldTransitions = [];
    for (const s of this.liveSprites()) s.stop();
  }

  /** The sprites on the stage now. */
  private liveSprites(): Sprite[] {
    return [...this.stage.querySelectorAll(".bt-spr")].flatMap((el) => this.spriteOf.get(el) ?? []);
  }

  private effectScale(key: string, defender: Sprite, size: number): number {
    const row = sprites[key];
    return (defender.fh * size) / Math.max(row.w, row.h);
  }

  private centreOn(s: Sprite, p: Point): void {
    s.el.style.left = px(p.x - s.fw / 2);
    s.el.style.top = px(p.y - s.fh / 2);
  }

  private element(cls: string): HTMLDivElement {
    const el = this.stage.ownerDocument.createElement("div");
    el.className = cls;
    return el;
  }
}

/**
 * Builds the scene in `stage`, starts the first battle and returns the stop
 * function. While the page rests (hidden, its window long without the focus,
 * or the game running) the battle holds still and costs nothing; it goes on
 * where it was when the page plays on. With the system's reduced motion the
 * stage only shows two creatures standing, and turns into a battle (or back)
 * when the setting changes.
 */
export function startBattleStage(
  stage: HTMLElement,
  rest: PageRest = pageRest,
  reducedMotion: MediaQueryList | null = reducedMotionQuery(stage.ownerDocument.defaultView ?? window),
): () => void {
  let stopScene = () => {};
  const build = () => {
    stopScene();
    stage.replaceChildren();
    stage.classList.remove(...ANIMATION_CLASSES);
    const engine = new BattleEngine(stage);
    engine.buildFixedParts();
    if (reducedMotion?.matches) {
      engine.standStill();
      stopScene = () => engine.stop();
      return;
    }
    engine.startBattle();
    const off = rest.subscribe((resting) => (resting ? engine.pause() : engine.resume()));
    stopScene = () => {
      off();
      engine.stop();
    };
  };
  build();
  reducedMotion?.addEventListener("change", build);
  return () => {
    reducedMotion?.removeEventListener("change", build);
    stopScene();
  };
}
