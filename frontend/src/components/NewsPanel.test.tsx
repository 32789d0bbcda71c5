import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import type { NewsShort } from "../host";
import { LanguageContext, texts, type Lang } from "../i18n";
import { deferred, installMockHost, type MockHost } from "../test/mockHost";
import { NewsPanel } from "./NewsPanel";

const SITE = "https://play.example.test";
let host: MockHost;

beforeEach(() => {
  host = installMockHost();
});

const flush = () => act(async () => {});

function Panel({ lang, siteURL = SITE }: { lang: Lang; siteURL?: string }) {
  return (
    <LanguageContext.Provider value={{ lang, t: texts[lang] }}>
      <NewsPanel siteURL={siteURL} />
    </LanguageContext.Provider>
  );
}

const list = () => document.querySelector(".ar-dialog .flex-col")!;
const rows = () => [...document.querySelectorAll<HTMLButtonElement>(".ar-news")];
const item = (Id: number | null, Title: string, CreatedAt = "2025-01-05T10:00:00Z"): NewsShort => ({
  Id,
  Title,
  Description: "",
  CreatedAt,
  IconID: 1,
});

test("loads the news for the language and shows the first three in order", async () => {
  host.app.GetNews.mockResolvedValue([item(5, "Five"), item(4, "Four"), item(3, "Three"), item(2, "Two"), item(1, "One")]);
  render(<Panel lang="en" />);
  expect(list().textContent).toBe("Loading news...");
  expect(list().firstElementChild).toHaveClass("text-zinc-500");
  await flush();
  expect(host.app.GetNews).toHaveBeenCalledWith("/get_news_short.php?lang=en");
  expect(rows().map((r) => r.children[1].textContent)).toEqual(["Five", "Four", "Three"]);
  const [marker, title, date] = [...rows()[0].children];
  expect(marker.textContent).toBe("▸");
  expect(marker).toHaveClass("text-[#ff2438]");
  expect(title.className).toBe("flex-1 truncate text-left text-zinc-100");
  expect(date.className).toBe("text-zinc-500 text-[14px]");
  expect(date.textContent).toBe("05/01/2025");
  expect(rows()[0]).toHaveClass("ar-news", "no-drag");
});

test("the heading and the all-news link", async () => {
  render(<Panel lang="en" />);
  await flush();
  const heading = screen.getByText("Latest News");
  expect(heading.className).toBe("font-russo text-[22px] tracking-[1px] uppercase");
  // The arrow is drawn, not said.
  const all = screen.getByRole("button", { name: "ALL NEWS" });
  expect(all).toHaveTextContent("ALL NEWS →");
  expect(all).toHaveClass("ar-link", "no-drag");
  fireEvent.click(all);
  expect(host.app.OpenLink).toHaveBeenCalledWith(SITE + "/index.php?lang=en");
});

test.each([[[]], [null]])("an empty list (%j) shows the no-news line", async (answer) => {
  host.app.GetNews.mockResolvedValue(answer);
  render(<Panel lang="en" />);
  await flush();
  expect(list().textContent).toBe("No news yet.");
  expect(list().firstElementChild).toHaveClass("text-zinc-500");
});

test("a failed load shows the error line in the error colour", async () => {
  host.app.GetNews.mockRejectedValue("http 500");
  render(<Panel lang="pl" />);
  await flush();
  expect(list().textContent).toBe("Nie udało się wczytać newsów.");
  expect(list().firstElementChild).toHaveClass("text-[#ff6b77]");
});

test("items open their article, an Id of 0 or none the news page", async () => {
  host.app.GetNews.mockResolvedValue([item(12, "Twelve"), item(0, "Zero"), { Title: "No id" }]);
  render(<Panel lang="pl" />);
  await flush();
  for (const r of rows()) fireEvent.click(r);
  expect(host.app.OpenLink.mock.calls).toEqual([
    [SITE + "/index.php?view=12&lang=pl"],
    [SITE + "/index.php?lang=pl"],
    [SITE + "/index.php?lang=pl"],
  ]);
});

test("an unreadable date shows nothing and the item still opens", async () => {
  host.app.GetNews.mockResolvedValue([item(7, "Seven", "yesterday")]);
  render(<Panel lang="en" />);
  await flush();
  expect(rows()[0].children[2].textContent).toBe("");
  fireEvent.click(rows()[0]);
  expect(host.app.OpenLink).toHaveBeenCalledWith(SITE + "/index.php?view=7&lang=en");
});

test("titles follow the title rule", async () => {
  host.app.GetNews.mockResolvedValue([
    { Id: 1, Title: "   ", Description: "Nowy sezon już trwa. Zapraszamy!" },
    { Id: 2, Title: "", Description: "x".repeat(80) },
  ]);
  render(<Panel lang="pl" />);
  await flush();
  expect(rows()[0].children[1].textContent).toBe("Nowy sezon już trwa");
  expect(rows()[1].children[1].textContent).toBe("x".repeat(57) + "...");
});

test("with no site URL nothing opens", async () => {
  host.app.GetNews.mockResolvedValue([item(3, "Three")]);
  render(<Panel lang="en" siteURL="" />);
  await flush();
  fireEvent.click(rows()[0]);
  fireEvent.click(screen.getByRole("button", { name: "ALL NEWS" }));
  expect(host.app.OpenLink).not.toHaveBeenCalled();
});

test("a language change reloads; only the latest load's answer counts", async () => {
  const enLoad = deferred<NewsShort[] | null>();
  const plLoad = deferred<NewsShort[] | null>();
  host.app.GetNews.mockReturnValueOnce(enLoad.promise).mockReturnValueOnce(plLoad.promise);
  const view = render(<Panel lang="en" />);
  view.rerender(<Panel lang="pl" />);
  expect(host.app.GetNews.mock.calls).toEqual([["/get_news_short.php?lang=en"], ["/get_news_short.php?lang=pl"]]);
  expect(list().textContent).toBe("Wczytywanie newsów...");

  await act(async () => enLoad.resolve([item(1, "English news")]));
  expect(list().textContent).toBe("Wczytywanie newsów...");

  await act(async () => plLoad.resolve([item(2, "Polskie wieści")]));
  expect(rows().map((r) => r.children[1].textContent)).toEqual(["Polskie wieści"]);
  expect(rows()[0].children[2].textContent).toBe("5.01.2025");
});

test("a late answer after a newer one is dropped, also a late failure", async () => {
  const enLoad = deferred<NewsShort[] | null>();
  const plLoad = deferred<NewsShort[] | null>();
  host.app.GetNews.mockReturnValueOnce(enLoad.promise).mockReturnValueOnce(plLoad.promise);
  const view = render(<Panel lang="en" />);
  view.rerender(<Panel lang="pl" />);
  await act(async () => plLoad.resolve([item(2, "Polskie wieści")]));
  await act(async () => enLoad.reject("late"));
  expect(rows().map((r) => r.children[1].textContent)).toEqual(["Polskie wieści"]);
});

test("the old items stay hidden behind the loading line, and come back only with the new answer", async () => {
  host.app.GetNews.mockResolvedValueOnce([item(1, "Old")]);
  const next = deferred<NewsShort[] | null>();
  host.app.GetNews.mockReturnValueOnce(next.promise);
  const view = render(<Panel lang="en" />);
  await flush();
  expect(rows()).toHaveLength(1);
  view.rerender(<Panel lang="pl" />);
  expect(rows()).toHaveLength(0);
  await act(async () => next.reject("down"));
  expect(rows()).toHaveLength(0);
  expect(list().textContent).toBe("Nie udało się wczytać newsów.");
});

test("an answer after unmount is dropped", async () => {
  const load = deferred<NewsShort[] | null>();
  host.app.GetNews.mockReturnValueOnce(load.promise);
  const view = render(<Panel lang="en" />);
  view.unmount();
  await act(async () => load.resolve([item(1, "x")]));
});

test("rows show exactly the latest answer's items, also with repeated Ids", async () => {
  const answers: Record<Lang, NewsShort[]> = {
    en: [item(1, "English A"), item(7, "English B"), item(7, "English C"), item(9, "English D")],
    pl: [item(2, "Polski A"), item(7, "Polski B"), item(null, "Polski C"), item(7, "Polski D")],
  };
  host.app.GetNews.mockImplementation(async (path: string) => answers[path.endsWith("pl") ? "pl" : "en"]);
  const titles = () => rows().map((r) => r.children[1].textContent);
  let switchTo!: (lang: Lang) => void;
  function Switcher() {
    const [lang, setLang] = useState<Lang>("en");
    switchTo = setLang;
    return <Panel lang={lang} />;
  }
  render(<Switcher />);
  await flush();
  expect(titles()).toEqual(["English A", "English B", "English C"]);
  // Scheduled as the page schedules it, outside act: a quick answer lands
  // before the loading line is drawn, so the rows go straight from one
  // answer to the next.
  const g = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  g.IS_REACT_ACT_ENVIRONMENT = false;
  try {
    for (const lang of ["pl", "en", "pl", "en"] as const) {
      switchTo(lang);
      await new Promise((r) => setTimeout(r, 30));
      expect(titles()).toEqual(answers[lang].slice(0, 3).map((i) => i.Title));
    }
  } finally {
    g.IS_REACT_ACT_ENVIRONMENT = true;
  }
  for (const r of rows()) fireEvent.click(r);
  expect(host.app.OpenLink.mock.calls).toEqual([
    [SITE + "/index.php?view=1&lang=en"],
    [SITE + "/index.php?view=7&lang=en"],
    [SITE + "/index.php?view=7&lang=en"],
  ]);
});
