// The battle stage as it plays in the launcher's window: a burst of pictures
// from the first paint, timed by the battle's own timeline (the first battle
// starts with the page: the foe enters at 0.3 s, the player at 1.0 s, the
// first attack at 2.4 s with its effect from 2.66 s; after a faint F both
// creatures go at F + 2.2 s and the next battle starts at F + 2.7 s).

import assert from "node:assert/strict";
import { test } from "node:test";
import { Player, crop, difference, layout, save } from "./lib.mjs";

/**
 * The share of pixels that are neither dark nor red: a creature, not the
 * stage behind it, whose reds and platforms never go above 56 in green or blue.
 */
function creature(img, r) {
  const c = crop(img, r);
  let n = 0;
  for (let i = 0; i < c.data.length; i += 3) if (c.data[i + 1] > 70 || c.data[i + 2] > 70) n++;
  return n / (c.w * c.h);
}

const EMPTY = 0.001;

test("the battle stage plays in the window: entries, an attack, a faint and the next battle", async (t) => {
  const player = new Player("battle");
  t.after(() => player.dispose());
  await player.start();
  const begin = player.paintedAt;
  const since = () => (performance.now() - begin) / 1000;

  const recent = []; // the last few seconds of pictures, to pick the faint from
  const picks = {};
  const keep = (name, f) => {
    picks[name] = f;
  };
  let emptyAt = null;
  let nextAt = null;
  // A battle has 3 to 7 attacks of at most 4.3 s each: 40 s covers the first one.
  while (since() < 42 && nextAt === null) {
    const at = since();
    const img = await player.grab();
    const frame = { at, img, me: creature(img, layout.playerSlot), foe: creature(img, layout.foeSlot) };
    recent.push(frame);
    while (recent.length && recent[0].at < at - 4) recent.shift();

    if (!picks.beforeAttack && at >= 2.2) keep("beforeAttack", frame);
    if (!picks.entry && at >= 1.15) keep("entry", frame);
    if (!picks.attack && at >= 3.0) keep("attack", frame);
    if (emptyAt === null && at > 3 && frame.me < EMPTY && frame.foe < EMPTY) {
      emptyAt = at;
      // The winner has faded out by F + 2.0 s and both go at F + 2.2 s.
      const faint = emptyAt - 2.05;
      const nearest = (target) => recent.reduce((a, b) => (Math.abs(b.at - target) < Math.abs(a.at - target) ? b : a));
      keep("faint", nearest(faint + 0.35));
      keep("faintWinnerFades", nearest(faint + 1.7));
      keep("empty", frame);
    }
    if (emptyAt !== null && nextAt === null && at > emptyAt + 0.3 && frame.foe > 0.005) {
      nextAt = at;
      keep("nextBattle", frame);
    }
  }

  const names = [];
  for (const [name, f] of Object.entries(picks)) {
    names.push(`${name}@${f.at.toFixed(2)}s`);
    await save(f.img, `battle-${name}`);
  }
  t.diagnostic(`pictures: ${names.join(", ")}`);

  assert.ok(picks.entry.foe > 0.005, "the foe stands on its platform after its entry");
  // A callout and an effect: a few thousand pixels of the stage at least.
  const attackChange = difference(crop(picks.attack.img, layout.stage), crop(picks.beforeAttack.img, layout.stage));
  assert.ok(attackChange > 0.003, `the first attack changes ${(attackChange * 100).toFixed(2)} % of the stage`);
  assert.ok(emptyAt !== null, "a battle ended with both creatures gone");
  assert.ok(nextAt !== null, "the next battle brought a new foe");
  assert.ok(nextAt - emptyAt < 2, `the next foe came ${nextAt - emptyAt} s after the stage emptied`);
});
