import { fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import { setHost } from "../host";
import { LanguageContext, texts, type Lang } from "../i18n";
import { installMockHost } from "../test/mockHost";
import { LauncherHeader } from "./LauncherHeader";

function show(lang: Lang, onLang = vi.fn()) {
  render(
    <LanguageContext.Provider value={{ lang, t: texts[lang] }}>
      <LauncherHeader onLang={onLang} />
    </LanguageContext.Provider>,
  );
  return onLang;
}

test("the header is the drag region; flags and window buttons are not", () => {
  installMockHost();
  show("en");
  const header = document.querySelector("header")!;
  expect(header.className).toBe("ar-header drag");
  const [tab, group] = [...header.children];
  expect(tab.className).toBe("ar-logo-tab");
  expect(tab.textContent).toBe("TARNWICK");
  expect(tab.querySelector("svg")).toHaveAttribute("aria-hidden", "true");
  expect(group.className).toBe("flex items-center gap-1 pr-3");
  const [label, flags, min, close] = [...group.children];
  expect(label.textContent).toBe("LAUNCHER");
  expect(label.className).toBe("text-[13px] font-semibold tracking-[2px] text-zinc-500 mr-3 select-none");
  expect(flags.className).toBe("flex items-center gap-1.5 mr-3 no-drag");
  expect(min.className).toBe("ar-winbtn no-drag");
  expect(close.className).toBe("ar-winbtn ar-winclose no-drag");
  expect(min).not.toHaveAttribute("title");
  expect(close).not.toHaveAttribute("title");
});

test.each([
  ["en", "Minimize", "Close"],
  ["pl", "Minimalizuj", "Zamknij"],
] as const)("flags in %s: Polish first, the current one on", (lang, minLabel, closeLabel) => {
  installMockHost();
  show(lang);
  const [plFlag, enFlag] = [...document.querySelectorAll<HTMLButtonElement>(".ar-flag")];
  expect(plFlag).toHaveAttribute("aria-label", "Polski");
  expect(plFlag).toHaveAttribute("title", "Polski");
  expect(enFlag).toHaveAttribute("aria-label", "English");
  expect(enFlag).toHaveAttribute("title", "English");
  const on = lang === "pl" ? plFlag : enFlag;
  const off = lang === "pl" ? enFlag : plFlag;
  expect(on).toHaveClass("ar-flag-on");
  expect(on).toHaveAttribute("aria-pressed", "true");
  expect(off).not.toHaveClass("ar-flag-on");
  expect(off).toHaveAttribute("aria-pressed", "false");
  expect(screen.getByLabelText(minLabel)).toBeInTheDocument();
  expect(screen.getByLabelText(closeLabel)).toBeInTheDocument();
});

test("a flag press calls onLang, also for the current language", () => {
  installMockHost();
  const onLang = show("en");
  fireEvent.click(screen.getByLabelText("Polski"));
  fireEvent.click(screen.getByLabelText("English"));
  expect(onLang.mock.calls).toEqual([["pl"], ["en"]]);
});

test("the window buttons call the shell", () => {
  const host = installMockHost();
  show("en");
  fireEvent.click(screen.getByLabelText("Minimize"));
  expect(host.runtime.minimise).toHaveBeenCalledTimes(1);
  fireEvent.click(screen.getByLabelText("Close"));
  expect(host.runtime.quit).toHaveBeenCalledTimes(1);
});

test.each([
  ["no host", undefined],
  ["no runtime", { App: {} }],
  ["runtime without the functions", { runtime: {} }],
])("window buttons do nothing with %s", (_name, h) => {
  setHost(h);
  show("en");
  expect(() => fireEvent.click(screen.getByLabelText("Minimize"))).not.toThrow();
  expect(() => fireEvent.click(screen.getByLabelText("Close"))).not.toThrow();
});

test("the flags are drawn as vector art on their own grids", () => {
  installMockHost();
  show("en");
  const [plSvg, enSvg] = [...document.querySelectorAll(".ar-flag svg")];
  expect(plSvg.getAttribute("viewBox")).toBe("0 0 16 10");
  expect([plSvg.getAttribute("width"), plSvg.getAttribute("height")]).toEqual(["26", "17"]);
  expect([...plSvg.querySelectorAll("rect")].map((r) => r.getAttribute("fill"))).toEqual(["#fff", "#dc143c"]);
  expect(enSvg.getAttribute("viewBox")).toBe("0 0 60 30");
  expect(enSvg.getAttribute("preserveAspectRatio")).toBe("none");
  expect(enSvg.querySelector("#ukS")).not.toBeNull();
  expect(enSvg.querySelector("#ukT path")!.getAttribute("d")).toBe(
    "M30,15 h30 v15 z v15 h-30 z h-30 v-15 z v-15 h30 z",
  );
});
