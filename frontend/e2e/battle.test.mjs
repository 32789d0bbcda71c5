// The battle stage in headless Chromium: the built page with a seeded
// Math.random, screenshots of the entries, an attack and its impact, and
// checks that only a real layout can answer (sprite pixels, callouts clear
// of the panels, every sheet the stage shows actually loads).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { openHarness } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = resolve(process.env.ARTIFACTS_DIR || join(here, "../../artifacts/battle"));
const MOCK = readFileSync(join(here, "mock-host.js"), "utf8").trim();

let harness;
before(async () => {
  harness = await openHarness();
});
after(async () => {
  await harness?.close();
});

async function seededPage(seed) {
  const context = await harness.browser.newContext({ viewport: { width: 1200, height: 800 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // The browser asks for /favicon.ico on its own; the page names no icon.
  page.on("response", (r) => r.status() >= 400 && !r.url().endsWith("/favicon.ico") && errors.push(`${r.status()} ${r.url()}`));
  await page.addInitScript(`(${MOCK})({})`);
  await page.addInitScript(`{ let s = ${seed}; Math.random = () => { s = (Math.imul(s, 1103515245) + 12345) & 0x7fffffff; return s / 0x80000000; }; }`);
  await page.goto(harness.server.url + "/");
  await page.waitForSelector(".bt-stage .bt-mon");
  return { page, context, errors };
}

const stageState = (page) =>
  page.evaluate(() => {
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height, right: r.right, bottom: r.bottom };
    };
    const q = (sel) => [...document.querySelectorAll(sel)];
    return {
      mons: q(".bt-stage .bt-mon").map((el) => ({
        ...rect(el),
        style: { left: parseFloat(el.style.left), top: parseFloat(el.style.top), w: parseFloat(el.style.width), h: parseFloat(el.style.height) },
        bg: el.style.backgroundImage,
        rendering: getComputedStyle(el).imageRendering,
        opacity: getComputedStyle(el).opacity,
      })),
      callouts: q(".bt-stage .bt-callout").map((el) => ({ ...rect(el), text: el.textContent })),
      panels: q(".ar-box").map(rect),
      stage: rect(document.querySelector(".bt-stage")),
      effects: q(".bt-stage .bt-spr").filter((el) => el.style.zIndex === "8").map((el) => el.style.backgroundImage),
    };
  });

test("the stage plays its battles behind the panels with crisp, loaded sprites", async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  const { page, context, errors } = await seededPage(7);
  try {
    const state0 = await stageState(page);
    assert.deepEqual(state0.stage, { x: 0, y: 0, w: 1200, h: 800, right: 1200, bottom: 800 });
    assert.equal(state0.mons.length, 2);
    for (const m of state0.mons) assert.equal(m.rendering, "pixelated");
    const [foe, me] = state0.mons;
    assert.ok(Math.abs(me.style.top + me.style.h - 532) < 1e-6, "the player's creature stands on its feet line");
    assert.ok(Math.abs(foe.style.top + foe.style.h - 328.08) < 1e-6, "the foe stands on its feet line");
    assert.ok(me.style.h <= 210 && foe.style.h <= 160);

    // Screenshots are taken as the story reaches each moment: a screenshot
    // itself takes long enough to upset fixed delays.
    const moments = [
      ["entry", () => document.querySelector(".bt-stage .bt-ring")],
      ["both-in", () => [...document.querySelectorAll(".bt-stage .bt-mon")].every((el) => el.style.opacity === "1") && !document.querySelector(".bt-stage .bt-ring")],
      ["callout", () => document.querySelector(".bt-stage .bt-callout")],
      ["effect", () => [...document.querySelectorAll(".bt-stage .bt-spr")].some((el) => el.style.zIndex === "8")],
      ["impact", () => document.querySelector(".bt-stage .bt-mon.bt-hit")],
    ];
    for (const [name, reached] of moments) {
      await page.waitForFunction(reached, undefined, { timeout: 10_000, polling: 16 });
      if (name === "effect") await page.waitForTimeout(120);
      const s = await stageState(page);
      for (const c of s.callouts) {
        for (const p of s.panels) {
          const overlaps = c.x < p.right && c.right > p.x && c.y < p.bottom && c.bottom > p.y;
          assert.ok(!overlaps, `callout ${c.text} overlaps a panel`);
        }
      }
      if (name === "effect") assert.equal(s.effects.length, 1);
      await page.screenshot({ path: join(ARTIFACTS, `stage-${name}.png`) });
    }

    // every picture the stage asked for arrived (files) or is inline (data)
    const urls = await page.evaluate(() =>
      performance.getEntriesByType("resource").filter((e) => /\/assets\/.*\.png$/.test(e.name) && !/logo-/.test(e.name)).map((e) => [e.name, e.responseStatus ?? 200]),
    );
    for (const [url, status] of urls) assert.equal(status, 200, url);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a new callout is drawn 10 pixels below its place, as the stage measures it", async () => {
  const { page, context } = await seededPage(7);
  try {
    // a callout put by hand where the server panel is, measured at once
    const result = await page.evaluate(() => {
      const panel = document.querySelector(".ar-box-foe").getBoundingClientRect();
      const stage = document.querySelector(".bt-stage");
      const el = document.createElement("div");
      el.className = "bt-callout";
      el.textContent = "PROBE!";
      el.style.left = `${panel.left + 40}px`;
      el.style.top = `${panel.top + 10}px`;
      stage.append(el);
      const r = el.getBoundingClientRect();
      el.remove();
      return { panelBottom: panel.bottom, drawnTop: r.top, setTop: panel.top + 10 };
    });
    // at its first frame the callout's animation draws it 10 pixels lower
    assert.ok(Math.abs(result.drawnTop - (result.setTop + 10)) < 0.5);
  } finally {
    await context.close();
  }
});
