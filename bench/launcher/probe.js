// Counts the page's animation frames and the host's progress events, and
// reports both twice a second (with the page's visibility and what it says
// of its rest: paused or not, its running animations, the changes to the
// battle stage since the last report) through the measuring build's
// BenchReport. The end-to-end tests read the same reports. What the benchmark asks for comes from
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
  // Every sprite step, entrance and effect of the battle changes the stage.
  var stageChanges = 0;
  var watched = null;
  var observer = new MutationObserver(function (records) { stageChanges += records.length; });
  function watchStage() {
    var stage = document.querySelector(".bt-stage");
    if (!stage || stage === watched) return;
    observer.disconnect();
    observer.observe(stage, { attributes: true, childList: true, subtree: true });
    watched = stage;
  }
  // What runs: a CSS animation by its name, a transition by its property.
  function runningNames() {
    return document.getAnimations().filter(function (a) { return a.playState === "running"; }).map(function (a) {
      return a.animationName || a.transitionProperty || "script";
    });
  }
  var reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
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
      watchStage();
      host.App.BenchReport(
        JSON.stringify({
          ms: now - last,
          frames: frames,
          events: events,
          visibility: document.visibilityState,
          paused: document.documentElement.classList.contains("ar-paused"),
          running: runningNames().length,
          runningNames: runningNames(),
          stageChanges: stageChanges,
          reducedMotion: reducedMotion.matches,
          focus: host.runtime.last ? host.runtime.last("window:focus") : null,
          game: host.runtime.last ? host.runtime.last("game:running") : null,
          // The frame rates the page's running animations are drawn at.
          rates: document.getAnimations().map(function (a) { return String(a.frameRate); }).filter(function (r, i, all) {
            return all.indexOf(r) === i;
          }),
        }),
      );
      frames = 0;
      events = 0;
      stageChanges = 0;
      last = now;
    }, 500);
  });
})();
