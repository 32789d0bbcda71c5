import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { App, hasBridge, subscribe } from "../host";
import { LanguageContext, resolveLanguage, saveLanguage, texts, type Lang } from "../i18n";
import { isBusyPhase, playLabel, playSubLine, type ErrorKind, type Phase } from "../logic/phase";
import { readStatus, toPercent } from "../logic/progress";
import { openLink } from "../links";
import { BattleStage } from "../battle/BattleStage";
import { LauncherHeader } from "./LauncherHeader";
import { ServerPanel } from "./ServerPanel";
import { ClientPanel } from "./ClientPanel";
import { NewsPanel } from "./NewsPanel";
import logo from "../assets/logo.png";

export const MANIFEST_PATH = "/client/manifest.php";
export const RANKING_PATH = "/highscores.php";
export const DISCORD_URL = "https://discord.gg/vellari-tarnwick";

// A busy phase that host events set while no PLAY flow of ours runs (the
// launcher's own self-update download) has nothing that will ever end it if
// that download fails: the host then goes silent. After this long without any
// host event the page gives PLAY back. The update driver waits for the
// self-update to finish anyway, so an early press cannot overlap it.
export const QUIET_RELEASE_MS = 15_000;

export function LauncherRoot() {
  const [lang, setLang] = useState<Lang>(() => resolveLanguage());
  const [phase, setPhaseState] = useState<Phase>("idle");
  const [file, setFile] = useState("");
  const [error, setError] = useState<ErrorKind>("");
  const [retry, setRetry] = useState("");
  const [totalP, setTotalP] = useState(0);
  const [fileP, setFileP] = useState(0);
  const [siteURL, setSiteURL] = useState("");
  // True from a PLAY press until its flow has settled, whatever phase the
  // events show meanwhile ("uptodate" arrives before UpdateFromManifest
  // returns). Kept as a ref for the press guard and as state for drawing.
  const [flowRunning, setFlowRunning] = useState(false);

  const phaseRef = useRef<Phase>("idle");
  const flowRef = useRef(false);
  const installDirRef = useRef("");
  const quietTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const setPhase = useCallback((next: Phase) => {
    phaseRef.current = next;
    setPhaseState(next);
  }, []);

  const stopQuietTimer = useCallback(() => {
    if (quietTimer.current !== null) {
      clearTimeout(quietTimer.current);
      quietTimer.current = null;
    }
  }, []);

  // Called after every host event: outside a flow, a busy phase lives only as
  // long as the host keeps talking.
  const noteHostActivity = useCallback(() => {
    stopQuietTimer();
    if (flowRef.current || !isBusyPhase(phaseRef.current)) return;
    quietTimer.current = setTimeout(() => {
      quietTimer.current = null;
      if (flowRef.current || !isBusyPhase(phaseRef.current)) return;
      setPhase("idle");
      setTotalP(0);
      setFileP(0);
    }, QUIET_RELEASE_MS);
  }, [setPhase, stopQuietTimer]);

  const langValue = useMemo(() => ({ lang, t: texts[lang] }), [lang]);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  useEffect(() => {
    const offs = [
      subscribe("update:status", (value) => {
        const action = readStatus(value);
        if (action.kind === "downloading") {
          setFile(action.file);
          setPhase("downloading");
        } else if (action.kind === "retrying") {
          setRetry(action.retry);
          setPhase("retrying");
        } else if (action.kind === "uptodate") {
          setPhase("uptodate");
        }
        noteHostActivity();
      }),
      subscribe("update:totalProgress", (value) => {
        setTotalP(toPercent(value));
        noteHostActivity();
      }),
      subscribe("update:fileProgress", (value) => {
        setFileP(toPercent(value));
        noteHostActivity();
      }),
    ];
    return () => {
      for (const off of offs) off?.();
      stopQuietTimer();
    };
  }, [noteHostActivity, setPhase, stopQuietTimer]);

  useEffect(() => {
    if (!hasBridge()) return;
    App.GetInstallDir().then(
      (dir) => {
        installDirRef.current = typeof dir === "string" ? dir : "";
      },
      (err) => console.error("GetInstallDir", err),
    );
    App.GetSiteURL().then(
      (url) => setSiteURL(typeof url === "string" ? url : ""),
      () => {},
    );
  }, []);

  const busy = isBusyPhase(phase) || flowRunning;

  const play = useCallback(async () => {
    if (isBusyPhase(phaseRef.current) || flowRef.current) return;
    flowRef.current = true;
    setFlowRunning(true);
    stopQuietTimer();
    setPhase("checking");
    setError("");
    setTotalP(0);
    setFileP(0);
    try {
      try {
        const dir = installDirRef.current;
        if (!dir) throw new Error("install folder not ready");
        await App.UpdateFromManifest(MANIFEST_PATH, dir);
      } catch (err) {
        console.error("update", err);
        setError("update");
        setPhase("error");
        return;
      }
      setTotalP(100);
      setFileP(100);
      setPhase("launching");
      try {
        await App.StartGame();
        setPhase("launched");
      } catch (err) {
        console.error("start", err);
        setError("start");
        setPhase("error");
      }
    } finally {
      flowRef.current = false;
      setFlowRunning(false);
    }
  }, [setPhase, stopQuietTimer]);

  const onLang = useCallback((next: Lang) => {
    setLang(next);
    saveLanguage(next);
  }, []);

  const t = langValue.t;
  const label = playLabel(phase, t);

  return (
    <LanguageContext.Provider value={langValue}>
      <div className="ar-root">
        <div className="ar-speed" />
        <div className="ar-slash" />
        <div className="ar-slash-line" />
        <LauncherHeader onLang={onLang} />
        <img
          className="ar-logo"
          src={logo}
          alt="Vellari Tarnwick"
          draggable={false}
          style={{ left: 44, top: 72, width: 500 }}
        />
        <ServerPanel />
        <BattleStage />
        <ClientPanel phase={phase} file={file} fileP={fileP} totalP={totalP} error={error} retry={retry} />
        <NewsPanel siteURL={siteURL} />
        <div className="ar-cmds">
          <button type="button" className="ar-cmd ar-play" disabled={busy} onClick={play}>
            <span className="ar-shine" />
            {label.spinner && <span className="ar-spin" />}
            <span className={label.className}>{label.text}</span>
            <span className="text-[13px] font-bold tracking-[3px] opacity-85">{playSubLine(phase, t)}</span>
          </button>
          <button
            type="button"
            className="ar-cmd ar-cmd-alt"
            onClick={() => openLink(siteURL ? siteURL + RANKING_PATH : "")}
          >
            {t.ranking}
          </button>
          <button type="button" className="ar-cmd ar-cmd-alt" onClick={() => openLink(DISCORD_URL)}>
            {t.discord}
          </button>
        </div>
      </div>
    </LanguageContext.Provider>
  );
}
