// A launcher left open beside a browser: once another window has had the
// keyboard focus for 10 s the page rests, though all of it stays in sight;
// it plays on as soon as it has the focus again. Texts would still change
// meanwhile (the page tests show it); here the window only loses the focus.

import assert from "node:assert/strict";
import { test } from "node:test";
import { Player, assertPlaysOn, assertRests, battleGoesOn, focusWindow, plainWindow, sleep } from "./lib.mjs";

test("a launcher without the focus rests after 10 s and plays on when it has the focus again", async (t) => {
  const player = new Player("unfocused", { probe: true });
  let other;
  t.after(async () => {
    await other?.stop();
    await player.dispose();
  });
  await player.start();
  await assertPlaysOn(player, "focused");

  // Beside the launcher (centred on the screen), covering none of it.
  other = await plainWindow("tarnwick-e2e-other", { x: 0, y: 0, w: 150, h: 60 });
  await other.focus();
  // Well inside the 10 s, the page has not rested: every report made so far
  // was made before the page's 10 s could have passed.
  await sleep(7000);
  const early = player.reports();
  assert.ok(early.length > 0);
  assert.ok(
    early.every((r) => !r.paused),
    `rested within 7 s of losing the focus: ${JSON.stringify(early.at(-1))}`,
  );
  assert.equal(early.at(-1).focus, false, "the page heard the focus go");
  await assertRests(player, "10 s without the focus");

  await focusWindow(player.wid);
  await assertPlaysOn(player, "focused again", { timeout: 5000 });
  await battleGoesOn(player);
});
