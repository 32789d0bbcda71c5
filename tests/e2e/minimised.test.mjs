// A launcher left open while the player plays: minimised with its own button,
// the page rests (every animation and the battle hold still) and plays on
// when the window is shown again. Iconifying needs a window manager, so this
// test runs one (twm) for its own time only. What it costs the processor is a
// benchmark figure (bench/launcher/run.sh), never a verdict here.

import { test } from "node:test";
import {
  Player,
  assertPlaysOn,
  assertRests,
  battleGoesOn,
  isViewable,
  layout,
  startWindowManager,
  waitFor,
  xdotool,
} from "./lib.mjs";

test("a minimised launcher rests and plays on when shown again", async (t) => {
  const stopWM = await startWindowManager();
  const player = new Player("minimised", { probe: true });
  t.after(async () => {
    await player.dispose();
    await stopWM();
  });
  await player.start();
  await assertPlaysOn(player, "shown");

  await player.click(layout.minimise);
  await waitFor("the window to be iconified", async () => !(await isViewable(player.wid)), { timeout: 10000 });
  await assertRests(player, "minimised");

  await xdotool("windowmap", "--sync", player.wid);
  await waitFor("the window shown again", () => isViewable(player.wid), { timeout: 10000 });
  await assertPlaysOn(player, "shown again");
  await battleGoesOn(player);
  await player.shot("shown-again");
});
