import { itemPath, newsDate, newsTitle, parseDateTime, siteLink, startWithin } from "./news";

const x = (n: number, c = "x") => c.repeat(n);

describe("newsTitle", () => {
  test.each([
    ["its own title", { Title: "Season opens", Description: "ignored." }, "Season opens"],
    ["title stripped", { Title: "  Season opens \n" }, "Season opens"],
    ["blank title falls back", { Title: "   ", Description: "From the text. More." }, "From the text"],
    ["missing title falls back", { Description: "Hello! World" }, "Hello"],
    ["null title falls back", { Title: null, Description: "Why? Because" }, "Why"],
    ["first line only", { Description: "Line one\nLine two." }, "Line one"],
    ["description stripped first", { Description: "   Padded start. x" }, "Padded start"],
    ["part not stripped again", { Description: "Word  . rest" }, "Word  "],
    ["30 characters then a full stop", { Description: x(30) + ". Second sentence." }, x(30)],
    ["leading ! gives empty", { Description: "  !Bang" }, ""],
    ["nothing at all", {}, ""],
    ["80 characters without a stop", { Description: x(80) }, x(57) + "..."],
    ["exactly 60 shows whole", { Description: x(60) }, x(60)],
    ["61 is cut", { Description: x(61) }, x(57) + "..."],
    ["long own title is not cut", { Title: x(80) }, x(80)],
    ["Polish letters count as one unit", { Description: x(61, "ż") }, x(57, "ż") + "..."],
  ])("%s", (_name, item, want) => {
    expect(newsTitle(item)).toBe(want);
  });

  test("counts UTF-16 code units, so an astral character counts twice, and cuts between characters", () => {
    // 62 units: cut. The 29th emoji would straddle unit 57, so it goes whole.
    expect(newsTitle({ Description: "😀".repeat(31) })).toBe("😀".repeat(28) + "...");
    expect(newsTitle({ Description: "😀".repeat(30) })).toBe("😀".repeat(30));
  });

  // Each character starts 56 units in or earlier and ends past unit 57; the
  // cut keeps 57 units at most: without the character, or with only its
  // first code point where the web view cannot tell clusters.
  const straddling = [
    ["an emoji", "😀", x(56), x(56)],
    ["an emoji with its skin tone", "👍🏽", x(55), x(55) + "👍"],
    ["a flag", "🇵🇱", x(55), x(55) + "🇵"],
    ["a letter with a combining accent", "e\u0301", x(56), x(56) + "e"],
  ];
  const straddle = (ch: string) => x(ch.length > 2 ? 55 : 56) + ch + x(20);

  test.each(straddling)("never splits %s (grapheme clusters)", (_, ch, kept) => {
    const title = newsTitle({ Description: straddle(ch) });
    expect(title).toBe(kept + "...");
    expect(title).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });

  describe("without Intl.Segmenter", () => {
    const saved = Intl.Segmenter;
    beforeEach(() => {
      delete (Intl as { Segmenter?: unknown }).Segmenter;
    });
    afterEach(() => {
      (Intl as { Segmenter?: unknown }).Segmenter = saved;
    });

    test.each(straddling)("cuts %s at whole code points", (_, ch, _kept, codePoints) => {
      expect(newsTitle({ Description: straddle(ch) })).toBe(codePoints + "...");
    });
  });

  test.each([
    ["", 5, ""],
    ["abc", 3, "abc"],
    ["abc", 0, ""],
    ["a😀b", 2, "a"],
    ["a😀b", 3, "a😀"],
  ])("startWithin(%j, %d) = %j", (text, units, want) => {
    expect(startWithin(text, units)).toBe(want);
  });
});

describe("siteLink and itemPath", () => {
  const site = "https://play.example.test";
  test.each([
    [site, "/index.php", "en", site + "/index.php?lang=en"],
    [site, "/index.php?view=12", "pl", site + "/index.php?view=12&lang=pl"],
    [site, "/highscores.php", "pl", site + "/highscores.php?lang=pl"],
    ["", "/index.php", "en", null],
  ] as const)("%s + %s (%s)", (s, path, lang, want) => {
    expect(siteLink(s, path, lang)).toBe(want);
  });

  test.each([
    [{ Id: 12 }, "/index.php?view=12"],
    [{ Id: -3 }, "/index.php?view=-3"],
    [{ Id: 0 }, "/index.php"],
    [{ Id: null }, "/index.php"],
    [{}, "/index.php"],
  ])("%j -> %s", (item, want) => {
    expect(itemPath(item)).toBe(want);
  });
});

describe("dates", () => {
  test("the tests run in a zone east of UTC", () => {
    expect(new Date(Date.UTC(2025, 0, 1)).getTimezoneOffset()).toBe(-60);
  });

  test.each([
    ["2025-01-05T10:00:00Z", "en", "05/01/2025"],
    ["2025-01-05T10:00:00Z", "pl", "5.01.2025"],
    ["2025-11-23T08:15:30.123456789+02:00", "en", "23/11/2025"],
    ["2025-11-23T08:15:30.5-05:00", "pl", "23.11.2025"],
    // 23:30 UTC is already the next day in the local zone.
    ["2025-01-04T23:30:00Z", "en", "05/01/2025"],
    ["2025-01-05T00:30:00+03:00", "pl", "4.01.2025"],
    ["2024-02-29T12:00:00z", "en", "29/02/2024"],
    ["not a date", "en", ""],
    ["", "pl", ""],
    ["2025-01-05", "en", ""],
    ["2025-02-30T10:00:00Z", "en", ""],
    ["2023-02-29T10:00:00Z", "en", ""],
    ["2025-13-01T10:00:00Z", "en", ""],
    ["2025-01-05T24:00:00Z", "en", ""],
    ["2025-01-05T10:00:00", "en", ""],
    ["2025-01-05T10:00:00+2:00", "en", ""],
  ] as const)("%s in %s -> %j", (text, lang, want) => {
    expect(newsDate(text, lang)).toBe(want);
  });

  test.each([[null], [undefined], [20250105]])("a non-text %j has no date", (v) => {
    expect(newsDate(v, "en")).toBe("");
  });

  test.each([
    ["0001-01-01T00:00:00Z"],
    ["0001-01-01T00:00:00.000Z"],
    // the same wall time in another zone
    ["0001-01-01T00:00:00+02:00"],
    ["0001-01-01T00:00:00-05:00"],
    // the zero instant written in another zone
    ["0001-01-01T01:24:00+01:24"],
    ["0000-12-31T19:00:00-05:00"],
  ])("the zero time %s shows no date", (text) => {
    expect(newsDate(text, "en")).toBe("");
    expect(newsDate(text, "pl")).toBe("");
  });

  test.each([
    ["0001-01-02T12:00:00Z", "en", "02/01/1"],
    ["1970-01-01T00:00:00Z", "pl", "1.01.1970"],
  ] as const)("an early date that is no zero time still shows: %s", (text, lang, want) => {
    expect(newsDate(text, lang)).toBe(want);
  });

  test("the zero time of the host reads as year 1", () => {
    const d = parseDateTime("0001-01-01T00:00:00Z")!;
    expect(d.getUTCFullYear()).toBe(1);
    expect(d.getUTCMonth()).toBe(0);
  });
});
