import { readStatus, toPercent } from "./progress";

describe("readStatus", () => {
  test.each([
    ["Downloading bin/data/maps.pak", { kind: "downloading", file: "maps.pak" }],
    ["Downloading Tarnwick.exe", { kind: "downloading", file: "Tarnwick.exe" }],
    ["Downloading a/b/c/", { kind: "downloading", file: "" }],
    ["Downloading ", { kind: "downloading", file: "" }],
    ["Downloading bin\\data\\maps.pak", { kind: "downloading", file: "bin\\data\\maps.pak" }],
    ["Downloading dir\\x/y\\z", { kind: "downloading", file: "y\\z" }],
    ["Downloading  two blanks", { kind: "downloading", file: " two blanks" }],
    ["Retrying 1/3", { kind: "retrying", retry: "1/3" }],
    ["Retrying  2/3 ", { kind: "retrying", retry: " 2/3 " }],
    ["Retrying ", { kind: "retrying", retry: "" }],
    ["Up to date", { kind: "uptodate" }],
    ["Ready", { kind: "uptodate" }],
    ["Up to date ", { kind: "none" }],
    ["ready", { kind: "none" }],
    ["downloading x", { kind: "none" }],
    ["Downloading", { kind: "none" }],
    ["Retrying", { kind: "none" }],
    ["Restarting launcher", { kind: "none" }],
    ["Launcher update available", { kind: "newerLauncher" }],
    ["Launcher update available ", { kind: "none" }],
    ["", { kind: "none" }],
  ])("%j", (text, want) => {
    expect(readStatus(text)).toEqual(want);
  });

  test.each([[undefined], [null], [42], [{}]])("a non-text %j changes nothing", (v) => {
    expect(readStatus(v)).toEqual({ kind: "none" });
  });
});

describe("toPercent", () => {
  test.each([
    [0, 0],
    [1, 100],
    [0.5, 50],
    [0.125, 13],
    [0.005, 1],
    [0.285, 28], // 28.499999999999996 in double precision
    [0.004, 0],
    [0.995, 100], // 99.5 rounds up
    [1.5, 150],
    [0.334, 33],
    [-0.004, 0],
    [-0.015, -1],
    [undefined, 0],
    [null, 0],
    ["0.5", 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("%j -> %i", (v, want) => {
    expect(toPercent(v)).toBe(want);
  });
});
