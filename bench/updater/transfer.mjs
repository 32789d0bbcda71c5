// The update:transfer figures against the truth, from one tarnwick-cli call:
// each event line stamped as it arrives.
//
//   node transfer.mjs rate TRUE_BYTES_PER_SECOND -- CLI ARGS...
//     the reported rate and time left at mid-download (25 % to 75 % of the
//     bytes) against a server paced to TRUE_BYTES_PER_SECOND, and against the
//     time the download really took from each event to its end;
//   node transfer.mjs limit LIMIT -- CLI ARGS...
//     the average rate of a limited download (first to last event) against LIMIT.
import { spawn } from "node:child_process";
import readline from "node:readline";

const [mode, truthArg, sep, cli, ...args] = process.argv.slice(2);
if (!["rate", "limit"].includes(mode) || sep !== "--" || !cli) {
  console.error("usage: transfer.mjs rate|limit BYTES_PER_SECOND -- CLI ARGS...");
  process.exit(2);
}
const truth = Number(truthArg);
const events = [];
let result = null;
const p = spawn(cli, args, { stdio: ["ignore", "pipe", "inherit"] });
const lines = readline.createInterface({ input: p.stdout });
lines.on("line", (line) => {
  const at = performance.now() / 1000;
  const j = JSON.parse(line);
  if (j.event === "update:transfer") events.push({ at, ...j.data });
  if ("result" in j || "error" in j) result = j;
});
await new Promise((r) => p.on("exit", r));
if (!result || "error" in result) {
  console.error("the call failed:", JSON.stringify(result));
  process.exit(1);
}
if (events.length < 3) {
  console.error("too few update:transfer events:", events.length);
  process.exit(1);
}
const first = events[0];
const last = events[events.length - 1];
const pct = (x) => (100 * x).toFixed(1) + " %";
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const span = last.at - first.at;
const perSecond = (events.length - 1) / span;
console.log(`  events: ${events.length} over ${span.toFixed(1)} s (${perSecond.toFixed(2)} a second); last done ${last.done} of ${last.total}, eta ${last.eta}`);
console.log(`  done never above total: ${events.every((e) => e.done <= e.total)}; eta never negative: ${events.every((e) => e.eta === null || e.eta >= 0)}`);

if (mode === "rate") {
  const mid = events.filter((e) => e.done >= 0.25 * e.total && e.done <= 0.75 * e.total);
  const rateErr = mid.map((e) => Math.abs(e.rate - truth) / truth);
  const etaErr = mid.filter((e) => e.eta !== null).map((e) => {
    const real = last.at - e.at;
    return Math.abs(e.eta - real) / real;
  });
  const nulls = mid.filter((e) => e.eta === null).length;
  const early = events.filter((e) => e.at - first.at < 2).every((e) => e.eta === null);
  console.log(`  mid-download events: ${mid.length}; the paced truth ${(truth / 1e6).toFixed(2)} MB/s, the whole download's average ${((last.done / span) / 1e6).toFixed(2)} MB/s`);
  console.log(`  rate error: median ${pct(quantile(rateErr, 0.5))}, worst ${pct(Math.max(...rateErr))} (goal: within 25 %)`);
  console.log(`  time-left error against the real end: median ${pct(quantile(etaErr, 0.5))}, worst ${pct(Math.max(...etaErr))}; unknown at mid-download: ${nulls}; unknown throughout the first 2 s: ${early}`);
} else {
  const avg = (last.done - first.done) / span;
  console.log(`  average rate ${(avg / 1e6).toFixed(3)} MB/s against the limit ${(truth / 1e6).toFixed(3)} MB/s: ${pct(avg / truth - 1)} off (goal: within 10 %)`);
}
