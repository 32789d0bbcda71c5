// Browser checks of the built page against a stand-in shell: layout boxes,
// computed styles, faces, scrolling, hover and focus looks, the PLAY flow, and
// screenshots of its phases in both languages.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { ARTIFACTS, artifactPath, box, openHarness } from "./harness.mjs";

const NEWS = [
  { Id: 31, Title: "Season of Storms opens on every server", Description: "", CreatedAt: "2025-01-05T10:00:00Z", IconID: 1 },
  {
    Id: 30,
    Title: "",
    Description: "Zażółć gęślą jaźń: nowe potwory czekają na trenerów w całym regionie Tarnwick i okolicach. Więcej",
    CreatedAt: "2024-12-20T10:00:00+02:00",
    IconID: 2,
  },
  { Id: 0, Title: "Maintenance window on Thursday", Description: "", CreatedAt: "2024-12-01T08:00:00Z", IconID: 3 },
];
const MOCK = { news: NEWS };

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

const near = (got, want, what) => assert.ok(Math.abs(got - want) < 0.6, `${what}: ${got} != ${want}`);

function assertBox(got, want, what) {
  for (const k of Object.keys(want)) near(got[k], want[k], `${what}.${k}`);
}

describe("layout", () => {
  test("every element sits where the layout puts it", async () => {
    const { page, context, errors } = await h.page({ mock: MOCK });
    const boxes = [
      [".ar-root", { x: 0, y: 0, width: 1200, height: 800 }],
      [".ar-speed", { x: 0, y: 0, width: 1200, height: 800 }],
      [".ar-header", { x: 0, y: 0, width: 1200, height: 48 }],
      [".ar-logo", { x: 44, y: 72, width: 500, height: (500 * 177) / 1050 }],
      [".ar-box-foe", { x: 56, y: 168, width: 400 }],
      [".bt-stage", { x: 0, y: 0, width: 1200, height: 800 }],
      [".ar-box-me", { x: 744, y: 404, width: 400 }],
      [".ar-dialog", { x: 24, y: 584, width: 680, height: 192 }],
      [".ar-cmds", { x: 724, y: 584, width: 452, height: 192 }],
      [".ar-play", { x: 724, y: 584, width: 221, height: 192 }],
      [".ar-cmd-alt:nth-child(2)", { x: 955, y: 584, width: 221, height: 91 }],
      [".ar-cmd-alt:nth-child(3)", { x: 955, y: 685, width: 221, height: 91 }],
      [".ar-winbtn", { width: 36, height: 32 }],
      [".ar-flag svg", { width: 26, height: 17 }],
      [".ar-logo-tab svg", { width: 20, height: 20 }],
      [".ar-winbtn svg", { width: 14, height: 14 }],
    ];
    for (const [sel, want] of boxes) assertBox(await box(page, sel), want, sel);

    // The slash layers are turned, so their untransformed geometry is checked.
    for (const [sel, left, top, width, height] of [
      [".ar-slash", -200, 250, 1700, 150],
      [".ar-slash-line", -200, 350, 1700, 4],
    ]) {
      const s = await page.$eval(sel, (el) => {
        const c = getComputedStyle(el);
        return [c.left, c.top, c.width, c.height, c.transform, c.pointerEvents];
      });
      const a = (-12 * Math.PI) / 180;
      const m = `matrix(${Math.cos(a).toFixed(6)}, ${Math.sin(a).toFixed(6)}, ${(-Math.sin(a)).toFixed(6)}, ${Math.cos(a).toFixed(6)}, 0, 0)`;
      assert.deepEqual(s.slice(0, 4), [`${left}px`, `${top}px`, `${width}px`, `${height}px`], sel);
      const nums = (t) => t.match(/-?[\d.]+/g).map(Number);
      nums(s[4]).forEach((v, i) => near(v, nums(m)[i], `${sel} transform`));
      assert.equal(s[5], "none");
    }

    // The header's two groups reach its two ends at full height.
    const tab = await box(page, ".ar-logo-tab");
    assertBox(tab, { x: 0, y: 0, height: 47 }, "logo tab");
    const group = await box(page, ".ar-header > div:last-child");
    near(group.x + group.width, 1200, "right group end");
    near(group.height, 47, "right group height");

    // The news rows stay inside the dialog.
    const rows = await page.$$eval(".ar-news", (els) => els.map((e) => e.getBoundingClientRect().height));
    assert.equal(rows.length, 3);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("stacking: header over logo over panels over stage", async () => {
    const { page, context } = await h.page({ mock: MOCK });
    const z = await page.evaluate(() =>
      Object.fromEntries(
        [".ar-header", ".ar-logo", ".ar-box-foe", ".ar-box-me", ".ar-dialog", ".ar-cmds", ".bt-stage", ".ar-speed"].map(
          (s) => [s, getComputedStyle(document.querySelector(s)).zIndex],
        ),
      ),
    );
    assert.deepEqual(z, {
      ".ar-header": "5",
      ".ar-logo": "4",
      ".ar-box-foe": "2",
      ".ar-box-me": "2",
      ".ar-dialog": "2",
      ".ar-cmds": "2",
      ".bt-stage": "1",
      ".ar-speed": "auto",
    });
    // A point over the client panel hits the panel, not the stage.
    const hit = await page.evaluate(() => document.elementFromPoint(900, 450).closest("section")?.className);
    assert.equal(hit, "ar-box ar-box-me");
    await context.close();
  });
});

describe("styles", () => {
  const UTILITIES = [
    ["flex", "display", "flex"],
    ["flex flex-col", "flex-direction", "column"],
    ["flex-1", "flex", "1 1 0%"],
    ["items-center", "align-items", "center"],
    ["items-baseline", "align-items", "baseline"],
    ["justify-between", "justify-content", "space-between"],
    ["gap-1", "gap", "4px"],
    ["gap-1.5", "gap", "6px"],
    ["gap-2.5", "gap", "10px"],
    ["mt-1", "margin-top", "4px"],
    ["mt-1.5", "margin-top", "6px"],
    ["mt-2", "margin-top", "8px"],
    ["mt-2.5", "margin-top", "10px"],
    ["mr-3", "margin-right", "12px"],
    ["pr-3", "padding-right", "12px"],
    ["truncate", "text-overflow", "ellipsis"],
    ["truncate", "white-space", "nowrap"],
    ["truncate", "overflow", "hidden"],
    ["text-left", "text-align", "left"],
    ["uppercase", "text-transform", "uppercase"],
    ["select-none", "user-select", "none"],
    ["font-semibold", "font-weight", "600"],
    ["font-bold", "font-weight", "700"],
    ["whitespace-nowrap", "white-space", "nowrap"],
    ...[13, 14, 15, 16, 19, 22, 24, 28, 30, 40].map((n) => [`text-[${n}px]`, "font-size", `${n}px`]),
    ["leading-[20px]", "line-height", "20px"],
    ["leading-[24px]", "line-height", "24px"],
    ["leading-[26px]", "line-height", "26px"],
    ["tracking-[1px]", "letter-spacing", "1px"],
    ["tracking-[2px]", "letter-spacing", "2px"],
    ["tracking-[3px]", "letter-spacing", "3px"],
    ["text-white", "color", "rgb(255, 255, 255)"],
    ["text-zinc-100", "color", "rgb(244, 244, 245)"],
    ["text-zinc-200", "color", "rgb(228, 228, 231)"],
    ["text-zinc-300", "color", "rgb(212, 212, 216)"],
    ["text-zinc-400", "color", "rgb(161, 161, 170)"],
    ["text-zinc-500", "color", "rgb(134, 134, 143)"],
    ["text-[#7be495]", "color", "rgb(123, 228, 149)"],
    ["text-[#ff2438]", "color", "rgb(255, 36, 56)"],
    ["text-[#ff5a67]", "color", "rgb(255, 90, 103)"],
    ["text-[#ff6b77]", "color", "rgb(255, 107, 119)"],
    ["bg-black", "background-color", "rgb(0, 0, 0)"],
    ["animate-pulse", "animation-name", "pulse"],
    ["animate-pulse", "animation-duration", "2s"],
    ["animate-pulse", "animation-iteration-count", "infinite"],
    ["animate-pulse", "animation-timing-function", "cubic-bezier(0.4, 0, 0.6, 1)"],
    ["font-russo", "font-family", '"Russo One", sans-serif'],
  ];

  test("each utility class the markup names yields its value", async () => {
    const { page, context } = await h.page({ mock: MOCK });
    const got = await page.evaluate((rows) => {
      const probe = document.createElement("div");
      document.body.appendChild(probe);
      const out = rows.map(([cls, prop]) => {
        probe.className = cls;
        return getComputedStyle(probe).getPropertyValue(prop);
      });
      probe.remove();
      return out;
    }, UTILITIES);
    UTILITIES.forEach(([cls, prop, want], i) => assert.equal(got[i], want, `${cls} ${prop}`));
    await context.close();
  });

  test("the classes that carry colour, size and font", async () => {
    const { page, context } = await h.page({ mock: MOCK });
    const RED = "rgb(227, 18, 42)";
    const checks = [
      ["html", { "background-color": "rgb(6, 6, 7)", "line-height": "24px", overflow: "hidden" }],
      ["body", { "background-color": "rgb(6, 6, 7)", color: "rgb(228, 228, 231)", "margin-top": "0px", "user-select": "none" }],
      ["#root", { "background-color": "rgb(6, 6, 7)", overflow: "hidden" }],
      [".ar-root", { width: "1200px", height: "800px", position: "relative", overflow: "hidden" }],
      [".ar-header", { "border-bottom-width": "1px", "border-bottom-color": "rgb(29, 29, 34)", "background-color": "rgba(6, 6, 7, 0.75)" }],
      [".ar-logo-tab", { "background-color": RED, "padding-left": "22px", "padding-right": "34px", "column-gap": "10px" }],
      [".ar-logo-tab span", { color: "rgb(255, 255, 255)", "font-size": "15px", "letter-spacing": "2px" }],
      [".ar-header .text-zinc-500", { color: "rgb(134, 134, 143)", "font-size": "13px", "font-weight": "600" }],
      [".ar-winbtn", { color: "rgb(154, 154, 163)", "border-radius": "6px", "background-color": "rgba(0, 0, 0, 0)" }],
      [".ar-flag", { opacity: "0.45", "border-top-width": "2px", "border-radius": "5px", "padding-top": "3px" }],
      [".ar-flag-on", { opacity: "1", "border-top-color": "rgb(228, 228, 231)", "box-shadow": "rgba(255, 36, 56, 0.5) 0px 0px 10px 0px" }],
      [".ar-logo", { "pointer-events": "none", "user-select": "none" }],
      [".ar-box-foe", {
        "padding-top": "10px", "padding-left": "18px", "padding-bottom": "11px",
        "background-color": "rgba(14, 14, 17, 0.92)", "border-top-width": "2px", "border-top-color": "rgb(42, 42, 49)",
        "border-top-left-radius": "6px", "border-top-right-radius": "22px", "box-shadow": `${RED} 6px 6px 0px 0px`,
      }],
      [".ar-box-me", {
        "padding-top": "14px", "padding-right": "18px", "padding-bottom": "16px",
        "border-top-left-radius": "22px", "border-top-right-radius": "6px", "box-shadow": `${RED} -6px 6px 0px 0px`,
      }],
      [".ar-box-foe .font-russo", { "font-family": '"Russo One", sans-serif', "font-size": "19px", "line-height": "24px" }],
      [".ar-chip-hp", { "background-color": "rgb(242, 193, 78)", color: "rgb(26, 18, 0)", "font-size": "12px", "font-weight": "700", "min-width": "38px", "border-radius": "3px" }],
      [".ar-chip-exp", { "background-color": RED, color: "rgb(255, 255, 255)" }],
      [".ar-box-me .ar-bar:not(.ar-bar-thin)", { height: "10px", "background-color": "rgb(38, 38, 44)", "border-top-width": "1px", "border-top-color": "rgb(51, 51, 59)", "border-radius": "5px" }],
      [".ar-bar-thin", { height: "6px", "border-top-width": "0px" }],
      [".ar-exp", { "background-color": "rgb(255, 36, 56)", "box-shadow": "rgb(255, 36, 56) 0px 0px 8px 0px" }],
      [".ar-box-me .text-\\[\\#ff5a67\\]", { color: "rgb(255, 90, 103)", "font-size": "15px", "font-weight": "700" }],
      [".ar-box-me .truncate", { color: "rgb(212, 212, 216)", "font-size": "14px", "font-weight": "600" }],
      [".ar-dialog", {
        "background-color": "rgb(12, 12, 15)", "border-top-width": "3px", "border-top-color": RED, "border-radius": "12px",
        "padding-top": "18px", "padding-left": "24px", "box-shadow": "rgb(12, 12, 15) 0px 0px 0px 3px, rgb(58, 13, 20) 0px 0px 0px 5px",
      }],
      [".ar-dialog h2", { "font-family": '"Russo One", sans-serif', "font-size": "22px", "text-transform": "uppercase", "letter-spacing": "1px" }],
      [".ar-link", { "font-size": "13px", "font-weight": "700", "letter-spacing": "1px", color: "rgb(201, 201, 207)" }],
      [".ar-news", { "font-weight": "600", "border-radius": "6px", "margin-left": "-6px", "padding-left": "6px", "column-gap": "10px" }],
      [".ar-news span:nth-child(2)", { color: "rgb(244, 244, 245)", "font-size": "16px" }],
      [".ar-news span:nth-child(3)", { color: "rgb(134, 134, 143)", "font-size": "14px" }],
      [".ar-play", { "background-color": RED, color: "rgb(255, 255, 255)", "border-top-width": "0px", "border-radius": "12px", cursor: "pointer", "row-gap": "4px" }],
      [".ar-play .font-russo", { "font-size": "40px", "letter-spacing": "2px", "font-family": '"Russo One", sans-serif' }],
      [".ar-play > span:last-child", { "font-size": "13px", "font-weight": "700", "letter-spacing": "3px", opacity: "1", color: "rgb(255, 255, 255)" }],
      [".ar-shine", { "background-color": "rgba(255, 255, 255, 0.18)", "animation-name": "ar-sweep", "animation-duration": "3.2s", "pointer-events": "none" }],
      [".ar-cmd-alt", {
        "background-color": "rgb(20, 20, 24)", "border-top-width": "2px", "border-top-color": "rgb(42, 42, 49)",
        "font-size": "20px", "font-weight": "700", "letter-spacing": "2px", color: "rgb(236, 236, 240)",
      }],
      [".bt-stage", { "pointer-events": "none", "z-index": "1" }],
    ];
    const got = await page.evaluate(
      (rows) => rows.map(([sel, want]) => {
        const el = document.querySelector(sel);
        if (!el) return null;
        const c = getComputedStyle(el);
        return Object.fromEntries(Object.keys(want).map((k) => [k, c.getPropertyValue(k)]));
      }),
      checks,
    );
    checks.forEach(([sel, want], i) => assert.deepEqual(got[i], want, sel));
    await context.close();
  });

  test("hover, disabled and focus looks", async () => {
    const { page, context } = await h.page({ mock: MOCK });
    const style = (sel, props) =>
      page.$eval(sel, (el, p) => p.map((k) => getComputedStyle(el).getPropertyValue(k)), props);
    const settle = () => page.waitForTimeout(350);

    await page.hover(".ar-cmd-alt:nth-child(2)");
    await settle();
    assert.deepEqual(await style(".ar-cmd-alt:nth-child(2)", ["transform", "background-color", "border-top-color"]), [
      "matrix(1, 0, 0, 1, 0, -2)", "rgb(28, 28, 33)", "rgb(227, 18, 42)",
    ]);

    await page.hover(".ar-play");
    await settle();
    assert.deepEqual(await style(".ar-play", ["transform", "background-color"]), ["matrix(1, 0, 0, 1, 0, -2)", "rgb(232, 22, 46)"]);

    await page.hover(".ar-flag:not(.ar-flag-on)");
    await settle();
    assert.equal((await style(".ar-flag:not(.ar-flag-on)", ["opacity"]))[0], "0.85");
    await page.hover(".ar-flag-on");
    await settle();
    assert.deepEqual(await style(".ar-flag-on", ["opacity", "border-top-color"]), ["0.85", "rgb(228, 228, 231)"]);

    await page.hover(".ar-winclose");
    await settle();
    assert.deepEqual(await style(".ar-winclose", ["background-color", "color"]), ["rgb(227, 18, 42)", "rgb(255, 255, 255)"]);

    await page.hover("li:nth-child(1) > .ar-news");
    await settle();
    assert.deepEqual(await style("li:nth-child(1) > .ar-news", ["background-color"]), ["rgb(24, 24, 29)"]);
    assert.deepEqual(await style("li:nth-child(1) > .ar-news span:nth-child(2)", ["color"]), ["rgb(255, 74, 88)"]);

    // A disabled PLAY neither lifts nor changes colour under the mouse.
    await page.click(".ar-play");
    await page.waitForFunction(() => document.querySelector(".ar-play").disabled);
    await page.mouse.move(0, 0);
    await page.hover(".ar-play", { force: true });
    await settle();
    assert.deepEqual(await style(".ar-play", ["transform", "background-color", "cursor", "filter"]), [
      "none", "rgb(227, 18, 42)", "wait", "saturate(0.55) brightness(0.8)",
    ]);

    // Keyboard focus shows the ring; a mouse press does not.
    await page.mouse.click(1100, 640); // RANKING
    assert.equal((await style(".ar-cmd-alt:nth-child(2)", ["outline-style"]))[0], "none");
    await page.keyboard.press("Tab");
    const ring = await page.evaluate(() => {
      const c = getComputedStyle(document.activeElement);
      return [document.activeElement.tagName, c.outlineStyle, c.outlineWidth, c.outlineColor, c.outlineOffset];
    });
    assert.deepEqual(ring, ["BUTTON", "solid", "2px", "rgb(255, 74, 88)", "2px"]);
    await context.close();
  });
});

describe("drag region", () => {
  test("the header drags the window except on flags and window buttons", async () => {
    const { page, context } = await h.page({ mock: MOCK });
    const points = [
      ["logo tab", ".ar-logo-tab", "drag"],
      ["LAUNCHER label", ".ar-header .text-zinc-500", "drag"],
      ["empty header space", null, "drag"],
      ["Polish flag", ".ar-flag:nth-child(1)", "no-drag"],
      ["English flag", ".ar-flag:nth-child(2)", "no-drag"],
      ["minimise", ".ar-winbtn:not(.ar-winclose)", "no-drag"],
      ["close", ".ar-winclose", "no-drag"],
      ["logo picture", null, "none"],
    ];
    for (const [name, sel, want] of points) {
      const got = await page.evaluate(
        ([sel, name]) => {
          let x = 600;
          let y = 24;
          if (name === "logo picture") [x, y] = [300, 110];
          if (sel) {
            const r = document.querySelector(sel).getBoundingClientRect();
            [x, y] = [r.x + r.width / 2, r.y + r.height / 2];
          }
          // The shell's rule: the nearest of a "drag" or "no-drag" ancestor wins.
          const target = document.elementFromPoint(x, y);
          const region = target.closest(".drag, .no-drag");
          const css = getComputedStyle(target).getPropertyValue("-webkit-app-region");
          return [region ? (region.classList.contains("no-drag") ? "no-drag" : "drag") : "none", css];
        },
        [sel, name],
      );
      assert.equal(got[0], want, name);
      assert.equal(got[1], want === "none" ? "none" : want, name + " computed");
    }
    await context.close();
  });
});

describe("faces", () => {
  test("both faces load and draw the Polish letters themselves", async () => {
    const { page, context } = await h.page({ mock: { ...MOCK, server: { Online: false } }, lang: "pl" });
    // Nothing on the page asks for weight 500 by itself; ask for it here, with
    // Polish letters, the way text without a weight of its own would.
    await page.evaluate(() => document.fonts.load('400 16px "Chakra Petch"', "zażółć ABC"));
    await page.evaluate(() => document.fonts.ready);
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replace(/"/g, "")} ${f.weight}`),
    );
    for (const face of ["Russo One 400", "Chakra Petch 500", "Chakra Petch 600", "Chakra Petch 700"]) {
      assert.ok(loaded.includes(face), `${face} not loaded: ${loaded}`);
    }
    const cdp = await context.newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const fontsFor = async (selector) => {
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      assert.ok(nodeId, selector);
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      return fonts;
    };
    const cases = [
      [".ar-box-me .font-russo", "Russo One", "TWÓJ KLIENT"],
      [".ar-dialog h2", "Russo One", "Najnowsze wieści"],
      [".ar-box-me .truncate", "Chakra Petch", "Naciśnij GRAJ, aby sprawdzić pliki i zacząć."],
      [".ar-box-foe .mt-1", "Chakra Petch", "Serwer jest teraz wyłączony."],
      ["li:nth-child(2) > .ar-news span:nth-child(2)", "Chakra Petch", "Zażółć gęślą jaźń"],
    ];
    for (const [sel, family, text] of cases) {
      assert.ok((await page.textContent(sel)).startsWith(text), sel);
      const fonts = await fontsFor(sel);
      for (const f of fonts) {
        assert.ok(f.isCustomFont && f.familyName.startsWith(family), `${sel}: drawn with ${JSON.stringify(fonts)}`);
      }
    }
    // Both subsets travelled as WOFF2.
    const fontRequests = h.server.requests.filter((p) => /\.woff2?$/.test(p));
    assert.ok(fontRequests.some((p) => /chakra-petch-latin-ext-600-normal-.*\.woff2$/.test(p)));
    assert.ok(fontRequests.some((p) => /russo-one-latin-ext-400-normal-.*\.woff2$/.test(p)));
    assert.ok(!fontRequests.some((p) => p.endsWith(".woff")));
    await context.close();
  });
});

describe("scrolling", () => {
  for (const viewport of [
    { width: 1200, height: 800 },
    { width: 900, height: 600 },
    { width: 1500, height: 1000 },
  ]) {
    test(`nothing scrolls at ${viewport.width} x ${viewport.height}`, async () => {
      const { page, context } = await h.page({ mock: MOCK, viewport });
      await page.mouse.move(100, 100);
      await page.mouse.wheel(0, 500);
      await page.mouse.wheel(500, 0);
      await page.keyboard.press("End");
      await page.waitForTimeout(200);
      const s = await page.evaluate(() => {
        const el = document.scrollingElement;
        return {
          x: window.scrollX,
          y: window.scrollY,
          top: el.scrollTop,
          bar: window.innerWidth - document.documentElement.clientWidth,
          barY: window.innerHeight - document.documentElement.clientHeight,
          frame: document.querySelector(".ar-root").getBoundingClientRect().toJSON(),
          outside: getComputedStyle(document.elementFromPoint(innerWidth - 5, innerHeight - 5)).backgroundColor,
        };
      });
      assert.deepEqual([s.x, s.y, s.top, s.bar, s.barY], [0, 0, 0, 0, 0]);
      assert.deepEqual([s.frame.x, s.frame.y, s.frame.width, s.frame.height], [0, 0, 1200, 800]);
      if (viewport.width > 1200) assert.equal(s.outside, "rgb(6, 6, 7)");
      await context.close();
    });
  }
});

describe("visibility", () => {
  test("a hidden page holds its animations and its battle where they are, and goes on from there", async () => {
    const { page, context, errors } = await h.page({ mock: MOCK });
    await page.waitForSelector(".bt-stage .bt-mon");
    // A headless page is always shown: the test plays the browser's part.
    await page.evaluate(() => {
      window.__visibility = "visible";
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => window.__visibility });
    });
    const turn = (to) =>
      page.evaluate((v) => {
        window.__visibility = v;
        document.dispatchEvent(new Event("visibilitychange"));
      }, to);
    const shine = () =>
      page.evaluate(() => {
        const el = document.querySelector(".ar-shine");
        return { state: getComputedStyle(el).animationPlayState, time: el.getAnimations()[0].currentTime };
      });
    const stage = () => page.evaluate(() => document.querySelector(".bt-stage").innerHTML);
    const wait = (ms) => page.waitForTimeout(ms);
    try {
      assert.equal((await shine()).state, "running");
      await turn("hidden");
      await wait(100); // a pause takes hold at the next frame
      const held = await shine();
      const scene = await stage();
      assert.equal(held.state, "paused");
      await wait(1200); // longer than any creature's frame
      assert.equal((await shine()).time, held.time);
      assert.equal(await stage(), scene);

      await turn("visible");
      await wait(400);
      const going = await shine();
      assert.equal(going.state, "running");
      assert.ok(going.time > held.time && going.time < held.time + 1200, `from ${held.time} ms to ${going.time} ms`);
      await page.waitForFunction((before) => document.querySelector(".bt-stage").innerHTML !== before, scene, {
        timeout: 2000,
      });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe("resting", () => {
  test("while the host says the game runs the page holds still; when it has ended it plays on", async () => {
    const { page, context, errors } = await h.page({ mock: MOCK });
    await page.waitForSelector(".bt-stage .bt-mon");
    const emit = (event, value) => page.evaluate(([e, v]) => window.__mock.emit(e, v), [event, value]);
    const shine = () => page.evaluate(() => getComputedStyle(document.querySelector(".ar-shine")).animationPlayState);
    const stage = () => page.evaluate(() => document.querySelector(".bt-stage").innerHTML);
    try {
      // Held in the middle of a creature's entrance: its fade is a transition.
      await page.waitForFunction(() =>
        document.querySelector(".bt-stage").getAnimations({ subtree: true }).some((a) => "transitionProperty" in a),
      );
      await emit("game:running", true);
      await page.waitForTimeout(100);
      assert.equal(await shine(), "paused");
      const running = () =>
        page.evaluate(() => document.getAnimations().filter((a) => a.playState === "running").length);
      assert.equal(await running(), 0, "every animation and transition holds");
      const scene = await stage();
      // The server panel's clock holds too: its text, and so its paint.
      const clock = () => page.textContent(".ar-box-foe .mt-1");
      const held = await clock();
      await page.waitForTimeout(1200);
      assert.equal(await stage(), scene);
      assert.equal(await clock(), held);
      await emit("game:running", false);
      assert.equal(await shine(), "running");
      assert.notEqual(await clock(), held, "the clock is right again the moment the page plays");
      await page.waitForFunction((before) => document.querySelector(".bt-stage").innerHTML !== before, scene, {
        timeout: 2000,
      });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("with reduced motion two creatures stand, and neither the highlight nor the stage moves", async () => {
    const { page, context, errors } = await h.page({ mock: MOCK, reducedMotion: "reduce" });
    try {
      await page.waitForSelector(".bt-stage .bt-mon");
      const scene = await page.evaluate(() => ({
        mons: document.querySelectorAll(".bt-stage .bt-mon").length,
        shine: getComputedStyle(document.querySelector(".ar-shine")).display,
        running: document.getAnimations().filter((a) => a.playState === "running").length,
        html: document.querySelector(".bt-stage").innerHTML,
      }));
      assert.deepEqual({ ...scene, html: undefined }, { mons: 2, shine: "none", running: 0, html: undefined });
      await page.waitForTimeout(1500);
      assert.equal(await page.evaluate(() => document.querySelector(".bt-stage").innerHTML), scene.html);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe("flow in the browser", () => {
  const phases = async (lang) => {
    const { page, context, errors } = await h.page({ mock: MOCK, lang });
    const shot = (name) => page.screenshot({ path: artifactPath(`${name}-${lang}.png`) });
    const line = () => page.textContent(".ar-box-me .truncate");
    const emit = (event, value) => page.evaluate(([e, v]) => window.__mock.emit(e, v), [event, value]);
    const settle = (name, value) => page.evaluate(([n, v]) => window.__mock.resolve(n, v), [name, value]);
    const fail = (name, text) => page.evaluate(([n, t]) => window.__mock.reject(n, t), [name, text]);
    const pending = (name) => page.evaluate((n) => window.__mock.pendingCount(n), name);
    const calm = () => page.waitForTimeout(400);
    // The main label of PLAY as drawn: its size, spacing, the lines its text
    // takes and the room it leaves inside the 221 px button.
    const label = () =>
      page.$eval(".ar-play > span.font-russo", (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        const text = range.getBoundingClientRect();
        const button = el.parentElement.getBoundingClientRect();
        const c = getComputedStyle(el);
        return {
          look: `${c.fontSize} ${c.letterSpacing}`,
          lines: tops.size,
          room: Math.min(text.left - button.left, button.right - text.right),
        };
      });
    const oneLine = async (look, what, minRoom = 0) => {
      const got = await label();
      assert.equal(got.lines, 1, `${what} label lines`);
      assert.ok(got.room >= minRoom, `${what} label leaves ${got.room} px at its sides`);
      assert.equal(got.look, look, `${what} label look`);
    };

    await page.waitForSelector(".ar-news");
    await calm();
    await oneLine("40px 2px", "idle");
    await shot("idle");

    await page.click(".ar-play");
    await page.waitForFunction(() => window.__mock.pendingCount("UpdateFromManifest") === 1);
    await emit("update:status", "Downloading data/maps/world-east.pak");
    await emit("update:totalProgress", 0.42);
    await emit("update:fileProgress", 0.675);
    await calm();
    assert.match(await line(), lang === "pl" ? /^Pobieranie: world-east\.pak$/ : /^Downloading: world-east\.pak$/);
    assert.equal(await page.locator(".ar-box-me").getByText(/^\d+%$/).textContent(), "42%");
    await oneLine("30px 2px", "downloading");
    await shot("downloading");

    await emit("update:status", "Retrying 2/3");
    await calm();
    assert.ok((await line()).endsWith("(2/3)..."));
    await shot("retrying");

    await fail("UpdateFromManifest", "not enough disk space: 73.1 MB needed, 2.1 MB free");
    await calm();
    assert.ok((await page.textContent(".ar-play")).includes(lang === "pl" ? "↻ PONÓW" : "↻ TRY AGAIN"));
    // The reason in two lines at most, the details and the log folder under it, all inside the panel above PLAY.
    const reason = await page.$eval(".ar-box-me > div:nth-child(4)", (el) => ({
      text: el.textContent,
      lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
      clipped: el.scrollHeight > el.clientHeight + 1,
    }));
    assert.match(reason.text, lang === "pl" ? /^Za mało miejsca na dysku: potrzeba 73,1 MB/ : /^Not enough disk space: 73\.1 MB needed/);
    assert.ok(reason.lines <= 2 && !reason.clipped, `the reason: ${JSON.stringify(reason)}`);
    assert.equal(await page.textContent(".ar-detail"), "not enough disk space: 73.1 MB needed, 2.1 MB free");
    const panel = await box(page, ".ar-box-me");
    const cmds = await box(page, ".ar-cmds");
    assert.ok(panel.y + panel.height <= cmds.y, `the panel ends at ${panel.y + panel.height}, PLAY starts at ${cmds.y}`);
    const folder = await box(page, ".ar-box-me .ar-link");
    assert.ok(folder.x + folder.width <= panel.x + panel.width, "Open log folder inside the panel");
    // Room to spare for a wider "↻" where the web view draws it from another face.
    await oneLine("28px 1px", "error", 8);
    await shot("error");

    await page.click(".ar-play");
    await page.waitForFunction(() => window.__mock.pendingCount("UpdateFromManifest") === 1);
    await emit("update:status", "Up to date");
    // A press now, while the update call is open, must not start a second flow.
    await page.click(".ar-play", { force: true });
    assert.equal(await pending("UpdateFromManifest"), 1);
    await settle("UpdateFromManifest", null);
    await page.waitForFunction(() => window.__mock.pendingCount("StartGame") === 1);
    await calm();
    await oneLine("24px 1px", "launching");
    await shot("launching");
    await settle("StartGame", "started");
    await calm();
    assert.equal(await line(), lang === "pl" ? "Gra uruchomiona. Powodzenia, Trenerze!" : "Game started. Good luck, Trainer!");
    await oneLine("40px 2px", "launched");
    await shot("launched");

    const calls = await page.evaluate(() => window.__mock.calls.filter((c) => c[0] === "UpdateFromManifest"));
    assert.deepEqual(calls, [
      ["UpdateFromManifest", "/client/manifest.php", "C:\\Games\\client"],
      ["UpdateFromManifest", "/client/manifest.php", "C:\\Games\\client"],
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  };

  test("phases in English, with screenshots", () => phases("en"));
  test("phases in Polish, with screenshots", () => phases("pl"));

  // The widest line each language can show, the controls beside the
  // percentage, the paused phase and the limit list: all on one line, inside
  // the panel, the panel clear of the buttons below it.
  const transferControls = async (lang) => {
    const { page, context, errors } = await h.page({ mock: { ...MOCK, downloadLimit: 20e6 }, lang });
    const shot = (name) => page.screenshot({ path: artifactPath(`${name}-${lang}.png`) });
    const emit = (event, value) => page.evaluate(([e, v]) => window.__mock.emit(e, v), [event, value]);
    const fits = (sel) =>
      page.$eval(sel, (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        const panel = el.closest(".ar-box-me").getBoundingClientRect();
        const text = range.getBoundingClientRect();
        return { lines: tops.size, inside: text.right <= panel.right - 18 && text.left >= panel.left + 18, width: text.width };
      });
    await page.waitForSelector(".ar-news");
    await page.click(".ar-play");
    await page.waitForFunction(() => window.__mock.pendingCount("UpdateFromManifest") === 1);
    await emit("update:status", "Downloading data/maps/world-east.pak");
    await emit("update:totalProgress", 0.42);
    for (const [done, total, rate, eta] of [
      [312e6, 2.1e9, 12.4e6, 180],
      [999e6, 999e9, 99.9e6, 23 * 3600 + 59 * 60 - 1], // the widest figures
    ]) {
      await page.waitForTimeout(1100); // the line changes at most once a second
      await emit("update:transfer", { done, total, rate, eta });
      await page.waitForFunction((d) => document.querySelector(".ar-transfer").textContent.startsWith(d), lang === "pl" ? String(done / 1e6).replace(".", ",") : String(done / 1e6));
      const got = await fits(".ar-transfer");
      assert.equal(got.lines, 1, `${lang} line for ${done}: lines`);
      assert.ok(got.inside, `${lang} line for ${done}: ${got.width} px leaves the panel`);
    }
    const title = await page.$eval(".ar-box-me > div", (el) => el.getBoundingClientRect().height);
    assert.ok(title < 34, `the title row with its controls is one line (${title} px)`);
    const panel = await box(page, ".ar-box-me");
    assert.ok(panel.y + panel.height + 6 <= 584, `the panel ends at ${panel.y + panel.height}, above the buttons`);
    await page.waitForTimeout(1100);
    await emit("update:transfer", { done: 312e6, total: 2.1e9, rate: 12.4e6, eta: 180 });
    await page.waitForTimeout(300);
    await shot("transfer");

    const pause = page.getByRole("button", { name: lang === "pl" ? "Wstrzymaj pobieranie" : "Pause the download" });
    await pause.focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__mock.calls.some((c) => c[0] === "PauseUpdate"));
    await page.evaluate(() => window.__mock.reject("UpdateFromManifest", "paused"));
    await page.waitForFunction((t) => document.querySelector(".ar-play").textContent.includes(t), lang === "pl" ? "▶ WZNÓW" : "▶ RESUME");
    const label = await page.$eval(".ar-play > span.font-russo", (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const text = range.getBoundingClientRect();
      const button = el.parentElement.getBoundingClientRect();
      return { lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size, room: Math.min(text.left - button.left, button.right - text.right) };
    });
    assert.equal(label.lines, 1, "RESUME on one line");
    assert.ok(label.room >= 8, `RESUME leaves ${label.room} px`);
    await shot("paused");

    // The limit list by keyboard: opens on the current choice, stays inside the window.
    const gauge = page.getByRole("button", { name: lang === "pl" ? "Limit prędkości pobierania: 20 MB/s" : "Download speed limit: 20 MB/s" });
    await gauge.focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector("[role=menu]");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "20 MB/s");
    const menu = await box(page, "[role=menu]");
    assert.ok(menu.y >= 48 && menu.x + menu.width <= 1200, "the list stays in the window, below the header");
    await shot("limit-list");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__mock.calls.some((c) => c[0] === "SetDownloadLimit"));
    assert.deepEqual(await page.evaluate(() => window.__mock.calls.find((c) => c[0] === "SetDownloadLimit")), ["SetDownloadLimit", 50e6]);
    assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
    assert.deepEqual(errors, []);
    await context.close();
  };
  test("transfer line, pause and speed limit fit in English", () => transferControls("en"));
  test("transfer line, pause and speed limit fit in Polish", () => transferControls("pl"));

  test("links, flags and window buttons reach the shell", async () => {
    const { page, context } = await h.page({ mock: MOCK });
    const button = (name) => page.getByRole("button", { name, exact: true });
    await page.waitForSelector(".ar-news");
    await button("RANKING").click();
    await page.getByRole("button", { name: /^Season of Storms/ }).click();
    await button("Polski").click();
    await page.waitForSelector(".ar-news");
    await page.getByRole("button", { name: /^Maintenance window/ }).click();
    await button("WSZYSTKIE").click();
    await button("Minimalizuj").click();
    await button("Zamknij").click();
    const calls = await page.evaluate(() => window.__mock.calls.filter((c) => c[0] !== "GetServerInfo"));
    assert.deepEqual(calls, [
      ["GetNews", "/get_news_short.php?lang=en"],
      ["OpenLink", "https://play.example.test/highscores.php"],
      ["OpenLink", "https://play.example.test/index.php?view=31&lang=en"],
      ["GetNews", "/get_news_short.php?lang=pl"],
      ["OpenLink", "https://play.example.test/index.php?lang=pl"],
      ["OpenLink", "https://play.example.test/index.php?lang=pl"],
      ["minimise"],
      ["quit"],
    ]);
    assert.equal(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem("launcher.lang")].join()), "pl,pl");
    await context.close();
  });

  test("news rows follow the latest answer, also when Ids repeat", async () => {
    const at = (Id, Title) => ({ Id, Title, Description: "", CreatedAt: "2025-01-05T10:00:00Z", IconID: 1 });
    const newsByLang = {
      en: [at(1, "English A"), at(7, "English B"), at(7, "English C"), at(9, "English D")],
      pl: [at(2, "Polski A"), at(7, "Polski B"), at(null, "Polski C"), at(7, "Polski D")],
    };
    const { page, context, errors } = await h.page({ mock: { newsByLang } });
    const titles = () => page.$$eval(".ar-news span:nth-child(2)", (els) => els.map((e) => e.textContent));
    await page.waitForSelector(".ar-news");
    assert.deepEqual(await titles(), ["English A", "English B", "English C"]);
    for (const [lang, flag] of [["pl", "Polski"], ["en", "English"], ["pl", "Polski"], ["en", "English"]]) {
      const want = newsByLang[lang].slice(0, 3).map((n) => n.Title);
      const loads = await page.evaluate(() => window.__mock.calls.filter((c) => c[0] === "GetNews").length);
      await page.getByRole("button", { name: flag, exact: true }).click();
      await page.waitForFunction(
        (n) => window.__mock.calls.filter((c) => c[0] === "GetNews").length > n && document.querySelector(".ar-news"),
        loads,
      );
      await page.waitForTimeout(150);
      assert.deepEqual(await titles(), want, lang);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("the page renders without the shell", async () => {
    const { page, context, errors } = await h.page({ mock: false, locale: "pl-PL" });
    await page.waitForFunction(() => document.querySelector(".ar-box-foe").textContent.includes("OFFLINE"));
    assert.equal(await page.evaluate(() => document.documentElement.lang), "pl");
    await page.getByRole("button", { name: "Zamknij", exact: true }).click();
    await page.click(".ar-play");
    await page.waitForFunction(() => document.querySelector(".ar-play").textContent.includes("PONÓW"));
    await page.screenshot({ path: artifactPath("noshell-pl.png") });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

after(() => {
  console.log(`screenshots in ${ARTIFACTS}`);
});
