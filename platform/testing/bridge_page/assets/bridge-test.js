// Drives the bridge from the page side and reports what it saw through the
// test binding Report, then quits.
const T = window.tarnwick;

const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(pred, ms) {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) return false;
    await sleep(10);
  }
  return true;
}

async function main() {
  const out = { hasRuntime: !!T };
  out.stored = localStorage.getItem('probe');
  out.storedLast = localStorage.getItem('last');
  out.token = await T.App.Token();
  localStorage.setItem('probe', out.token);

  out.echo = await T.App.Echo('héllo "q" \\ ☃');
  out.add = await settle(T.App.Add(2, 3.5));
  out.wrongType = await settle(T.App.Add('2', 3));
  out.wrongCount = await settle(T.App.Add(1));
  out.addRuns = await T.App.AddRuns();
  out.fail = await settle(T.App.Fail());
  out.thrown = await settle(T.App.Throw());
  out.nothing = await T.App.Nothing();
  out.rendezvous = await Promise.all([T.App.Rendezvous(), T.App.Rendezvous()]).then((v) => v, (e) => String(e));

  const fetchInfo = async (url) => {
    const r = await fetch(url);
    return { status: r.status, type: r.headers.get('content-type'), text: await r.text() };
  };
  out.fetchJson = await fetchInfo('/assets/data.json');
  out.fetchCss = (await fetchInfo('/assets/bridge-test.css')).type;
  out.fetchMissing = (await fetchInfo('/assets/nothing-here.js')).status;
  out.fetchOther = (await fetchInfo('/favicon.ico')).status;
  out.cssApplied = getComputedStyle(document.body).backgroundColor;

  // The page may draw an animation at a lower frame rate than the display's.
  const moving = document.body.appendChild(document.createElement('div'));
  const animation = moving.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 1000, iterations: Infinity });
  out.frameRateControl = 'frameRate' in Animation.prototype;
  if (out.frameRateControl) animation.frameRate = 30;
  out.frameRate = String(animation.frameRate);
  moving.remove();

  // Events: every status in order, progress never across a status.
  const seq = [];
  const second = [];
  let ended = false;
  const offFirst = T.runtime.on('update:status', (v) => {
    seq.push(['s', v]);
  });
  T.runtime.on('update:status', (v) => {
    second.push(v);
    if (v === 'end') ended = true;
  });
  T.runtime.on('update:fileProgress', (v) => seq.push(['f', v]));
  T.runtime.on('update:totalProgress', (v) => seq.push(['t', v]));
  await T.App.Burst(20, 2000);
  out.burstEnded = await until(() => ended, 20000);
  out.seq = seq;
  out.second = second.slice();

  // An ended subscription gets nothing more; the others still do.
  offFirst();
  await T.App.Emit('update:status', 'after-off');
  out.afterOffSeen = await until(() => second.includes('after-off'), 10000);
  out.firstGotAfterOff = seq.some((e) => e[0] === 's' && e[1] === 'after-off');

  return out;
}

main()
  .then((out) => T.App.Report(JSON.stringify(out)).then(() => out.token))
  .catch((e) => T.App.Report(JSON.stringify({ error: String(e && e.stack ? e.stack : e) })))
  .finally(() => {
    // Written in the same moment as the quit: closing must not lose it.
    localStorage.setItem('last', 'written-at-quit');
    T.runtime.quit();
  });
