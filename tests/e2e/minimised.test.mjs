// A launcher left open while the player plays: minimised with its own button,
// the launcher and its web view's processes keep (almost) still, and the
// battle goes on when the window is shown again. Iconifying needs a window
// manager, so this test runs one (twm) for its own time only.

import { test } from "node:test";
import { Player, assertStill, battleGoesOn, isViewable, layout, startWindowManager, waitFor, xdotool } from "./lib.mjs";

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
