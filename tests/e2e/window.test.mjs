// The window as a player handles it: RANKING and a news line open the
// server's pages through the desktop's handler, the header drags the window
// (a flag does not), and the close button ends the launcher cleanly.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Player, center, env, layout, share, waitFor } from "./lib.mjs";

const ROOT = path.resolve(import.meta.dirname, "../..");

function discordURL() {
  const src = fs.readFileSync(path.join(ROOT, "frontend/src/components/LauncherRoot.tsx"), "utf8");
  return src.match(/DISCORD_URL = "([^"]+)"/)[1];
}

test("links open through the desktop's handler, the header drags the window, close ends the launcher", async (t) => {
  const player = new Player("window");
  t.after(() => player.dispose());
  await player.start();
  const opened = () => player.openedText().split("\n").filter(Boolean);

  // Links, each handed to xdg-open exactly as built by the page.
  const news = JSON.parse(fs.readFileSync(path.join(env.serverDir, "site/news/news_en.json"), "utf8")).NewsShort;
  // The first news line is there once its red marker is.
  const marker = { x: layout.firstNews.x - 1, y: layout.firstNews.y + 3, w: 16, h: 16 };
  await waitFor("the news", async () => share(await player.grab(marker), [255, 36, 56], 24) > 0.04);
  await player.click(layout.ranking);
  await waitFor("RANKING's address", () => opened().length === 1);
  await player.click(layout.firstNews);
  await waitFor("the news line's address", () => opened().length === 2);
  await player.click(layout.discord);
  await waitFor("DISCORD's address", () => opened().length === 3);
  assert.deepEqual(opened(), [
    `${env.url}/highscores.php`,
    `${env.url}/index.php?view=${news[0].Id}&lang=en`,
    discordURL(),
  ]);

  // A press and drag on the header moves the window with the pointer.
  const before = await player.origin();
  await player.drag(center(layout.headerMiddle), 120, 60);
  const moved = await player.origin();
  assert.deepEqual([moved.x - before.x, moved.y - before.y], [120, 60], "the header drags the window");
  // ... on a flag (outside the drag region) it does not.
  await player.drag(center(layout.flagPl), 120, 60);
  const still = await player.origin();
  assert.deepEqual([still.x, still.y], [moved.x, moved.y], "a flag does not drag the window");

  await player.click(layout.close);
  const exit = await player.waitExit();
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.equal(player.logLines().at(-1), "=== Launcher Closed ===");
});
