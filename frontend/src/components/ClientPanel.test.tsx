import { render } from "@testing-library/react";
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
    percent: box.children[0].children[1].textContent,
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
  expect(v.title.children[0].className).toBe("font-russo text-[22px] tracking-[1px]");
  expect(v.title.children[1].className).toBe("text-[15px] font-bold text-[#ff5a67]");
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
])("%s file=%j error=%j retry=%j", (phase, file, error, retry, text) => {
  const v = show({ phase: phase as Phase, file, error: error as ErrorKind, retry });
  expect(v.line.textContent).toBe(text);
  expect(v.line.title).toBe(text);
  const tone = phase === "error" ? "text-[#ff6b77]" : "text-zinc-300";
  expect(v.line.className).toBe("mt-2 text-[14px] font-semibold truncate " + tone);
});

test("Polish: the file chip reads PLIK and EXP stays", () => {
  const v = show({ phase: "downloading", file: "świat.pak" }, "pl");
  expect(v.chips).toEqual(["PLIK", "EXP"]);
  expect(v.line.textContent).toBe("Pobieranie: świat.pak");
  expect(v.title.children[0].textContent).toBe("TWÓJ KLIENT");
});
