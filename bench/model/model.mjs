// What one release costs the origin and the mirrors for N players, on paper:
// measured sizes in (inputs.json, or the file named), Markdown tables out.
//
//   node bench/model/model.mjs [INPUTS.json]
//
// Three parts, each with and without the launcher's remedy:
//   1. the manifest over a day of launches: the whole (compressed) manifest
//      at every launch, or a 304 while it is unchanged;
//   2. the release's changed files: fetched whole, or patched from a chunk
//      index (the index and the changed chunks), with the files on mirrors;
//   3. the origin answering 503 while a release is fetched by everyone at
//      once: retries on the launcher's fixed schedule (2, 5, 10 s), or after
//      the server's Retry-After with jitter, simulated second by second.
// Inputs are sizes measured on the demo server and the benchmarks (each
// named with its source in inputs.json); the players' habits are
// assumptions, named there too.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const inputs = JSON.parse(readFileSync(process.argv[2] ?? path.join(here, "inputs.json"), "utf8"));

const fmtBytes = (n) => {
  const units = ["B", "kB", "MB", "GB", "TB"];
  let u = 0;
  while (n >= 1000 && u < units.length - 1) { n /= 1000; u++; }
  return `${n < 10 && u > 0 ? n.toFixed(2) : n < 100 && u > 0 ? n.toFixed(1) : Math.round(n)} ${units[u]}`;
};
const fmtInt = (n) => Math.round(n).toLocaleString("en-US");
const row = (cells) => `| ${cells.join(" | ")} |`;

// 1. The manifest over one day without a release.
export function manifestDay(m, launchesPerDay, players, with304) {
  const launches = players * launchesPerDay;
  const per = with304 ? m.notModifiedBytes : m.gzipBytes;
  return { launches, bytes: launches * per };
}

// 2. One release's files for every player: whole, or patched.
export function releaseFiles(r, players, patched) {
  let perPlayer = 0, requests = 0;
  for (const f of r.changedFiles) {
    if (patched && f.patchBytes > 0) {
      perPlayer += f.patchBytes;
      requests += f.patchRequests;
    } else {
      perPlayer += f.size;
      requests += 1;
    }
  }
  return { perPlayer, total: perPlayer * players, requests: requests * players };
}

// A small deterministic generator: the same inputs give the same figures.
function lcg(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

// 3. Players pressing PLAY over `arrivalSeconds` after a release; the origin
// answers `capacity` manifest requests a second and 503 to the rest. A
// refused pass waits and tries again: the launcher's schedule (2, 5, 10 s,
// then the error phase; the player presses TRY AGAIN after `tryAgainSeconds`
// and the four attempts start over) or Retry-After with jitter (uniform in
// [retryAfter, 2 * retryAfter)).
export function stampede(s, players, mode) {
  const rnd = lcg(s.seed);
  const state = new Array(players).fill(0); // per player: the failed attempts of this round
  const queue = new Map(); // second -> the players asking then
  const ask = (t, p) => {
    if (!queue.has(t)) queue.set(t, []);
    queue.get(t).push(p);
  };
  for (let p = 0; p < players; p++) ask(Math.floor(rnd() * s.arrivalSeconds), p);
  let requests = 0, refused = 0, served = 0, peak = 0, last = 0, errorPhases = 0;
  const schedule = s.schedule;
  for (let t = 0; served < players && t < s.horizonSeconds; t++) {
    const asking = queue.get(t) ?? [];
    queue.delete(t);
    if (asking.length === 0) continue;
    requests += asking.length;
    peak = Math.max(peak, asking.length);
    // Who gets through this second: the first `capacity` in a shuffled order.
    for (let i = asking.length - 1; i > 0; i--) {
      const j = Math.floor(rnd() * (i + 1));
      [asking[i], asking[j]] = [asking[j], asking[i]];
    }
    asking.forEach((p, i) => {
      if (i < s.capacity) {
        served++;
        last = t;
        return;
      }
      refused++;
      let wait;
      if (mode === "schedule") {
        const a = state[p]++;
        if (a < schedule.length) wait = schedule[a];
        else {
          errorPhases++;
          state[p] = 0;
          wait = s.tryAgainSeconds;
        }
      } else {
        wait = s.retryAfter + Math.floor(rnd() * s.retryAfter);
      }
      ask(t + Math.max(1, wait), p);
    });
  }
  return { requests, refused, served, peak, lastServed: last, errorPhases };
}

const out = [];
const m = inputs.manifest;
const players = inputs.players;
out.push(`Inputs: ${inputs.source}`);
out.push("");
out.push(`### The manifest over a day without a release (${inputs.launchesPerDay} launches per player)`);
out.push("");
out.push(row(["Players", "Client", "Whole manifest each launch", "304 while unchanged", "Saved"]));
out.push(row(["---:", "---", "---:", "---:", "---:"]));
for (const n of players) {
  for (const c of m) {
    const a = manifestDay(c, inputs.launchesPerDay, n, false);
    const b = manifestDay(c, inputs.launchesPerDay, n, true);
    out.push(row([fmtInt(n), c.name, fmtBytes(a.bytes), fmtBytes(b.bytes), `${((1 - b.bytes / a.bytes) * 100).toFixed(2)} %`]));
  }
}
out.push("");
out.push("### One release's changed files (on the mirrors; the origin only as a last resort)");
out.push("");
out.push(row(["Players", "Release", "Fetched whole", "Patched (index + chunks)", "Requests whole / patched", "Origin with a mirror (5 % fall back)"]));
out.push(row(["---:", "---", "---:", "---:", "---:", "---:"]));
for (const n of players) {
  for (const r of inputs.releases) {
    const whole = releaseFiles(r, n, false);
    const patched = releaseFiles(r, n, true);
    out.push(row([fmtInt(n), r.name, fmtBytes(whole.total), fmtBytes(patched.total), `${fmtInt(whole.requests)} / ${fmtInt(patched.requests)}`,
      fmtBytes(patched.total * inputs.mirrorFallbackShare)]));
  }
}
out.push("");
const s = inputs.stampede;
out.push(`### The origin answering 503 at a release (${fmtInt(s.capacity)} manifests a second; PLAY pressed over ${s.arrivalSeconds} s)`);
out.push("");
out.push(row(["Players", "Retries", "Requests to the origin", "Refused (503)", "Peak requests in one second", "Last player served after", "Error phases (TRY AGAIN)"]));
out.push(row(["---:", "---", "---:", "---:", "---:", "---:", "---:"]));
for (const n of players) {
  for (const [mode, name] of [["schedule", "fixed 2, 5, 10 s"], ["retryAfter", `Retry-After ${s.retryAfter} s + jitter`]]) {
    const r = stampede(s, n, mode);
    out.push(row([fmtInt(n), name, fmtInt(r.requests), fmtInt(r.refused), fmtInt(r.peak), `${r.lastServed} s`, fmtInt(r.errorPhases)]));
  }
}
console.log(out.join("\n"));
