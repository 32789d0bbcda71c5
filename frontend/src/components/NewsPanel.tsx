import { memo, useEffect, useId, useState } from "react";
import { App, type NewsShort } from "../host";
import { useLanguage } from "../i18n";
import { itemPath, newsDate, newsTitle, siteLink } from "../logic/news";
import { openLink } from "../links";

export const NEWS_PATH = "/get_news_short.php?lang=";
export const MAX_ITEMS = 3;

type Load = "loading" | "ok" | "error";

export const NewsPanel = memo(function NewsPanel({ siteURL }: { siteURL: string }) {
  const { lang, t } = useLanguage();
  const [items, setItems] = useState<NewsShort[]>([]);
  const [load, setLoad] = useState<Load>("loading");
  const title = useId();

  useEffect(() => {
    // Only the latest load may write: an answer for a language the player has
    // already left, or for an unmounted panel, is dropped.
    let current = true;
    setLoad("loading");
    App.GetNews(NEWS_PATH + lang).then(
      (list) => {
        if (!current) return;
        setItems(Array.isArray(list) ? list : []);
        setLoad("ok");
      },
      () => {
        if (current) setLoad("error");
      },
    );
    return () => {
      current = false;
    };
  }, [lang]);

  const open = (path: string) => openLink(siteLink(siteURL, path, lang));

  let body: React.ReactNode;
  if (load === "loading") {
    body = <div className="text-zinc-500">{t.newsLoading}</div>;
  } else if (load === "error") {
    body = <div className="text-[#ff6b77]">{t.newsError}</div>;
  } else if (items.length === 0) {
    body = <div className="text-zinc-500">{t.newsNone}</div>;
  } else {
    // Rows are keyed by their place: the server may repeat an Id, and two
    // rows under one key leave a stale row behind when the list changes.
    body = (
      <ul className="flex flex-col gap-1.5">
        {items.slice(0, MAX_ITEMS).map((item, i) => (
          <li key={i}>
            <button type="button" className="ar-news no-drag" onClick={() => open(itemPath(item ?? {}))}>
              <span className="text-[#ff2438]" aria-hidden="true">
                ▸
              </span>
              <span className="flex-1 truncate text-left text-zinc-100">{newsTitle(item ?? {})}</span>
              <span className="text-zinc-500 text-[14px]">{newsDate(item?.CreatedAt, lang)}</span>
            </button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <section className="ar-dialog" aria-labelledby={title}>
      <div className="flex items-baseline justify-between">
        <h2 id={title} className="font-russo text-[22px] tracking-[1px] uppercase">
          {t.prompt}
        </h2>
        <button type="button" className="ar-link no-drag" onClick={() => open("/index.php")}>
          {t.allNews}
          <span aria-hidden="true">{" →"}</span>
        </button>
      </div>
      <div className="flex flex-col gap-1.5 mt-2.5 text-[16px] font-semibold">{body}</div>
    </section>
  );
});
