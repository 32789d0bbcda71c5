// A launcher left open while the player plays: minimised with its own button,
// the launcher and its web view's processes keep (almost) still, and the
// battle goes on when the window is shown again. Iconifying needs a window
// manager, so this test runs one (twm) for its own time only.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  Player,
  cpuOver,
  difference,
  isViewable,
  layout,
  sleep,
  startWindowManager,
  waitFor,
  xdotool,
} from "./lib.mjs";

const GOAL = 2; // % of one core, all the launcher's processes together

async function assertStill(player, what) {
  await sleep(2000); // the page hears of it
  const cpu = await cpuOver(player.pid, 10000);
  const split = Object.entries(cpu.byName).map(([k, v]) => `${k} ${v.toFixed(2)} %`);
  assert.ok(cpu.total < GOAL, `${what}, the launcher used ${cpu.total.toFixed(2)} % of one core (${split.join(", ")})`);
}

/** Waits until two pictures of the stage a little apart differ: the creatures step their frames a few times a second. */
async function battleGoesOn(player) {
  await waitFor(
    "the battle going on",
    async () => {
      const a = await player.grab(layout.stage);
      await sleep(700);
      return difference(a, await player.grab(layout.stage)) > 0.001;
    },
    { timeout: 15000, every: 0 },
  );
}

test("a minimised launcher stays under 2 % of one core and plays on when shown again", async (t) => {
  const stopWM = await startWindowManager();
  const player = new Player("minimised");
  t.after(async () => {
    await player.dispose();
    await stopWM();
  });
  await player.start();

  await player.click(layout.minimise);
  await waitFor("the window to be iconified", async () => !(await isViewable(player.wid)), { timeout: 10000 });
  await assertStill(player, "minimised");

  await xdotool("windowmap", "--sync", player.wid);
  await waitFor("the window shown again", () => isViewable(player.wid), { timeout: 10000 });
  await battleGoesOn(player);
  await player.shot("shown-again");
});
