import { en, pl } from "../i18n";
import { vi } from "vitest";
import { atMostEvery, formatBytes, formatTimeLeft, limitText, LIMIT_CHOICES, readTransfer, roundTimeLeft, transferLine } from "./transfer";

test.each<[number, string, string]>([
  [0, "0 B", "0 B"],
  [999, "999 B", "999 B"],
  [1000, "1.0 kB", "1,0 kB"],
  [12_345, "12.3 kB", "12,3 kB"],
  [99_949, "99.9 kB", "99,9 kB"],
  [99_960, "100 kB", "100 kB"],
  [312_000_000, "312 MB", "312 MB"],
  [999_600_000, "1.0 GB", "1,0 GB"], // never "1000 MB"
  [2_100_000_000, "2.1 GB", "2,1 GB"],
  [12_400_000, "12.4 MB", "12,4 MB"],
  [-5, "0 B", "0 B"],
])("%d bytes: %s / %s", (bytes, english, polish) => {
  expect(formatBytes(bytes, "en")).toBe(english);
  expect(formatBytes(bytes, "pl")).toBe(polish);
});

test.each<[number, string]>([
  [0, "0 s"],
  [0.2, "1 s"],
  [7, "7 s"],
  [10, "10 s"],
  [11, "15 s"],
  [43, "45 s"],
  [56, "1 min"],
  [59.5, "1 min"],
  [60, "1 min"],
  [61, "2 min"],
  [179, "3 min"],
  [3540, "59 min"],
  [3541, "1 h"],
  [3600, "1 h"],
  [3601, "1 h 1 min"],
  [3 * 3600 + 25 * 60, "3 h 25 min"],
  [-4, "0 s"],
])("%d s left reads %s", (s, want) => {
  expect(roundTimeLeft(s).text).toBe(want);
});

test("the time left does not jump as the estimate wavers within a step", () => {
  const shown = new Set([172, 175, 178, 176, 171].map((s) => roundTimeLeft(s).text));
  expect([...shown]).toEqual(["3 min"]);
});

test.each<[number, string, string]>([
  [180, "3 min left", "zostały 3 min"],
  [60, "1 min left", "została 1 min"],
  [300, "5 min left", "zostało 5 min"],
  [12 * 60, "12 min left", "zostało 12 min"],
  [22 * 60, "22 min left", "zostały 22 min"],
  [45, "45 s left", "zostało 45 s"],
  [2 * 3600 + 600, "2 h 10 min left", "zostały 2 h 10 min"],
])("%d s: %s / %s", (s, english, polish) => {
  expect(formatTimeLeft(s, en)).toBe(english);
  expect(formatTimeLeft(s, pl)).toBe(polish);
});

test("the line in both languages, without a time while unknown, sizes only while paused", () => {
  const tr = { done: 312e6, total: 2.1e9, rate: 12.4e6, eta: 180 };
  expect(transferLine(tr, "en", en)).toBe("312 MB of 2.1 GB · 12.4 MB/s · 3 min left");
  expect(transferLine(tr, "pl", pl)).toBe("312 MB z 2,1 GB · 12,4 MB/s · zostały 3 min");
  expect(transferLine({ ...tr, eta: null }, "en", en)).toBe("312 MB of 2.1 GB · 12.4 MB/s");
  expect(transferLine({ ...tr, eta: null, rate: 0 }, "pl", pl)).toBe("312 MB z 2,1 GB · 0 B/s");
  expect(transferLine(tr, "en", en, true)).toBe("312 MB of 2.1 GB");
});

test.each<[unknown, ReturnType<typeof readTransfer>]>([
  [{ done: 5, total: 10, rate: 2, eta: 3 }, { done: 5, total: 10, rate: 2, eta: 3 }],
  [{ done: 5, total: 10, rate: 2, eta: null }, { done: 5, total: 10, rate: 2, eta: null }],
  [{ done: 5, total: 10, rate: 2 }, { done: 5, total: 10, rate: 2, eta: null }],
  [{ done: 5, total: 10, rate: 2, eta: -1 }, { done: 5, total: 10, rate: 2, eta: null }], // never a negative time
  [{ done: 15, total: 10, rate: 2, eta: 0 }, { done: 10, total: 10, rate: 2, eta: 0 }], // done never passes total
  [{ done: "5", total: 10, rate: 2 }, null],
  [{ done: 5, total: 10, rate: Number.NaN }, null],
  [null, null],
  [0.5, null],
])("reads %j", (value, want) => {
  expect(readTransfer(value)).toEqual(want);
});

test("the limit choices read as the list shows them", () => {
  expect(LIMIT_CHOICES.map((b) => limitText(b, "en", en))).toEqual([
    "No limit", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "20 MB/s", "50 MB/s",
  ]);
  expect(limitText(0, "pl", pl)).toBe("Bez limitu");
  expect(limitText(2.5e6, "pl", pl)).toBe("2,5 MB/s");
});

test("at most once a second, the latest value, none lost at the end", () => {
  vi.useFakeTimers();
  const got: number[] = [];
  const gate = atMostEvery<number>(1000, (v) => got.push(v));
  gate.push(1); // at once
  for (const v of [2, 3, 4]) {
    vi.advanceTimersByTime(250);
    gate.push(v);
  }
  expect(got).toEqual([1]);
  vi.advanceTimersByTime(249);
  expect(got).toEqual([1]);
  vi.advanceTimersByTime(1);
  expect(got).toEqual([1, 4]);
  gate.push(5);
  vi.advanceTimersByTime(999);
  expect(got).toEqual([1, 4]);
  vi.advanceTimersByTime(1);
  expect(got).toEqual([1, 4, 5]);
  vi.advanceTimersByTime(5000);
  gate.push(6); // after a quiet second: at once
  expect(got).toEqual([1, 4, 5, 6]);
  gate.push(7);
  gate.cancel();
  vi.advanceTimersByTime(5000);
  expect(got).toEqual([1, 4, 5, 6]);
  vi.useRealTimers();
});
