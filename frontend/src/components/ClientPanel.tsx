import { memo, useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { a11yTexts, barText, barValue } from "../a11y";
import { LiveRegion } from "./LiveRegion";
import { App, hasBridge } from "../host";
import { useLanguage } from "../i18n";
import { clientStatusText, fetchingName, type ErrorKind, type Phase } from "../logic/phase";
import type { Fetching } from "../logic/launcher";
import { LIMIT_CHOICES, limitText, transferLine, type Transfer } from "../logic/transfer";

export interface ClientPanelProps {
  phase: Phase;
  file: string;
  fileP: number;
  totalP: number;
  error: ErrorKind;
  retry: string;
  /** The running download's bytes, speed and time left (at most one a second); null: no line. */
  transfer?: Transfer | null;
  /** Set while a download of the PLAY flow runs: the pause control shows. */
  onPause?: () => void;
  /** The transfer the progress line names (update:fetching); null: the last status's file. */
  fetching?: Fetching | null;
  /** The host's text of a failure: the details line, and the reason read from it. */
  detail?: string;
  /** The install folder, for a reason that names it (a full disk). */
  folder?: string;
}

function openLogFolder() {
  App.OpenLogFolder().catch((err) => console.error("OpenLogFolder", err));
}

function PauseIcon() {
  return (
    <svg viewBox="0 0 14 14" width="14" height="14" aria-hidden="true">
      <rect x="2.5" y="2" width="3.2" height="10" rx="1" fill="currentColor" />
      <rect x="8.3" y="2" width="3.2" height="10" rx="1" fill="currentColor" />
    </svg>
  );
}

function GaugeIcon() {
  return (
    <svg viewBox="0 0 16 14" width="16" height="14" aria-hidden="true">
      <path d="M2 11.5a6 6 0 1 1 12 0" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      <path d="M8 11.5 11.2 6.2" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      <circle cx="8" cy="11.5" r="1.6" fill="currentColor" />
    </svg>
  );
}

/**
 * The speed limit: a gauge that opens a short list; shown only when the host
 * answers with the limit. A memo: the progress events that redraw the panel
 * have nothing for it.
 */
const LimitControl = memo(function LimitControl() {
  const { lang, t } = useLanguage();
  const [limit, setLimit] = useState<number | null>(null);
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!hasBridge()) return;
    let live = true;
    App.GetDownloadLimit().then(
      (v) => {
        if (live && typeof v === "number" && Number.isFinite(v) && v >= 0) setLimit(v);
      },
      (err) => console.error("GetDownloadLimit", err),
    );
    return () => {
      live = false;
    };
  }, []);

  // Opening puts the keyboard on the current choice; a press elsewhere closes.
  useEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
    const away = (e: PointerEvent) => {
      if (!menu.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", away);
    return () => document.removeEventListener("pointerdown", away);
  }, [open]);

  if (limit === null) return null;

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const choose = (value: number) => {
    close();
    if (value === limit) return;
    App.SetDownloadLimit(value).then(
      () => setLimit(value),
      (err) => console.error("SetDownloadLimit", err),
    );
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitemradio"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const step = { ArrowDown: 1, ArrowUp: -1 }[e.key as "ArrowDown" | "ArrowUp"];
    if (step) {
      e.preventDefault();
      items[(at + step + items.length) % items.length]?.focus();
    } else if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      items[e.key === "Home" ? 0 : items.length - 1]?.focus();
    } else if (e.key === "Escape" || e.key === "Tab") {
      e.preventDefault();
      close();
    }
  };

  const current = limitText(limit, lang, t);
  return (
    <span className="ar-limit">
      <button
        ref={button}
        type="button"
        className={"ar-tool" + (limit > 0 ? " ar-tool-on" : "")}
        aria-label={t.speedLimit + ": " + current}
        title={t.speedLimit + ": " + current}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <GaugeIcon />
        {limit > 0 && <span className="text-[12px] font-bold whitespace-nowrap">{current}</span>}
      </button>
      {open && (
        <div ref={menu} role="menu" aria-label={t.speedLimit} className="ar-menu" onKeyDown={onKey}>
          {LIMIT_CHOICES.map((c) => (
            <button
              key={c}
              type="button"
              role="menuitemradio"
              aria-checked={c === limit}
              tabIndex={-1}
              className="ar-menu-item"
              onClick={() => choose(c)}
            >
              {limitText(c, lang, t)}
            </button>
          ))}
        </div>
      )}
    </span>
  );
});

export function ClientPanel({
  phase,
  file,
  fileP,
  totalP,
  error,
  retry,
  transfer = null,
  onPause,
  fetching = null,
  detail = "",
  folder = "",
}: ClientPanelProps) {
  const { lang, t } = useLanguage();
  const status = clientStatusText(phase, fetchingName(fetching, file, t), error, retry, t, detail, folder, lang);
  const failed = phase === "error" && detail !== "";
  const tone = phase === "error" ? "text-[#ff6b77]" : "text-zinc-300";
  const showing = (phase === "downloading" || phase === "paused") && transfer !== null;
  const line = showing ? transferLine(transfer, lang, t, phase === "paused") : "";
  const title = useId();
  const bar = (label: string, percent: number, words: string) => ({
    role: "progressbar",
    "aria-label": label,
    "aria-valuemin": 0,
    "aria-valuemax": 100,
    "aria-valuenow": barValue(percent),
    "aria-valuetext": words,
  });
  const progress = phase === "downloading" ? barText(totalP, lang) + (line ? ", " + line : "") : "";
  return (
    <section className="ar-box ar-box-me" style={{ left: 744, top: 404, width: 400 }} aria-labelledby={title}>
      <div className="flex justify-between items-baseline">
        {/* 26 px lines (the face's own are 33 px): room for the transfer line above the buttons. */}
        <span id={title} className="font-russo text-[22px] leading-[26px] tracking-[1px]">{t.yourClient}</span>
        <span className="flex items-center gap-1.5">
          {onPause && (
            <button type="button" className="ar-tool" aria-label={t.pause} title={t.pause} onClick={onPause}>
              <PauseIcon />
            </button>
          )}
          <LimitControl />
          <span className="ar-percent text-[15px] font-bold text-[#ff5a67]">{totalP + "%"}</span>
        </span>
      </div>
      <div className="flex items-center gap-2.5 mt-2.5">
        <span className="ar-chip ar-chip-hp" aria-hidden="true">{t.file}</span>
        <div className="ar-bar" {...bar(a11yTexts[lang].fileBar, fileP, barText(fileP, lang))}>
          <div className="ar-bar-fill ar-hp" style={{ width: fileP + "%" }} />
        </div>
      </div>
      <div className="flex items-center gap-2.5 mt-2">
        <span className="ar-chip ar-chip-exp" aria-hidden="true">EXP</span>
        <div className="ar-bar ar-bar-thin" {...bar(a11yTexts[lang].totalBar, totalP, barText(totalP, lang, showing ? transfer : null))}>
          <div className="ar-bar-fill ar-exp" style={{ width: totalP + "%" }} />
        </div>
      </div>
      {/* A reason takes two lines: it says what to do, too. */}
      <div
        className={"mt-1.5 text-[14px] font-semibold " + (failed ? "leading-[17px] line-clamp-2 " : "truncate ") + tone}
        title={status}
      >
        {status}
      </div>
      {/* Always there, empty outside a download, so the panel keeps its height; after a failure, its details. */}
      {failed ? (
        <div className="ar-transfer flex items-center gap-2">
          <span className="ar-detail truncate select-all min-w-0 flex-1" title={detail} aria-label={t.details}>
            {detail}
          </span>
          {hasBridge() && (
            <button type="button" className="ar-link no-drag shrink-0" onClick={openLogFolder}>
              {t.openLogFolder}
            </button>
          )}
        </div>
      ) : (
        <div className="ar-transfer">{line}</div>
      )}
      <LiveRegion phase={phase} status={status} progress={progress} failed={phase === "error"} />
    </section>
  );
}
