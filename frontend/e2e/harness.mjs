// Shared pieces of the browser checks: the built page, a loopback server for
// it, system Chromium driven by playwright-core, and the mock shell.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(here, "../dist");
export const ARTIFACTS = resolve(process.env.ARTIFACTS_DIR || join(here, "../../artifacts/page"));

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function requireDist() {
  if (!existsSync(join(DIST, "index.html"))) {
    throw new Error(`no built page at ${DIST}: run "npm run build" first`);
  }
}

const MOCK = readFileSync(join(here, "mock-host.js"), "utf8");

export async function openHarness() {
  requireDist();
  const server = await startServer(DIST);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
  });
  return {
    server,
    browser,
    /**
     * A fresh page with its own storage. `mock` configures the stand-in shell
     * (false: no shell at all); `lang` is put in storage as the saved choice.
     */
    async page({ mock = {}, lang, viewport = { width: 1200, height: 800 }, locale = "en-US", reducedMotion } = {}) {
      const context = await browser.newContext({ viewport, locale, deviceScaleFactor: 1, reducedMotion });
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      if (mock !== false) await page.addInitScript(`(${MOCK.trim()})(${JSON.stringify(mock)})`);
      if (lang) await page.addInitScript(`localStorage.setItem("launcher.lang", ${JSON.stringify(lang)})`);
      await page.goto(server.url + "/");
      await page.waitForSelector(".ar-root");
      await page.evaluate(() => document.fonts.ready);
      return { page, context, errors };
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

export function artifactPath(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return join(ARTIFACTS, name);
}

/** Bounding box of the first element matching `selector`, in page pixels. */
export async function box(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
}
