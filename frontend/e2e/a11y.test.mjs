// The page's accessibility in the browser: axe-core (WCAG 2.1 A and AA) over
// every state a player meets, in both languages, and what the accessibility
// tree offers a screen reader (landmarks, names, the progress bars, the live
// regions). Any serious or critical violation fails.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AxeBuilder } from "@axe-core/playwright";
import { openHarness } from "./harness.mjs";

const NEWS = [
  { Id: 31, Title: "Season of Storms opens on every server", Description: "", CreatedAt: "2025-01-05T10:00:00Z", IconID: 1 },
  { Id: 30, Title: "Zażółć gęślą jaźń: nowe potwory", Description: "", CreatedAt: "2024-12-20T10:00:00+02:00", IconID: 2 },
  { Id: 0, Title: "Maintenance window on Thursday", Description: "", CreatedAt: "2024-12-01T08:00:00Z", IconID: 3 },
];
const MOCK = { news: NEWS, downloadLimit: 20e6 };
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

/**
 * PLAY's sub-line ("START BATTLE") is a tagline, not its label: the button is
 * named by its action alone and the sub-line is its description. axe counts
 * every word drawn inside a button as its label, so this one finding on this
 * one element is expected; the test below checks instead that the name holds
 * the drawn action.
 */
const EXPECTED = (rule, target) => rule === "label-content-name-mismatch" && target === ".ar-play";

/** The serious and critical violations on the page as it is now, one line each. */
async function violations(page) {
  // Transitions (bar widths, hovers) finish first: axe reads the colours drawn.
  await page.waitForTimeout(400);
  const { violations: found } = await new AxeBuilder({ page }).withTags(TAGS).analyze();
  return found
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) =>
      v.nodes
        .filter((n) => !EXPECTED(v.id, n.target.join(" ")))
        .map((n) => `${v.id}: ${n.target.join(" ")} — ${n.failureSummary?.split("\n").slice(1).join(" ")}`),
    );
}

/** Drives the page through the states a player meets; `check` runs in each. */
async function walk(lang, check) {
  const { page, context, errors } = await h.page({ mock: MOCK, lang });
  const emit = (event, value) => page.evaluate(([e, v]) => window.__mock.emit(e, v), [event, value]);
  const settle = (name, value) => page.evaluate(([n, v]) => window.__mock.resolve(n, v), [name, value]);
  const fail = (name, text) => page.evaluate(([n, t]) => window.__mock.reject(n, t), [name, text]);
  const opened = (name) => page.waitForFunction((n) => window.__mock.pendingCount(n) === 1, name);
  try {
    await page.waitForSelector(".ar-news");
    await check("idle", page);

    await page.click(".ar-play");
    await opened("UpdateFromManifest");
    await emit("update:status", "Downloading data/maps/world-east.pak");
    await emit("update:totalProgress", 0.4);
    await emit("update:fileProgress", 0.675);
    await emit("update:transfer", { done: 400e6, total: 1e9, rate: 12.4e6, eta: 180 });
    await check("downloading", page);

    await page.click(".ar-tool[aria-label]");
    await page.waitForFunction(() => window.__mock.calls.some((c) => c[0] === "PauseUpdate"));
    await fail("UpdateFromManifest", "paused");
    await page.waitForFunction(() => document.querySelector(".ar-box-me .truncate").textContent.match(/paused|wstrzymane/));
    await check("paused", page);

    await page.click(".ar-play");
    await opened("UpdateFromManifest");
    await fail("UpdateFromManifest", "update failed after 4 attempts");
    await page.waitForFunction(() => !document.querySelector(".ar-play").disabled);
    await check("failed", page);

    await page.click(".ar-play");
    await opened("UpdateFromManifest");
    await settle("UpdateFromManifest", null);
    await opened("StartGame");
    await settle("StartGame", "started");
    await emit("game:running", true);
    await page.waitForFunction(() => document.documentElement.classList.contains("ar-paused"));
    await check("in-game", page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

describe("axe-core, WCAG 2.1 AA", () => {
  for (const lang of ["en", "pl"]) {
    test(`no serious or critical violation in any state (${lang})`, async () => {
      const found = {};
      await walk(lang, async (state, page) => {
        const v = await violations(page);
        if (v.length) found[state] = v;
      });
      const { page, context } = await h.page({ mock: { ...MOCK, server: { Online: false } }, lang });
      await page.waitForFunction(() => document.querySelector(".ar-box-foe").textContent.includes("OFFLINE"));
      await page.waitForSelector(".ar-news");
      const offline = await violations(page);
      if (offline.length) found.offline = offline;
      await context.close();
      assert.deepEqual(found, {});
    });
  }
});

describe("what a screen reader is offered", () => {
  const WORDS = {
    en: { play: "Play", retry: "Try again", resume: "Resume", sub: "START BATTLE", flags: "Language" },
    pl: { play: "Graj", retry: "Ponów", resume: "Wznów", sub: "DO WALKI!", flags: "Język" },
  };

  for (const lang of ["en", "pl"]) {
    test(`landmarks, names, bars and live regions (${lang})`, async () => {
      const w = WORDS[lang];
      const seen = {};
      await walk(lang, async (state, page) => {
        // Name and description as Chromium computes them for assistive technology.
        const cdp = await page.context().newCDPSession(page);
        const { root } = await cdp.send("DOM.getDocument");
        const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: ".ar-play" });
        const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
        await cdp.detach();
        const button = nodes[0];
        const drawn = await page.$eval(".ar-play > span.font-russo", (el) => el.textContent);
        seen[state] = await page.evaluate(() => {
          const bars = [...document.querySelectorAll("[role=progressbar]")].map((b) => [
            b.getAttribute("aria-label"),
            b.getAttribute("aria-valuenow"),
            b.getAttribute("aria-valuetext"),
          ]);
          return {
            bars,
            status: document.querySelector("[role=status]")?.textContent ?? null,
            alert: document.querySelector("[role=alert]")?.textContent ?? null,
          };
        });
        Object.assign(seen[state], { name: button?.name?.value, desc: button?.description?.value, drawn });
        if (state === "idle") {
          const tree = await page.locator("body").ariaSnapshot();
          seen.tree = tree;
        }
      });

      assert.equal(seen.idle.name, w.play);
      assert.equal(seen.idle.desc, w.sub);
      assert.equal(seen.failed.name, w.retry);
      assert.equal(seen.paused.name, w.resume);
      // Whoever speaks the drawn label to a voice control finds the button.
      for (const state of ["idle", "failed", "paused"]) {
        const words = seen[state].drawn.replace(/[^\p{L}\s]/gu, "").trim().toLowerCase();
        assert.ok(seen[state].name.toLowerCase().includes(words), `${state}: "${seen[state].name}" holds "${words}"`);
      }

      // The client panel's two bars; a download fills them with values and words.
      assert.equal(seen.idle.bars.length, 2);
      const [file, total] = seen.downloading.bars;
      assert.equal(file[1], "68");
      assert.equal(total[1], "40");
      assert.equal(total[2], lang === "pl" ? "40 %, 400 MB z 1,0 GB" : "40 %, 400 MB of 1.0 GB");
      assert.equal(seen.failed.alert, lang === "pl" ? "Nie udało się pobrać aktualizacji. Spróbuj ponownie." : "Could not download the update. Try again.");
      assert.equal(seen.idle.alert, "");
      assert.ok(seen.paused.status.length > 0, "the pause is said");

      // One main landmark, one level-one heading, the panels as named regions,
      // the news as a list of three, the flags as a named group.
      const tree = seen.tree;
      assert.match(tree, /- main:/);
      assert.equal(tree.match(/- heading "[^"]*" \[level=1\]/g)?.length, 1, tree);
      assert.match(tree, new RegExp(`- group "${w.flags}"`));
      assert.match(tree, /- list:\n(\s+- listitem:[^\n]*\n(\s{6,}[^\n]*\n)*){3}/);
      assert.ok((tree.match(/- region "/g) ?? []).length >= 3, tree);
      assert.doesNotMatch(tree, /[▶↻▸●]/, "glyphs stay out of the tree");
    });
  }

  test("the selected flag looks other than the focus ring", async () => {
    const { page, context } = await h.page({ mock: MOCK });
    const look = (sel) =>
      page.$eval(sel, (el) => {
        const c = getComputedStyle(el);
        return { border: c.borderTopColor, outline: c.outlineColor, outlineStyle: c.outlineStyle, pressed: el.getAttribute("aria-pressed") };
      });
    await page.focus(".ar-flag-on");
    await page.keyboard.press("Shift+Tab"); // the other flag, by keyboard: the ring shows
    const focused = await look(".ar-flag:not(.ar-flag-on)");
    const selected = await look(".ar-flag-on");
    assert.equal(focused.outlineStyle, "solid");
    assert.equal(selected.pressed, "true");
    assert.equal(focused.pressed, "false");
    assert.notEqual(selected.border, focused.outline, "the selected frame is not the ring's colour");
    await context.close();
  });
});
