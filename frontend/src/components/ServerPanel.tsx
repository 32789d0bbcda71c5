import { memo, useEffect, useId, useRef, useState } from "react";
import { App } from "../host";
import { useLanguage } from "../i18n";
import { formatUptime, readServerInfo } from "../logic/uptime";
import { pageRest } from "../rest";

export const INFO_PATH = "/client/info.php";
export const POLL_MS = 10_000;
export const TICK_MS = 1000;

type Status = "checking" | "online" | "offline";

export const ServerPanel = memo(function ServerPanel() {
  const { t } = useLanguage();
  const [status, setStatus] = useState<Status>("checking");
  const [players, setPlayers] = useState(0);
  const [uptime, setUptime] = useState(0);
  // While the page rests the clock holds its text: each tick would repaint
  // the panel for nobody to see. What it would show is kept here, with when,
  // and shown the moment the page plays again.
  const [resting, setResting] = useState(() => pageRest.resting());
  const held = useRef<{ uptime: number; at: number } | null>(null);
  const shown = useRef(uptime);
  shown.current = uptime;

  useEffect(() => pageRest.subscribe(setResting), []);

  useEffect(() => {
    let live = true;
    const ask = () => {
      App.GetServerInfo(INFO_PATH).then(
        (info) => {
          if (!live) return;
          const r = readServerInfo(info);
          setStatus(r.status);
          setPlayers(r.players);
          if (held.current) held.current = { uptime: r.uptime, at: Date.now() };
          else setUptime(r.uptime);
        },
        () => {
          if (!live) return;
          setStatus("offline");
          setPlayers(0);
          setUptime(0);
        },
      );
    };
    ask();
    // Asks on every tick even while an earlier question is open: the last
    // answer to arrive is the one shown.
    const poll = setInterval(ask, POLL_MS);
    return () => {
      live = false;
      clearInterval(poll);
    };
  }, []);

  useEffect(() => {
    if (resting) {
      held.current ??= { uptime: shown.current, at: Date.now() };
      return;
    }
    const h = held.current;
    if (h) {
      held.current = null;
      setUptime(h.uptime + Math.max(0, Math.floor((Date.now() - h.at) / 1000)));
    }
    if (status !== "online") return;
    const tick = setInterval(() => setUptime((u) => u + 1), TICK_MS);
    return () => clearInterval(tick);
  }, [status, resting]);

  const word = status === "online" ? t.online : status === "offline" ? t.offline : t.checking;
  const tone =
    status === "online" ? "text-[#7be495]" : status === "offline" ? "text-[#ff6b77]" : "text-zinc-400";
  const checking = status === "checking";
  const title = useId();

  return (
    <section
      className="ar-box ar-box-foe ar-box-slim"
      style={{ left: 56, top: 168, width: 400 }}
      aria-labelledby={title}
    >
      <div className="flex justify-between items-baseline">
        <span id={title} className="font-russo text-[19px] leading-[24px] tracking-[1px]">
          {t.gameServer}
        </span>
        <span className={"text-[14px] font-bold tracking-[1px] " + tone}>
          <span aria-hidden="true">{"● "}</span>
          {word}
        </span>
      </div>
      {/* The word above says it; the bar only draws it. */}
      <div className="flex items-center gap-2.5 mt-1.5" aria-hidden="true">
        <span className="ar-chip ar-chip-hp">HP</span>
        <div className="ar-bar">
          <div
            className={checking ? "ar-bar-fill ar-hp animate-pulse" : "ar-bar-fill ar-hp"}
            style={{ width: status === "offline" ? "0%" : "100%", opacity: checking ? 0.25 : 1 }}
          />
        </div>
      </div>
      <div className="mt-1 text-[14px] leading-[20px] font-semibold text-zinc-400">
        {status === "offline" ? (
          t.serverDown
        ) : checking ? (
          <>
            {t.trainersOnline}
            {": "}
            <span className="text-zinc-100">–</span>
          </>
        ) : (
          <>
            {t.trainersOnline}
            {": "}
            <span className="text-zinc-100">{players}</span>
            <span className="text-zinc-500">{" · " + t.uptime + " " + formatUptime(uptime)}</span>
          </>
        )}
      </div>
    </section>
  );
});
