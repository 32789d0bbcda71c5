// Draws the launcher's wordmark and writes src/assets/logo.png (1050 x 177,
// transparent background). The picture is vector art rendered by headless
// Chromium with the page's own display face, so re-running this script on the
// same Chromium gives the same file.
//
//   node scripts/make-logo.mjs            (uses /usr/bin/chromium)
//   CHROMIUM=/path/to/chrome node scripts/make-logo.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const W = 1050;
const H = 177;

const font = (file) =>
  readFileSync(join(root, "node_modules/@fontsource", file)).toString("base64");
const russo = font("russo-one/files/russo-one-latin-400-normal.woff2");
const chakra = font("chakra-petch/files/chakra-petch-latin-700-normal.woff2");

const svg = `
<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
  <defs>
    <linearGradient id="steel" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="0.48" stop-color="#ecebf0"/>
      <stop offset="0.52" stop-color="#b9b8c2"/>
      <stop offset="1" stop-color="#8e8d99"/>
    </linearGradient>
    <linearGradient id="red" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ff3b4e"/>
      <stop offset="1" stop-color="#b50b1f"/>
    </linearGradient>
    <linearGradient id="streak" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#ff2438" stop-opacity="0"/>
      <stop offset="0.3" stop-color="#ff2438" stop-opacity="0.9"/>
      <stop offset="1" stop-color="#ff2438" stop-opacity="0"/>
    </linearGradient>
  </defs>

  <!-- speed streaks behind the word -->
  <g transform="skewX(-18)">
    <rect x="120" y="150" width="760" height="7" fill="url(#streak)"/>
    <rect x="260" y="162" width="520" height="4" fill="url(#streak)" opacity="0.7"/>
  </g>

  <!-- the small tag above the word -->
  <g transform="translate(30 8) skewX(-18)">
    <rect x="0" y="0" width="236" height="38" fill="url(#red)"/>
    <rect x="244" y="0" width="14" height="38" fill="#e3122a"/>
    <rect x="266" y="0" width="7" height="38" fill="#e3122a" opacity="0.6"/>
  </g>
  <text x="52" y="37" font-family="Chakra Petch" font-weight="700" font-size="29"
        letter-spacing="11" fill="#ffffff">VELLARI</text>

  <!-- the word: hard red offset shadow, dark rim, steel face -->
  <g font-family="Russo One" font-size="128" transform="skewX(-10)">
    <text x="48" y="164" textLength="960" lengthAdjust="spacingAndGlyphs"
          fill="#e3122a" stroke="#e3122a" stroke-width="14" stroke-linejoin="round">TARNWICK</text>
    <text x="40" y="156" textLength="960" lengthAdjust="spacingAndGlyphs"
          fill="#120306" stroke="#120306" stroke-width="14" stroke-linejoin="round">TARNWICK</text>
    <text x="40" y="156" textLength="960" lengthAdjust="spacingAndGlyphs"
          fill="url(#steel)">TARNWICK</text>
  </g>
  <!-- a glint across the face, only where the letters are -->
  <clipPath id="word">
    <text x="40" y="156" font-family="Russo One" font-size="128" transform="skewX(-10)"
          textLength="960" lengthAdjust="spacingAndGlyphs">TARNWICK</text>
  </clipPath>
  <g clip-path="url(#word)" opacity="0.6">
    <rect x="0" y="99" width="${W}" height="3" fill="#ffffff"/>
  </g>
</svg>`;

const html = `<!DOCTYPE html><html><head><style>
@font-face { font-family: "Russo One"; font-weight: 400; src: url(data:font/woff2;base64,${russo}) format("woff2"); }
@font-face { font-family: "Chakra Petch"; font-weight: 700; src: url(data:font/woff2;base64,${chakra}) format("woff2"); }
html, body { margin: 0; background: transparent; }
svg { display: block; }
</style></head><body>${svg}</body></html>`;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--font-render-hinting=none", "--force-color-profile=srgb"],
});
try {
  const page = await browser.newPage({ viewport: { width: W, height: H }, deviceScaleFactor: 1 });
  await page.setContent(html);
  await page.evaluate(() => document.fonts.ready);
  const ok = await page.evaluate(() =>
    document.fonts.check('128px "Russo One"') && document.fonts.check('700 29px "Chakra Petch"'));
  if (!ok) throw new Error("the logo's faces did not load");
  const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: W, height: H } });
  const out = join(root, "src/assets/logo.png");
  writeFileSync(out, png);
  console.log(`wrote ${out} (${png.length} bytes)`);
} finally {
  await browser.close();
}
