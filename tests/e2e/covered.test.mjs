// A launcher left open behind the game: while another window covers all of
// it the launcher keeps (almost) still, as when minimised; while some of it
// shows, and once it is uncovered, the battle goes on. No window manager: X
// places the covering window where it asks and stacks it on top, and with no
// compositing manager X tells the launcher how much of its window is covered.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { test } from "node:test";
import { Player, assertStill, battleGoesOn, findWindows, isViewable, sleep, waitFor, within, xdotool } from "./lib.mjs";

const COVER_TITLE = "tarnwick-e2e-cover";

/** A plain X window (xmessage) at x, y of size w x h, on top of the others. */
async function coverWindow({ x, y, w, h }) {
  const p = spawn("xmessage", ["-title", COVER_TITLE, "-geometry", `${w}x${h}+${x}+${y}`, "cover"], {
    stdio: "ignore",
    env: { ...process.env, LANG: "C", LC_ALL: "C" },
  });
  p.on("error", () => {});
  const exited = new Promise((r) => p.on("exit", r));
  const wid = await waitFor(
    "the covering window",
    async () => {
      if (p.exitCode !== null) throw new Error("xmessage ended (is it installed? scripts/install-deps.sh)");
      return (await findWindows(`^${COVER_TITLE}$`))[0];
    },
    { timeout: 10000 },
  );
  return {
    wid,
    async moveTo(nx, ny) {
      await xdotool("windowmove", "--sync", wid, String(nx), String(ny));
    },
    async unmap() {
      await xdotool("windowunmap", "--sync", wid);
    },
    async stop() {
      if (p.exitCode === null && p.signalCode === null) p.kill("SIGTERM");
      await within(exited, 5000);
    },
  };
}

test("a fully covered launcher stays under 2 % of one core; partly covered or uncovered, it plays on", async (t) => {
  const player = new Player("covered");
  let cover;
  t.after(async () => {
    await cover?.stop();
    await player.dispose();
  });
  await player.start();
  const before = await player.origin();

  // Larger than the launcher on every side.
  const all = { x: before.x - 20, y: before.y - 20, w: before.w + 40, h: before.h + 40 };
  cover = await coverWindow(all);
  await assertStill(player, "fully covered");

  // Its left half shows again, where the player's creature stands.
  await cover.moveTo(before.x + Math.round(before.w / 2), all.y);
  await battleGoesOn(player);

  await cover.moveTo(all.x, all.y);
  await sleep(1000);
  await cover.unmap();
  assert.ok(await isViewable(player.wid));
  await battleGoesOn(player);
  assert.deepEqual(await player.origin(), before, "the window keeps its place and size");
  await player.shot("uncovered");
});
