// A launcher that has started the game: while the game it started runs, the
// page rests, whatever has the focus (here the launcher keeps it); once the
// game has ended it plays on, with PLAY's "launched" look as before. Meanwhile
// PLAY reads IN GAME and a press runs no update pass.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  DIFFERENT,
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
  // PLAY reads IN GAME while the game runs, and starts nothing when pressed.
  assert.ok(difference(await player.grab(layout.play), idlePlay) > DIFFERENT, "PLAY's in-game look");
  const passes = () => player.stdoutText().split("Manifest OK.").length - 1;
  const before = passes();
  await player.click(layout.play);
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(passes(), before, "no update pass while the game runs");
  assert.equal((await findWindows("^Vellari Tarnwick$")).length, 1, "one game");

  assert.ok((await killGames()) >= 1);
  await assertPlaysOn(player, "the game closed");
  assert.equal(player.reports().at(-1).game, false, "the page heard the game ended");
  // PLAY has its launched look again: the same as before the first press.
  await waitFor("PLAY's play look once the game ended", async () =>
    difference(await player.grab(layout.play), idlePlay) < SAME);
  await battleGoesOn(player);
});
