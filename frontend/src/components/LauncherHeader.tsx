import { memo } from "react";
import { useLanguage, type Lang } from "../i18n";
import { minimiseWindow, quitLauncher } from "../host";
import { EnglishFlag, PolishFlag } from "./Flags";
import { a11yTexts } from "../a11y";

function Emblem() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="#fff" strokeWidth="2.2" aria-hidden="true">
      <circle cx="12" cy="12" r="10" />
      <line x1="2" y1="12" x2="9" y2="12" />
      <line x1="15" y1="12" x2="22" y2="12" />
      <circle cx="12" cy="12" r="3" />
    </svg>
  );
}

function WindowIcon({ children }: { children: React.ReactNode }) {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.4" aria-hidden="true">
      {children}
    </svg>
  );
}

export const LauncherHeader = memo(function LauncherHeader({ onLang }: { onLang: (lang: Lang) => void }) {
  const { lang, t } = useLanguage();
  const flag = (code: Lang, label: string, drawing: React.ReactNode) => (
    <button
      type="button"
      className={code === lang ? "ar-flag ar-flag-on" : "ar-flag"}
      aria-pressed={code === lang}
      aria-label={label}
      title={label}
      onClick={() => onLang(code)}
    >
      {drawing}
    </button>
  );
  return (
    <header className="ar-header drag">
      <div className="ar-logo-tab">
        <Emblem />
        <span className="font-russo text-[15px] tracking-[2px] text-white">TARNWICK</span>
      </div>
      <div className="flex items-center gap-1 pr-3">
        <span className="text-[13px] font-semibold tracking-[2px] text-zinc-500 mr-3 select-none">{t.launcher}</span>
        <div className="flex items-center gap-1.5 mr-3 no-drag" role="group" aria-label={a11yTexts[lang].languages}>
          {flag("pl", t.langPl, <PolishFlag />)}
          {flag("en", t.langEn, <EnglishFlag />)}
        </div>
        <button type="button" className="ar-winbtn no-drag" aria-label={t.minimize} onClick={minimiseWindow}>
          <WindowIcon>
            <line x1="5" y1="12" x2="19" y2="12" />
          </WindowIcon>
        </button>
        <button type="button" className="ar-winbtn ar-winclose no-drag" aria-label={t.close} onClick={quitLauncher}>
          <WindowIcon>
            <line x1="6" y1="6" x2="18" y2="18" />
            <line x1="18" y1="6" x2="6" y2="18" />
          </WindowIcon>
        </button>
      </div>
    </header>
  );
});
