import { vi } from "vitest";
import { en, LANG_KEY, pl, resolveLanguage, saveLanguage } from "./i18n";

afterEach(() => {
  vi.restoreAllMocks();
});

describe("text tables", () => {
  test("both tables have the same 62 keys", () => {
    expect(Object.keys(en)).toHaveLength(62);
    expect(Object.keys(pl).sort()).toEqual(Object.keys(en).sort());
  });

  test("every text is non-empty, precomposed and uses three full stops, not an ellipsis", () => {
    for (const table of [en, pl]) {
      for (const [key, text] of Object.entries(table)) {
        expect(text, key).not.toBe("");
        expect(text.normalize("NFC"), key).toBe(text);
        expect(text, key).not.toContain("…");
      }
    }
  });

  test.each([
    ["serverDown", "Serwer jest teraz wyłączony."],
    ["yourClient", "TWÓJ KLIENT"],
    ["idle", "Naciśnij GRAJ, aby sprawdzić pliki i zacząć."],
    ["checkingFiles", "Sprawdzanie plików..."],
    ["updateFailed", "Nie udało się pobrać aktualizacji. Spróbuj ponownie."],
    ["retry", "PONÓW"],
    ["prompt", "Najnowsze wieści"],
    ["newsLoading", "Wczytywanie newsów..."],
    ["launchingSub", "GRA SIĘ WŁĄCZA"],
  ] as const)("pl.%s", (key, want) => {
    expect(pl[key]).toBe(want);
  });

  test.each(["launcher", "online", "offline", "ranking", "discord", "langEn", "langPl"] as const)(
    "%s reads the same in both languages",
    (key) => {
      expect(pl[key]).toBe(en[key]);
    },
  );
});

describe("language resolver", () => {
  const browser = (tag: string | undefined) =>
    vi.spyOn(window.navigator, "language", "get").mockReturnValue(tag as string);

  test.each([
    [null, "pl-PL", "pl"],
    [null, "PL", "pl"],
    [null, "pl", "pl"],
    [null, "Pl-pl", "pl"],
    [null, "en-US", "en"],
    [null, "de-DE", "en"],
    [null, "", "en"],
    [null, undefined, "en"],
    ["pl", "en-US", "pl"],
    ["en", "pl-PL", "en"],
    ["PL", "en-US", "en"],
    ["PL", "pl-PL", "pl"],
    ["de", "en-GB", "en"],
    ["", "pl-PL", "pl"],
    [" pl", "en-US", "en"],
  ])("stored %j, browser %j -> %s", (stored, tag, want) => {
    if (stored !== null) window.localStorage.setItem(LANG_KEY, stored);
    browser(tag);
    expect(resolveLanguage()).toBe(want);
  });

  test("a storage that refuses reads falls back to the browser language", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    browser("pl-PL");
    expect(resolveLanguage()).toBe("pl");
  });
});

describe("language saver", () => {
  test("stores the code under launcher.lang", () => {
    saveLanguage("pl");
    expect(window.localStorage.getItem("launcher.lang")).toBe("pl");
    saveLanguage("en");
    expect(window.localStorage.getItem("launcher.lang")).toBe("en");
  });

  test("a refused write is ignored", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => saveLanguage("pl")).not.toThrow();
  });
});
