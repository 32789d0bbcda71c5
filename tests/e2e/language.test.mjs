// The Polish flag: every text turns Polish at once, and the choice outlives
// the run (kept in the web view's local storage in the profile under APPDATA).

import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import {
  DIFFERENT,
  SAME,
  Player,
  difference,
  expectGameStarted,
  layout,
  listFiles,
  save,
  waitFor,
} from "./lib.mjs";

test("the Polish flag turns the page Polish, and the launcher opens in Polish after a restart", async (t) => {
  const player = new Player("language");
  t.after(() => player.dispose());
  await player.start();
  const en = {
    play: await player.grab(layout.play),
    ranking: await player.grab(layout.ranking),
    client: await player.grab(layout.client),
    flagPl: await player.grab(layout.flagPl),
    flagEn: await player.grab(layout.flagEn),
  };
  await player.shot("en-1-idle");

  await player.click(layout.flagPl);
  const plPlay = await waitFor("PLAY in Polish", async () => {
    const p = await player.grab(layout.play);
    return difference(p, en.play) > DIFFERENT && p;
  });
  await player.shot("pl-1-idle");
  await save(plPlay, "play-button-polish");
  assert.ok(difference(await player.grab(layout.client), en.client) > DIFFERENT, "the client panel's text");
  assert.ok(difference(await player.grab(layout.ranking), en.ranking) < SAME, "RANKING reads the same in Polish");
  const plFlagPl = await player.grab(layout.flagPl);
  const plFlagEn = await player.grab(layout.flagEn);
  assert.ok(difference(plFlagPl, en.flagPl) > DIFFERENT, "the Polish flag lights up");
  assert.ok(difference(plFlagEn, en.flagEn) > DIFFERENT, "the English flag dims");

  // Polish through a whole PLAY: downloading and started.
  await player.click(layout.play);
  await waitFor("a download", () => player.stdoutText().includes("Downloading: "));
  await player.shot("pl-2-downloading");
  await expectGameStarted(player, plPlay);
  await player.shot("pl-3-launched");

  await player.click(layout.close);
  assert.equal((await player.waitExit()).code, 0);
  assert.ok(
    listFiles(player.roaming).some((f) => /local ?storage/i.test(f)),
    `the profile keeps local storage: ${listFiles(player.roaming).join(", ")}`,
  );

  // The next start opens in Polish; the English flag brings English back.
  await player.start();
  assert.ok(difference(await player.grab(layout.play), plPlay) < SAME, "PLAY in Polish after the restart");
  assert.ok(difference(await player.grab(layout.flagPl), plFlagPl) < SAME, "the Polish flag is on after the restart");
  await player.shot("pl-4-after-restart");
  await player.click(layout.flagEn);
  await waitFor("PLAY in English again", async () => difference(await player.grab(layout.play), en.play) < SAME);
  assert.ok(fs.existsSync(player.clientDir));
});
