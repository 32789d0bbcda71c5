import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import { setHost } from "../host";
import { deferred, installMockHost } from "../test/mockHost";
import { LanguageContext, texts, type Lang } from "../i18n";
import type { ErrorKind, Phase } from "../logic/phase";
import { ClientPanel, type ClientPanelProps } from "./ClientPanel";

const base: ClientPanelProps = { phase: "idle", file: "", fileP: 0, totalP: 0, error: "", retry: "" };

function show(props: Partial<ClientPanelProps>, lang: Lang = "en") {
  render(
    <LanguageContext.Provider value={{ lang, t: texts[lang] }}>
      <ClientPanel {...base} {...props} />
    </LanguageContext.Provider>,
  );
  const box = document.querySelector<HTMLElement>("section")!;
  const fills = box.querySelectorAll<HTMLElement>(".ar-bar-fill");
  return {
    box,
    title: box.children[0],
    percent: box.querySelector(".ar-percent")!.textContent,
    chips: [...box.querySelectorAll(".ar-chip")].map((c) => c.textContent),
    fileWidth: fills[0].style.width,
    totalWidth: fills[1].style.width,
    line: box.children[3] as HTMLElement,
  };
}

test("structure and classes", () => {
  const v = show({ fileP: 40, totalP: 25 });
  expect(v.box.className).toBe("ar-box ar-box-me");
  expect([v.box.style.left, v.box.style.top, v.box.style.width]).toEqual(["744px", "404px", "400px"]);
  expect(v.title.className).toBe("flex justify-between items-baseline");
  expect(v.title.children[0].className).toBe("font-russo text-[22px] leading-[26px] tracking-[1px]");
  expect(v.box.querySelector(".ar-percent")!.className).toBe("ar-percent text-[15px] font-bold text-[#ff5a67]");
  expect(v.box.children[1].className).toBe("flex items-center gap-2.5 mt-2.5");
  expect(v.box.children[2].className).toBe("flex items-center gap-2.5 mt-2");
  expect(v.box.querySelector(".ar-bar-thin .ar-exp")).not.toBeNull();
  expect(v.box.querySelector(".ar-bar:not(.ar-bar-thin) .ar-hp")).not.toBeNull();
  expect(v.chips).toEqual(["FILE", "EXP"]);
  expect([v.fileWidth, v.totalWidth, v.percent]).toEqual(["40%", "25%", "25%"]);
});

test("zero shows empty bars and 0%", () => {
  const v = show({});
  expect([v.fileWidth, v.totalWidth, v.percent]).toEqual(["0%", "0%", "0%"]);
});

test("more than 100 is shown as it is", () => {
  const v = show({ totalP: 150, fileP: 150 });
  expect(v.percent).toBe("150%");
  expect(v.totalWidth).toBe("150%");
});

test.each([
  ["checking", "", "", "", "Checking files..."],
  ["downloading", "maps.pak", "", "", "Downloading: maps.pak"],
  ["downloading", "", "", "", "Downloading: "],
  ["retrying", "", "", "", "Connection hiccup, trying again ()..."],
  ["retrying", "", "", "2/3", "Connection hiccup, trying again (2/3)..."],
  ["error", "", "update", "", "Could not download the update. Try again."],
  ["error", "", "", "", "Could not download the update. Try again."],
  ["error", "", "start", "", "Could not start the game. Try again."],
  ["launched", "", "start", "", "Game started. Good luck, Trainer!"],
  ["paused", "", "", "", "Download paused. Press RESUME to go on."],
])("%s file=%j error=%j retry=%j", (phase, file, error, retry, text) => {
  const v = show({ phase: phase as Phase, file, error: error as ErrorKind, retry });
  expect(v.line.textContent).toBe(text);
  expect(v.line.title).toBe(text);
  const tone = phase === "error" ? "text-[#ff6b77]" : "text-zinc-300";
  expect(v.line.className).toBe("mt-1.5 text-[14px] font-semibold truncate " + tone);
});

test("Polish: the file chip reads PLIK and EXP stays", () => {
  const v = show({ phase: "downloading", file: "świat.pak" }, "pl");
  expect(v.chips).toEqual(["PLIK", "EXP"]);
  expect(v.line.textContent).toBe("Pobieranie: świat.pak");
  expect(v.title.children[0].textContent).toBe("TWÓJ KLIENT");
});

describe("the transfer line", () => {
  const TR = { done: 312e6, total: 2.1e9, rate: 12.4e6, eta: 180 };
  const line = () => document.querySelector<HTMLElement>(".ar-transfer")!;

  test.each([
    ["en", "312 MB of 2.1 GB · 12.4 MB/s · 3 min left"],
    ["pl", "312 MB z 2,1 GB · 12,4 MB/s · zostały 3 min"],
  ] as const)("%s: under the bars while downloading, on one line", (lang, want) => {
    show({ phase: "downloading", file: "a.pak", transfer: TR }, lang);
    expect(line().textContent).toBe(want);
  });

  test("empty outside a download, sizes only while paused", () => {
    const { rerender } = render(<ClientPanel {...base} phase="checking" transfer={TR} />);
    expect(line().textContent).toBe("");
    rerender(<ClientPanel {...base} phase="paused" transfer={TR} />);
    expect(line().textContent).toBe("312 MB of 2.1 GB");
  });

});

describe("pause and speed limit controls", () => {
  afterEach(() => {
    setHost(undefined);
  });

  test.each([
    ["en", "Pause the download"],
    ["pl", "Wstrzymaj pobieranie"],
  ] as const)("%s: the pause control shows only with a handler and has a name", (lang, name) => {
    const onPause = vi.fn();
    const { unmount } = render(
      <LanguageContext.Provider value={{ lang, t: texts[lang] }}>
        <ClientPanel {...base} phase="downloading" />
      </LanguageContext.Provider>,
    );
    expect(screen.queryByRole("button", { name })).toBeNull();
    unmount();
    render(
      <LanguageContext.Provider value={{ lang, t: texts[lang] }}>
        <ClientPanel {...base} phase="downloading" onPause={onPause} />
      </LanguageContext.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name }));
    expect(onPause).toHaveBeenCalledTimes(1);
  });

  test("no limit control without the host's answer", async () => {
    const host = installMockHost();
    host.app.GetDownloadLimit.mockReturnValue(Promise.reject("GetDownloadLimit: no bridge to the launcher"));
    vi.spyOn(console, "error").mockImplementation(() => {});
    show({});
    await act(async () => {});
    expect(screen.queryByRole("button", { name: /Download speed limit/ })).toBeNull();
  });

  test("the list by keyboard: opens on the current limit, arrows move, Enter picks, the host keeps it", async () => {
    const host = installMockHost();
    host.app.GetDownloadLimit.mockResolvedValue(2e6);
    const set = deferred<null>();
    host.app.SetDownloadLimit.mockReturnValue(set.promise);
    show({});
    await act(async () => {});
    const gauge = screen.getByRole("button", { name: "Download speed limit: 2 MB/s" });
    expect(gauge.getAttribute("aria-expanded")).toBe("false");
    expect(gauge.textContent).toBe("2 MB/s");
    fireEvent.click(gauge);
    const menu = screen.getByRole("menu", { name: "Download speed limit" });
    const items = screen.getAllByRole("menuitemradio");
    expect(items.map((i) => i.textContent)).toEqual(["No limit", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "20 MB/s", "50 MB/s"]);
    expect(document.activeElement).toBe(items[2]);
    expect(items[2].getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement).toBe(items[3]);
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    expect(document.activeElement).toBe(items[6]); // round the end
    fireEvent.click(items[6]); // what Enter on a button does
    expect(host.app.SetDownloadLimit).toHaveBeenCalledWith(50e6);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(gauge);
    // Shown once the host has kept it.
    expect(gauge.getAttribute("aria-label")).toBe("Download speed limit: 2 MB/s");
    await act(async () => set.resolve(null));
    expect(gauge.getAttribute("aria-label")).toBe("Download speed limit: 50 MB/s");
  });

  test("Escape closes the list and changes nothing; a refused limit keeps the old one", async () => {
    const host = installMockHost();
    // Made when called: a rejection made up front would count as unhandled until the click.
    host.app.SetDownloadLimit.mockImplementation(() => Promise.reject("download limit out of range: 1"));
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    show({}, "pl");
    await act(async () => {});
    const gauge = screen.getByRole("button", { name: "Limit prędkości pobierania: Bez limitu" });
    fireEvent.click(gauge);
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(gauge);
    expect(host.app.SetDownloadLimit).not.toHaveBeenCalled();
    fireEvent.click(gauge);
    await act(async () => fireEvent.click(screen.getByRole("menuitemradio", { name: "5 MB/s" })));
    expect(err).toHaveBeenCalled();
    expect(gauge.getAttribute("aria-label")).toBe("Limit prędkości pobierania: Bez limitu");
  });
});
