import { useCallback, useEffect, useId, useMemo, useReducer, useState } from "react";
import { a11yTexts, actionName, splitGlyphs } from "../a11y";
import { App, hasBridge, PAUSED, subscribe, subscribeState } from "../host";
import { LanguageContext, resolveLanguage, saveLanguage, texts, type Lang } from "../i18n";
import {
  canPress,
  clientInputs,
  folderIn,
  initialLauncherState,
  launcherReducer,
  showsInGame,
  waitsForQuiet,
  type InstallDir,
  type LauncherAction,
} from "../logic/launcher";
import { inGameLabel, playLabel, playSubLine } from "../logic/phase";
import { atMostEvery, LINE_INTERVAL_MS } from "../logic/transfer";
import { openLink } from "../links";
import { BattleStage } from "../battle/BattleStage";
import { pageRest } from "../rest";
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

const INSTALL_DIR_NOT_READY = "install folder not ready";

type Dispatch = (action: LauncherAction) => void;

/** Asks the host for the install folder; resolves with it, or with "" when there is none. */
function askInstallDir(dispatch: Dispatch): Promise<string> {
  dispatch({ type: "installDirAsked" });
  return App.GetInstallDir().then(
    (answer) => {
      dispatch({ type: "installDir", answer });
      return folderIn(answer);
    },
    (err) => {
      console.error("GetInstallDir", err);
      dispatch({ type: "installDirFailed", reason: err });
      return "";
    },
  );
}

/**
 * The folder for a PLAY flow. A start-up question still open fails at once; one
 * that has failed is asked again, so that a passing fault of the host does not
 * leave PLAY useless until the launcher restarts.
 */
async function folderForFlow(dir: InstallDir, dispatch: Dispatch): Promise<string> {
  if (dir.kind === "known") return dir.path;
  const again = dir.kind === "unknown" || dir.kind === "unwritable";
  const path = again && hasBridge() ? await askInstallDir(dispatch) : "";
  if (!path) throw new Error(INSTALL_DIR_NOT_READY);
  return path;
}

async function runFlow(dir: InstallDir, dispatch: Dispatch): Promise<void> {
  try {
    await App.UpdateFromManifest(MANIFEST_PATH, await folderForFlow(dir, dispatch));
  } catch (err) {
    // The player's pause: no failure, the next press resumes.
    if (err === PAUSED) {
      dispatch({ type: "updatePaused" });
      return;
    }
    console.error("update", err);
    dispatch({ type: "updateFailed", error: err });
    return;
  }
  dispatch({ type: "updated" });
  try {
    await App.StartGame();
    dispatch({ type: "started" });
  } catch (err) {
    console.error("start", err);
    dispatch({ type: "startFailed", error: err });
  }
}

export function LauncherRoot() {
  const [lang, setLang] = useState<Lang>(() => resolveLanguage());
  const [state, dispatch] = useReducer(launcherReducer, hasBridge(), initialLauncherState);
  const [siteURL, setSiteURL] = useState("");

  const langValue = useMemo(() => ({ lang, t: texts[lang] }), [lang]);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  useEffect(() => {
    // Up to 4 a second from the host; the line under the bars reads them once a second.
    const transfer = atMostEvery<unknown>(LINE_INTERVAL_MS, (value) => dispatch({ type: "transfer", value }));
    const offs = [
      subscribe("update:status", (text) => dispatch({ type: "status", text })),
      subscribe("update:totalProgress", (value) => dispatch({ type: "totalProgress", value })),
      subscribe("update:fileProgress", (value) => dispatch({ type: "fileProgress", value })),
      subscribe("update:transfer", transfer.push),
      subscribe("update:fetching", (value) => dispatch({ type: "fetching", value })),
    ];
    return () => {
      transfer.cancel();
      for (const off of offs) off?.();
    };
  }, []);

  // Where the player is, as the host sees it: the page rests while elsewhere.
  useEffect(() => {
    const offs = [
      subscribeState("window:focus", (focused) => pageRest.windowFocus(focused !== false)),
      subscribeState("game:running", (running) => {
        pageRest.gameRuns(running === true);
        dispatch({ type: "gameRunning", value: running });
      }),
    ];
    return () => {
      for (const off of offs) off?.();
      pageRest.reset();
    };
  }, []);

  useEffect(() => {
    if (!hasBridge()) return;
    void askInstallDir(dispatch);
    App.GetSiteURL().then(
      (url) => setSiteURL(typeof url === "string" ? url : ""),
      () => {},
    );
  }, []);

  // Each accepted press starts one flow; the reducer refuses a second press
  // while one runs, also two presses before the page redraws. Only a new
  // press starts a flow, with the folder known at that press.
  const { flows, installDir } = state;
  useEffect(() => {
    if (flows > 0) void runFlow(installDir, dispatch);
  }, [flows]);

  // Every host event restarts the quiet period of a busy phase outside a flow.
  const quiet = waitsForQuiet(state);
  useEffect(() => {
    if (!quiet) return;
    const id = setTimeout(() => dispatch({ type: "hostQuiet" }), QUIET_RELEASE_MS);
    return () => clearTimeout(id);
  }, [quiet, state.hostEvents]);

  const busy = !canPress(state);
  const play = useCallback(() => dispatch({ type: "press" }), []);
  const pause = useCallback(() => {
    App.PauseUpdate().catch((err) => console.error("PauseUpdate", err));
  }, []);

  const onLang = useCallback((next: Lang) => {
    setLang(next);
    saveLanguage(next);
  }, []);

  const t = langValue.t;
  const client = clientInputs(state.play);
  const inGame = showsInGame(state);
  const label = inGame ? inGameLabel(t) : playLabel(client.phase, t);
  const playSub = useId();
  const drawn = splitGlyphs(label.text);

  // During a download the progress events redraw this root about 30 times a
  // second. The header, the server and news panels and the battle stage are
  // memo components: they redraw for their own inputs and the language only,
  // which spared the web process an eighth of its time over a download.
  return (
    <LanguageContext.Provider value={langValue}>
      <main className="ar-root">
        <div className="ar-speed" />
        <div className="ar-slash" />
        <div className="ar-slash-line" />
        <LauncherHeader onLang={onLang} />
        {/* The page's one heading, for screen readers; the logo draws it. */}
        <h1 className="ar-sr-only">{a11yTexts[lang].heading}</h1>
        <img
          className="ar-logo"
          src={logo}
          alt="Vellari Tarnwick"
          aria-hidden="true"
          draggable={false}
          style={{ left: 44, top: 72, width: 500 }}
        />
        <ServerPanel />
        <BattleStage />
        <ClientPanel
          {...client}
          fileP={state.fileP}
          totalP={state.totalP}
          transfer={state.transfer}
          onPause={state.inFlow && state.play.kind === "downloading" ? pause : undefined}
          fetching={state.fetching}
          folder={state.installDir.kind === "known" ? state.installDir.path : ""}
        />
        <NewsPanel siteURL={siteURL} />
        {(state.installDir.kind === "unwritable" || state.newerLauncher) && (
          <p className="ar-notice" role="alert">
            {state.installDir.kind === "unwritable" ? t.cannotWriteFolder : t.newerLauncher}
          </p>
        )}
        <div className="ar-cmds">
          <button
            type="button"
            className="ar-cmd ar-play"
            disabled={busy}
            onClick={play}
            aria-label={actionName(label.text, lang)}
            aria-describedby={playSub}
          >
            <span className="ar-shine" aria-hidden="true" />
            {label.spinner && <span className="ar-spin" aria-hidden="true" />}
            <span className={label.className}>
              {drawn.glyphs && <span aria-hidden="true">{drawn.glyphs}</span>}
              {drawn.words}
            </span>
            {/* Said as the button's description, after its name. */}
            <span id={playSub} className="ar-play-sub text-[13px] font-bold tracking-[3px]" aria-hidden="true">
              {playSubLine(client.phase, t, inGame)}
            </span>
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
      </main>
    </LanguageContext.Provider>
  );
}
