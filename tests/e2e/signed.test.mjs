// A launcher built with the site's public key: documents changed on the server
// without the private key are refused. A manifest changed under its old
// signature, or a signed launcher description in the manifest's place, gives
// the error phase and leaves the client folder as it was; a
// launcher description changed under its old signature, or served without
// one, leaves the running launcher in charge with the reason in its log.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import {
  DIFFERENT,
  SELF_UPDATE_FAILED,
  Player,
  assertClientMatches,
  assertStillRunning,
  checkOutcome,
  close,
  copyClient,
  difference,
  env,
  expectGameStarted,
  layout,
  listFiles,
  replaceSiteFile,
  sha256,
  waitFor,
} from "./lib.mjs";

const run = promisify(execFile);
const site = (rel) => path.join(env.serverDir, "site", rel);

/** Every file below dir with its digest. */
function snapshot(dir) {
  return Object.fromEntries(listFiles(dir).map((f) => [f, sha256(path.join(dir, f))]));
}

/** How many client files the server has been asked for so far. */
function fileRequests() {
  const log = path.join(env.serverDir, "logs", "access.log");
  return fs.existsSync(log) ? (fs.readFileSync(log, "utf8").match(/"GET \/client\/files\//g) ?? []).length : 0;
}

test("a manifest changed on the server under its old signature: the error phase, and the client folder untouched", async (t) => {
  const player = new Player("signed-manifest", { launcher: env.signedLauncher });
  t.after(() => player.dispose());
  copyClient(player.clientDir);
  // One pack cut short, so a manifest that is accepted shows as a download.
  fs.truncateSync(path.join(player.clientDir, "data", "fonts.pak"), 1000);
  const before = snapshot(player.clientDir);

  // The change an attacker would make: the game's entry names another file's
  // bytes, so that the pass would put them in place of the game.
  const genuine = fs.readFileSync(site("client/manifest.php"), "utf8");
  assert.ok(fs.existsSync(site("client/manifest.php.sig")), "the site is signed");
  const m = JSON.parse(genuine);
  const game = m.files.find((f) => f.path === "Tarnwick");
  const readme = m.files.find((f) => f.path === "readme.txt");
  Object.assign(game, { size: readme.size, sha256: readme.sha256, url: `${env.url}/client/files/readme.txt` });
  replaceSiteFile(t, "client/manifest.php", JSON.stringify(m));
  const requested = fileRequests();

  await player.start();
  const idlePlay = await player.grab(layout.play);
  await player.click(layout.play);
  const failures = () => player.logLines().filter((l) => l.startsWith("Update attempt "));
  // A refused signature is not retried: no other pass would be let through.
  const notRetried = () => player.logLines().filter((l) => l.startsWith("Update not retried: "));
  await waitFor("the refused pass", () => notRetried().length === 1, { timeout: 30000 });
  assert.deepEqual(failures(), ["Update attempt 1 failed: manifest signature is not valid"]);
  assert.deepEqual(notRetried(), ["Update not retried: a failure of kind refused"]);
  await waitFor("PLAY's TRY AGAIN look", async () => difference(await player.grab(layout.play), idlePlay) > DIFFERENT, {
    timeout: 5000,
  });
  await player.shot("error");
  assert.deepEqual(snapshot(player.clientDir), before, "the client folder is untouched");
  assert.equal(fileRequests(), requested, "no client file was asked for");
  assert.ok(!player.stdoutText().includes("Manifest OK"), "the manifest was never read");

  // A launcher description with its own valid signature (same key, signed
  // later than the manifest) at the manifest's address: its signature is for
  // another kind of document, so it is refused as a manifest, and the record
  // keeps no time of it (the genuine manifest below would be "older").
  const genuineSig = fs.readFileSync(site("client/manifest.php.sig"), "utf8");
  const described = path.join(player.root, "described.php");
  await run(env.publish, ["launcher", player.exe, described, "--url", "/l", "--sign", env.signingKey]);
  fs.writeFileSync(site("client/manifest.php"), fs.readFileSync(described, "utf8"));
  replaceSiteFile(t, "client/manifest.php.sig", fs.readFileSync(`${described}.sig`, "utf8"));
  await player.click(layout.play);
  await waitFor("a second refused pass", () => notRetried().length === 2, { timeout: 30000 });
  assert.deepEqual(failures().slice(1), ["Update attempt 1 failed: manifest signature is not valid"]);
  await waitFor("PLAY's TRY AGAIN look", async () => difference(await player.grab(layout.play), idlePlay) > DIFFERENT, {
    timeout: 5000,
  });
  assert.deepEqual(snapshot(player.clientDir), before, "the client folder is untouched");

  // The genuine manifest back: TRY AGAIN repairs the pack and starts the game,
  // and the launcher keeps the manifest's publish time.
  fs.writeFileSync(site("client/manifest.php"), genuine);
  fs.writeFileSync(site("client/manifest.php.sig"), genuineSig);
  await player.click(layout.play);
  await expectGameStarted(player, idlePlay);
  assertClientMatches(player.clientDir);
  const record = JSON.parse(
    fs.readFileSync(path.join(player.local, "VellariTarnwickLauncher", "signed-documents.json"), "utf8"),
  );
  assert.equal(Date.parse(record.manifest), Date.parse(JSON.parse(genuine).signed_at));
});

test("a launcher description changed under its old signature, or served without one: the launcher keeps running and says why", async (t) => {
  const player = new Player("signed-launcher", { launcher: env.signedLauncher });
  t.after(() => player.dispose());
  const digest = sha256(player.exe);

  // The genuine, signed description of this very launcher: up to date.
  const published = path.join(player.root, "launcher.php");
  await run(env.publish, [
    "launcher",
    player.exe,
    published,
    "--url",
    "/client/launcher/tarnwick-launcher",
    "--sign",
    env.signingKey,
  ]);
  const genuine = fs.readFileSync(published, "utf8");
  const genuineSig = fs.readFileSync(`${published}.sig`, "utf8");
  replaceSiteFile(t, "client/launcher.php", genuine);
  replaceSiteFile(t, "client/launcher.php.sig", genuineSig);
  await player.start();
  assert.deepEqual(await checkOutcome(player, 0), ["Self-update: launcher is up to date"]);
  await close(player);

  // Another file of the site offered as the new launcher, with its true size
  // and digest: accepted, it would replace the launcher.
  const other = path.join(env.client, "readme.txt");
  const tampered = JSON.stringify({
    ...JSON.parse(genuine),
    size: fs.statSync(other).size,
    sha256: sha256(other),
    url: "/client/files/readme.txt",
  });
  const cases = [
    { name: "changed, old signature", body: tampered, sig: genuineSig, why: "launcher description signature is not valid" },
    {
      name: "genuine, no signature",
      body: genuine,
      sig: null,
      why: `launcher description signature is not valid: ${env.url}/client/launcher.php.sig: http 404`,
    },
  ];
  for (const c of cases) {
    fs.writeFileSync(site("client/launcher.php"), c.body);
    if (c.sig === null) fs.rmSync(site("client/launcher.php.sig"), { force: true });
    else fs.writeFileSync(site("client/launcher.php.sig"), c.sig);
    const from = player.logLines().length;
    await player.start();
    assert.deepEqual(await checkOutcome(player, from), [`${SELF_UPDATE_FAILED}${c.why}`], c.name);
    assert.ok(!fs.existsSync(`${player.exe}.new`), `${c.name}: nothing downloaded`);
    await assertStillRunning(player, 1000);
    await close(player);
  }
  assert.equal(sha256(player.exe), digest, "the launcher is unchanged");
});
