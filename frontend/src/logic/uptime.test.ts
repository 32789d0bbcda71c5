import { formatUptime, parseUptime, readServerInfo } from "./uptime";

describe("parseUptime", () => {
  test.each([
    ["3725", 3725],
    ["  42  ", 42],
    ["\t42\n", 42],
    ["1.9", 1.9],
    ["+7", 7],
    ["-5", -5],
    [".5", 0.5],
    ["5.", 5],
    ["1e3", 1000],
    ["2.5E+2", 250],
    ["", 0],
    ["   ", 0],
    ["abc", 0],
    ["12abc", 0],
    ["0x10", 0],
    ["1_000", 0],
    ["Infinity", 0],
    ["NaN", 0],
    ["1e999", 0],
    ["1 2", 0],
  ])("%j -> %d", (text, want) => {
    expect(parseUptime(text)).toBe(want);
  });

  test.each([[undefined], [null], [3725]])("non-text %j is 0", (v) => {
    expect(parseUptime(v)).toBe(0);
  });
});

describe("formatUptime", () => {
  test.each([
    [0, "00:00:00"],
    [42, "00:00:42"],
    [1.9, "00:00:01"],
    [2.9, "00:00:02"],
    [59, "00:00:59"],
    [60, "00:01:00"],
    [3599, "00:59:59"],
    [3725, "01:02:05"],
    [86399, "23:59:59"],
    [90061, "25:01:01"],
    [359999, "99:59:59"],
    [360000, "100:00:00"],
    [-1, "00:00:00"],
    [-0.5, "00:00:00"],
    [Number.NaN, "00:00:00"],
  ])("%d -> %s", (s, want) => {
    expect(formatUptime(s)).toBe(want);
  });
});

describe("readServerInfo", () => {
  test.each([
    ["online with uptime", { Online: true, ServerInfo: { Uptime: "3725" }, Players: { Online: 7 } }, "online", 7, 3725],
    ["online, unreadable uptime", { Online: true, ServerInfo: { Uptime: "soon" } }, "online", 0, 0],
    ["online, negative uptime", { Online: true, ServerInfo: { Uptime: "-30" } }, "online", 0, -30],
    ["offline despite uptime", { Online: false, ServerInfo: { Uptime: "500" }, Players: { Online: 3 } }, "offline", 3, 0],
    ["no Online field, uptime above 0", { ServerInfo: { Uptime: "10" } }, "online", 0, 10],
    ["Online null, uptime above 0", { Online: null, ServerInfo: { Uptime: "0.5" } }, "online", 0, 0.5],
    ["no Online field, uptime 0", { ServerInfo: { Uptime: "0" } }, "offline", 0, 0],
    ["no Online field, unreadable uptime", { ServerInfo: { Uptime: "x" } }, "offline", 0, 0],
    ["no ServerInfo", { Online: true, Players: { Online: 2 } }, "online", 2, 0],
    ["Players null", { Online: true, Players: null }, "online", 0, 0],
    ["Players.Online null", { Online: true, Players: { Online: null } }, "online", 0, 0],
  ] as const)("%s", (_name, info, status, players, uptime) => {
    expect(readServerInfo(info)).toEqual({ status, players, uptime });
  });

  test.each([[null], [undefined]])("an empty answer (%j) is offline", (info) => {
    expect(readServerInfo(info)).toEqual({ status: "offline", players: 0, uptime: 0 });
  });
});
