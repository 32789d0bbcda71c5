// A launcher left open behind the game: while another window covers all of
// it the page rests, as when minimised; while some of it shows, and once it
// is uncovered, it plays on. No window manager: X places the covering window
// where it asks and stacks it on top, and with no compositing manager X tells
// the launcher how much of its window is covered. The focus stays with the
// launcher throughout, so only the covering counts.

import assert from "node:assert/strict";
import { test } from "node:test";
import { Player, assertPlaysOn, assertRests, battleGoesOn, isViewable, plainWindow, sleep } from "./lib.mjs";

test("a fully covered launcher rests; partly covered or uncovered, it plays on", async (t) => {
  const player = new Player("covered", { probe: true });
  let cover;
  t.after(async () => {
    await cover?.stop();
    await player.dispose();
  });
  await player.start();
  const before = await player.origin();

  // Larger than the launcher on every side.
  const all = { x: before.x - 20, y: before.y - 20, w: before.w + 40, h: before.h + 40 };
  cover = await plainWindow("tarnwick-e2e-cover", all);
  await assertRests(player, "fully covered");

  // Its left half shows again, where the player's creature stands.
  await cover.moveTo(before.x + Math.round(before.w / 2), all.y);
  await assertPlaysOn(player, "half uncovered");
  await battleGoesOn(player);

  await cover.moveTo(all.x, all.y);
  await sleep(1000);
  await cover.unmap();
  assert.ok(await isViewable(player.wid));
  await assertPlaysOn(player, "uncovered");
  await battleGoesOn(player);
  assert.deepEqual(await player.origin(), before, "the window keeps its place and size");
  await player.shot("uncovered");
});
