// Counts the page's animation frames and the host's progress events, and
// reports both twice a second (with the page's visibility) through the
// measuring build's BenchReport. What the benchmark asks for comes from
// BenchOptions: no frame counter (a frame callback alone keeps the page
// rendering), and a style sheet of its own on top of the page's. Its battles
// follow a fixed random sequence.
(function () {
  "use strict";
  var host = window.tarnwick;
  if (!host || !host.App || typeof host.App.BenchReport !== "function") return;
  // The same battles in every run, so that runs differ only in what is measured.
  var seed = 1;
  Math.random = function () {
    seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
    return seed / 0x80000000;
  };
  var frames = 0;
  var events = 0;
  var last = performance.now();
  function tick() {
    frames++;
    requestAnimationFrame(tick);
  }
  host.runtime.on("update:totalProgress", function () { events++; });
  host.runtime.on("update:fileProgress", function () { events++; });
  host.App.BenchOptions().then(function (options) {
    if (options.style) {
      var sheet = document.createElement("style");
      sheet.textContent = options.style;
      document.head.appendChild(sheet);
    }
    if (options.frames) requestAnimationFrame(tick);
    last = performance.now();
    setInterval(function () {
      var now = performance.now();
      host.App.BenchReport(
        JSON.stringify({
          ms: now - last,
          frames: frames,
          events: events,
          visibility: document.visibilityState,
          // The frame rates the page's running animations are drawn at.
          rates: document.getAnimations().map(function (a) { return String(a.frameRate); }).filter(function (r, i, all) {
            return all.indexOf(r) === i;
          }),
        }),
      );
      frames = 0;
      events = 0;
      last = now;
    }, 500);
  });
})();
