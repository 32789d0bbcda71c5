// A stand-in page for the launcher's window tests: shows what the bound
// methods answer and closes through the runtime.
const T = window.tarnwick;
const show = (id, text) => { document.getElementById(id).textContent = text; };

document.getElementById('close').addEventListener('click', () => T.runtime.quit());
document.getElementById('minimise').addEventListener('click', () => T.runtime.minimise());
if (T) {
  T.runtime.on('update:status', (s) => show('status', s));
  T.App.GetInstallDir().then((d) => show('installDir', d), (e) => show('installDir', 'error: ' + e));
  T.App.GetSiteURL().then((u) => show('site', u), (e) => show('site', 'error: ' + e));
} else {
  show('installDir', 'no runtime');
}
