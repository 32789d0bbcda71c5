// Checks the built file set: the page document, hashed names under /assets/,
// and that every file is named by exactly what needs it and nothing more.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { DIST, requireDist } from "./harness.mjs";

requireDist();
const assets = readdirSync(join(DIST, "assets"));
const html = readFileSync(join(DIST, "index.html"), "utf8");
const js = assets.filter((f) => f.endsWith(".js"));
const css = assets.filter((f) => f.endsWith(".css"));
const script = js.length === 1 ? readFileSync(join(DIST, "assets", js[0]), "utf8") : "";
const sheet = css.length === 1 ? readFileSync(join(DIST, "assets", css[0]), "utf8") : "";
const HASH = "[A-Za-z0-9_-]{8}";

test("the root holds only index.html and assets/", () => {
  assert.deepEqual(readdirSync(DIST).sort(), ["assets", "index.html"]);
  for (const f of assets) assert.ok(statSync(join(DIST, "assets", f)).isFile(), f);
});

test("one script and one style sheet with hashed names", () => {
  assert.equal(js.length, 1, js.join());
  assert.equal(css.length, 1, css.join());
  assert.match(js[0], new RegExp(`^index-${HASH}\\.js$`));
  assert.match(css[0], new RegExp(`^index-${HASH}\\.css$`));
});

test("the page document, in order", () => {
  const want = [
    /^<!DOCTYPE html>\s*/i,
    // English until the page sets the chosen language (LauncherRoot).
    /<html lang="en">\s*/,
    /<head>\s*/,
    /<meta charset="UTF-8"\s*\/?>\s*/,
    /<meta name="viewport" content="width=device-width, initial-scale=1.0"\s*\/?>\s*/,
    /<title>Vellari Tarnwick Launcher<\/title>\s*/,
    new RegExp(`<script type="module" crossorigin src="/assets/${js[0]}"></script>\\s*`),
    new RegExp(`<link rel="stylesheet" crossorigin href="/assets/${css[0]}">\\s*`),
    /<\/head>\s*/,
    /<body class="bg-black text-zinc-200">\s*/,
    /<div id="root"><\/div>\s*/,
    /<\/body>\s*<\/html>\s*$/,
  ];
  let rest = html;
  for (const re of want) {
    const m = rest.match(new RegExp("^" + re.source.replace(/^\^/, ""), re.flags));
    assert.ok(m, `expected ${re} at: ${rest.slice(0, 80)}`);
    rest = rest.slice(m[0].length);
  }
  assert.equal(rest, "");
  assert.doesNotMatch(html, /modulepreload|favicon|icon/);
});

test("16 font files, WOFF2 before WOFF in every face, no range restriction", () => {
  const fonts = assets.filter((f) => /\.woff2?$/.test(f)).sort();
  const want = [];
  for (const [family, weights] of [["russo-one", [400]], ["chakra-petch", [500, 600, 700]]]) {
    for (const w of weights) {
      for (const subset of ["latin", "latin-ext"]) {
        for (const ext of ["woff2", "woff"]) want.push(`${family}-${subset}-${w}-normal-*.${ext}`);
      }
    }
  }
  assert.equal(fonts.length, 16, fonts.join("\n"));
  for (const pattern of want) {
    const re = new RegExp("^" + pattern.replace(".", "\\.").replace("*", HASH) + "$");
    assert.equal(fonts.filter((f) => re.test(f)).length, 1, pattern);
  }
  const faces = [...sheet.matchAll(/@font-face\{([^}]*)\}/g)].map((m) => m[1]);
  assert.equal(faces.length, 8);
  const order = [];
  for (const face of faces) {
    assert.doesNotMatch(face, /unicode-range/);
    assert.match(face, /font-display:swap/);
    assert.match(face, /font-style:normal/);
    const srcs = [...face.matchAll(/url\(([^)]+)\)\s*format\("?(woff2?)"?\)/g)].map((m) => [m[1], m[2]]);
    assert.equal(srcs.length, 2, face);
    assert.equal(srcs[0][1], "woff2");
    assert.equal(srcs[1][1], "woff");
    const [, family, subset, weight] = srcs[0][0].match(/^\/assets\/(russo-one|chakra-petch)-(latin|latin-ext)-(\d+)-normal-/);
    assert.ok(srcs[1][0].startsWith(`/assets/${family}-${subset}-${weight}-normal-`));
    order.push(`${family} ${weight} ${subset}`);
  }
  // Within a family and weight the Latin face comes first.
  for (let i = 0; i < order.length; i += 2) {
    assert.match(order[i], / latin$/);
    assert.equal(order[i + 1], order[i] + "-ext");
  }
});

test("the logo is a 1050 x 177 PNG with alpha, named by the script", () => {
  const logos = assets.filter((f) => new RegExp(`^logo-${HASH}\\.png$`).test(f));
  assert.equal(logos.length, 1);
  const png = readFileSync(join(DIST, "assets", logos[0]));
  assert.equal(png.readUInt32BE(16), 1050);
  assert.equal(png.readUInt32BE(20), 177);
  assert.equal(png[25], 6, "colour type RGBA");
  assert.ok(script.includes(`"/assets/${logos[0]}"`));
});

test("every asset is named, every name exists, and all references are absolute", () => {
  const named = new Map();
  const add = (ref, by) => named.set(ref, [...(named.get(ref) ?? []), by]);
  for (const m of html.matchAll(/(?:src|href)="([^"]+)"/g)) add(m[1], "index.html");
  for (const m of sheet.matchAll(/url\(([^)]+)\)/g)) {
    const ref = m[1].replace(/^["']|["']$/g, "");
    if (!ref.startsWith("data:")) add(ref, "style sheet");
  }
  for (const m of script.matchAll(/["'`](\/?assets\/[^"'`]+)["'`]/g)) add(m[1], "script");
  for (const ref of named.keys()) {
    assert.ok(ref.startsWith("/assets/"), `not an absolute /assets/ path: ${ref}`);
    assert.ok(assets.includes(ref.slice("/assets/".length)), `named but missing: ${ref}`);
  }
  for (const f of assets) {
    assert.ok(named.has("/assets/" + f), `nothing names ${f}`);
  }
  // The sheet and the document load nothing from outside the origin.
  assert.ok(!/https?:\/\//.test(sheet + html), "an outside address in the sheet or the document");
});

test("no image of 4096 bytes or more is inlined, none below stands as a file", () => {
  for (const m of script.matchAll(/data:image\/png;base64,([A-Za-z0-9+/=]+)/g)) {
    assert.ok(Buffer.from(m[1], "base64").length < 4096);
  }
  for (const f of assets.filter((a) => a.endsWith(".png"))) {
    assert.ok(statSync(join(DIST, "assets", f)).size >= 4096, f);
  }
});

test("no two asset files have the same content", () => {
  const seen = new Map();
  for (const f of assets) {
    const key = readFileSync(join(DIST, "assets", f)).toString("base64");
    assert.ok(!seen.has(key), `${f} repeats ${seen.get(key)}`);
    seen.set(key, f);
  }
});
