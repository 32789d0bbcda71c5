// Runs in the page before its own scripts (addInitScript): a stand-in for the
// desktop shell's runtime and bridge. The test drives it through
// window.__mock.
(config) => {
  const listeners = new Map();
  const calls = [];
  const pending = { UpdateFromManifest: [], StartGame: [] };
  const deferred = (name) =>
    new Promise((resolve, reject) => pending[name].push({ resolve, reject }));
  const settle = (name, ok, value) => {
    const p = pending[name].shift();
    if (!p) throw new Error("no pending " + name);
    ok ? p.resolve(value) : p.reject(value);
  };
  const cfg = Object.assign(
    {
      installDir: "C:\\Games\\client",
      siteURL: "https://play.example.test",
      server: { Online: true, ServerInfo: { Uptime: "3725" }, Players: { Online: 42 } },
      news: [],
      // { en: [...], pl: [...] }: an answer per language instead of `news`
      newsByLang: null,
      newsFails: false,
      downloadLimit: 0,
    },
    config || {},
  );
  window.__mock = {
    calls,
    emit(event, value) {
      for (const cb of listeners.get(event) || []) cb(value);
    },
    resolve(name, value = null) {
      settle(name, true, value);
    },
    reject(name, text) {
      settle(name, false, text);
    },
    pendingCount(name) {
      return pending[name].length;
    },
  };
  const log = (name, args) => calls.push([name, ...args]);
  window.tarnwick = {
    App: {
      GetServerInfo: (...a) => (log("GetServerInfo", a), Promise.resolve(cfg.server)),
      GetNews: (...a) =>
        (log("GetNews", a),
        cfg.newsFails
          ? Promise.reject("http 500")
          : Promise.resolve(cfg.newsByLang ? cfg.newsByLang[a[0].slice(-2)] : cfg.news)),
      UpdateFromManifest: (...a) => (log("UpdateFromManifest", a), deferred("UpdateFromManifest")),
      PauseUpdate: (...a) => (log("PauseUpdate", a), Promise.resolve(null)),
      GetDownloadLimit: () => Promise.resolve(cfg.downloadLimit),
      SetDownloadLimit: (...a) => (log("SetDownloadLimit", a), (cfg.downloadLimit = a[0]), Promise.resolve(null)),
      CheckUpdates: () => Promise.resolve([]),
      StartGame: (...a) => (log("StartGame", a), deferred("StartGame")),
      OpenLink: (...a) => (log("OpenLink", a), Promise.resolve(null)),
      GetSiteURL: () => Promise.resolve(cfg.siteURL),
      GetInstallDir: () => Promise.resolve(cfg.installDir),
      GetGameExecutable: () => Promise.resolve(cfg.installDir + "\\Tarnwick.exe"),
    },
    runtime: {
      on(event, cb) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(cb);
        return () => listeners.get(event).delete(cb);
      },
      minimise: () => log("minimise", []),
      quit: () => log("quit", []),
    },
  };
}
