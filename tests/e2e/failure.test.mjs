// A server that is down: the update pass fails, is retried after 2, 5 and 10
// seconds (each up to a fifth longer) with "Retrying N/3" on the page, then
// the page says the server cannot be reached and offers TRY AGAIN;
// once the server is back, TRY AGAIN brings the client and starts the game.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  DIFFERENT,
  Player,
  assertClientMatches,
  difference,
  expectGameStarted,
  layout,
  save,
  startServer,
  stopServer,
  waitFor,
} from "./lib.mjs";

test("a server that is down: retries, the error phase with TRY AGAIN, and a later TRY AGAIN that succeeds", async (t) => {
  const player = new Player("failure");
  let serverDown = false;
  t.after(async () => {
    await player.dispose();
    if (serverDown) await startServer();
  });

  await stopServer();
  serverDown = true;
  await player.start();
  const idlePlay = await player.grab(layout.play);
  const idleClient = await player.grab(layout.client);

  await player.click(layout.play);
  const pressed = Date.now();
  const failed = (n) => player.logLines().some((l) => l.startsWith(`Update attempt ${n} failed: `));
  await waitFor("the first failed attempt", () => failed(1));
  // "Retrying 1/3": PLAY waits, the client panel says it tries again.
  const retryPlay = await waitFor("PLAY's WAIT look", async () => {
    const p = await player.grab(layout.play);
    return difference(p, idlePlay) > DIFFERENT && p;
  });
  const retryClient = await player.grab(layout.client);
  await player.shot("1-retrying");
  assert.ok(difference(retryClient, idleClient) > DIFFERENT, "the client panel shows the retry");

  await waitFor("the second failed attempt", () => failed(2), { timeout: 10000 });
  await waitFor("the third failed attempt", () => failed(3), { timeout: 15000 });
  await waitFor("the fourth failed attempt", () => failed(4), { timeout: 20000 });
  const errorPlay = await waitFor(
    "PLAY's TRY AGAIN look",
    async () => {
      const p = await player.grab(layout.play);
      return difference(p, idlePlay) > DIFFERENT && difference(p, retryPlay) > DIFFERENT && p;
    },
    { timeout: 5000 },
  );
  const elapsed = (Date.now() - pressed) / 1000;
  await save(errorPlay, "play-button-try-again");
  await player.shot("2-error");
  // 2 + 5 + 10 s between four quick failures, each wait up to a fifth longer.
  assert.ok(elapsed >= 16 && elapsed < 25, `error phase after ${elapsed} s`);
  const log = player.logLines();
  assert.ok(!log.some((l) => l.includes("Update not retried")), "a server that is down is retried");
  assert.ok(difference(await player.grab(layout.client), retryClient) > DIFFERENT, "the panel shows the failure");
  assert.equal(player.logLines().filter((l) => l.startsWith("Update attempt ")).length, 4);

  // The server comes back; TRY AGAIN runs the whole flow again.
  await startServer();
  serverDown = false;
  await player.click(layout.play);
  await expectGameStarted(player, idlePlay);
  await player.shot("3-launched");
  assertClientMatches(player.clientDir);
  assert.equal(player.logLines().filter((l) => l.startsWith("Update attempt ")).length, 4, "no failure after");
});
