// A launcher that has started the game: while the game it started runs, the
// page rests, whatever has the focus (here the launcher keeps it); once the
// game has ended it plays on, with PLAY's "launched" look as before.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  Player,
  SAME,
  assertPlaysOn,
  assertRests,
  battleGoesOn,
  copyClient,
  difference,
  findWindows,
  killGames,
  layout,
  waitFor,
} from "./lib.mjs";

test("while the game it started runs the launcher rests; once the game has closed it plays on", async (t) => {
  const player = new Player("gamerunning", { probe: true });
  t.after(() => player.dispose());
  copyClient(player.clientDir);
  await player.start();
  await assertPlaysOn(player, "before PLAY");
  const idlePlay = await player.grab(layout.play);

  await player.click(layout.play);
  await waitFor("the game's window", async () => (await findWindows("^Vellari Tarnwick$")).length > 0, {
    timeout: 60000,
  });
  await assertRests(player, "the game running", { timeout: 20000 });
  assert.ok(player.reports().at(-1).game, "the page heard the game runs");
  assert.equal(player.reports().at(-1).focus, true, "the launcher kept the focus");
  // PLAY has its play look again once the start answered.
  assert.ok(difference(await player.grab(layout.play), idlePlay) < SAME, "PLAY's launched look");

  assert.ok((await killGames()) >= 1);
  await assertPlaysOn(player, "the game closed");
  assert.equal(player.reports().at(-1).game, false, "the page heard the game ended");
  await battleGoesOn(player);
});
