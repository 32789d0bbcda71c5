// Quick look: node e2e/shoot.mjs out.png [lang]
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";
const srv = await startServer(new URL("../dist", import.meta.url).pathname);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless","--no-sandbox","--disable-gpu","--disable-quic","--no-first-run","--disable-background-networking","--disable-component-update","--disable-sync"] });
const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
const mock = readFileSync(new URL("./mock-host.js", import.meta.url), "utf8");
await page.addInitScript(`(${mock})(${JSON.stringify({ news: [{Id: 3, Title: "Season of Storms begins", CreatedAt: "2025-01-05T10:00:00Z"}, {Id: 2, Title: "", Description: "Zażółć gęślą jaźń — nowe potwory czekają na trenerów w całym regionie Tarnwick. Więcej wkrótce", CreatedAt: "2024-12-20T10:00:00+02:00"}, {Id: 0, Title: "Maintenance", CreatedAt: "bad"}] })})`);
if (process.argv[3]) await page.addInitScript(`localStorage.setItem("launcher.lang", ${JSON.stringify(process.argv[3])})`);
await page.goto(srv.url + "/");
await page.waitForTimeout(800);
await page.screenshot({ path: process.argv[2] });
await browser.close(); await srv.close();
