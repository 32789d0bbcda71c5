import { useLanguage } from "../i18n";
import { clientStatusText, type ErrorKind, type Phase } from "../logic/phase";

export interface ClientPanelProps {
  phase: Phase;
  file: string;
  fileP: number;
  totalP: number;
  error: ErrorKind;
  retry: string;
}

export function ClientPanel({ phase, file, fileP, totalP, error, retry }: ClientPanelProps) {
  const { t } = useLanguage();
  const status = clientStatusText(phase, file, error, retry, t);
  const tone = phase === "error" ? "text-[#ff6b77]" : "text-zinc-300";
  return (
    <section className="ar-box ar-box-me" style={{ left: 744, top: 404, width: 400 }}>
      <div className="flex justify-between items-baseline">
        <span className="font-russo text-[22px] tracking-[1px]">{t.yourClient}</span>
        <span className="text-[15px] font-bold text-[#ff5a67]">{totalP + "%"}</span>
      </div>
      <div className="flex items-center gap-2.5 mt-2.5">
        <span className="ar-chip ar-chip-hp">{t.file}</span>
        <div className="ar-bar">
          <div className="ar-bar-fill ar-hp" style={{ width: fileP + "%" }} />
        </div>
      </div>
      <div className="flex items-center gap-2.5 mt-2">
        <span className="ar-chip ar-chip-exp">EXP</span>
        <div className="ar-bar ar-bar-thin">
          <div className="ar-bar-fill ar-exp" style={{ width: totalP + "%" }} />
        </div>
      </div>
      <div className={"mt-2 text-[14px] font-semibold truncate " + tone} title={status}>
        {status}
      </div>
    </section>
  );
}
