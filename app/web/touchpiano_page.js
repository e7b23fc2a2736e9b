// The page around the app: the start cover (which also unlocks audio), the loading
// progress, the command line from the URL query, the Module settings emscripten reads, and
// what makes it an app (full screen, wake lock, the offline copy).
"use strict";
(function () {
  const canvas = document.getElementById("canvas");
  const cover = document.getElementById("start");
  const bar = document.querySelector("#progress div");
  const status = document.getElementById("status");

  // ?scene=OrbitView&dpi=320 becomes --scene OrbitView --dpi 320; a bare key is a flag.
  // ?record (or ?record=1) records the mix as "touchpiano.wav" (?record-audio=NAME.wav
  // names the file).
  const args = [];
  for (const [key, value] of new URLSearchParams(location.search)) {
    if (key === "record") {
      if (value !== "0") args.push("--record-audio", "touchpiano.wav");
      continue;
    }
    args.push("--" + key);
    if (value !== "") args.push(value);
  }
  // A finger (a coarse pointer) gets keys at least 10 mm wide; ?key-width=MM overrides it,
  // and a mouse sees the whole keyboard.
  if (!args.includes("--key-width") && window.matchMedia && window.matchMedia("(pointer: coarse)").matches)
    args.push("--key-width", "10");
  const save = document.getElementById("save-recording");
  save.addEventListener("click", function () {
    if (window.Module._tp_web_save_recording) window.Module._tp_web_save_recording();
  });
  const controls = document.getElementById("controls");
  const notice = document.getElementById("notice");

  // Loading has two parts: the data download (half the bar) and the recordings' decode,
  // which goes on after the piano is ready (a key whose recording is not in yet decodes it
  // when played).
  let downloaded = 0, decoded = 0, ready = "", recordings = "";
  function showProgress(text) {
    bar.style.width = Math.round(100 * (downloaded + decoded) / 2) + "%";
    if (text) status.textContent = text;
  }

  // The cover goes on the first tap or click. touchstart is not a user gesture for audio,
  // touchend is: the app's audio resumes on the same touchend (its own listener), and
  // preventDefault keeps the browser from sending a copied click to the canvas below.
  let started = false;
  function start(ev) {
    if (ev.type === "touchend") ev.preventDefault();
    if (!started) { becomeApp(); listenToMidi(); }
    started = true;
    // Before the first frame the cover stays, without its button, showing the download.
    if (ready) cover.classList.add("hidden");
    else cover.classList.add("starting");
    if (window.Module.touchpianoAudio) window.Module.touchpianoAudio.resume(ev);
    else if (window.Module.touchpianoPreparedAudio) window.Module.touchpianoPreparedAudio.resume();  // a tap before the app runs
    canvas.focus();
  }
  cover.addEventListener("touchend", start, {passive: false});
  cover.addEventListener("click", start);
  window.addEventListener("keydown", function (ev) {
    if (!cover.classList.contains("hidden") && (ev.key === "Enter" || ev.key === " ")) start(ev);
  });
  canvas.addEventListener("contextmenu", (ev) => ev.preventDefault());  // the right drag
  canvas.addEventListener("webglcontextlost", function (ev) {
    ev.preventDefault();
    status.textContent = "The graphics context was lost; reload the page.";
    cover.classList.remove("hidden");
  });

  window.Module = {
    canvas: canvas,
    arguments: args,
    print: (text) => console.log(text),
    printErr: (text) => console.error(text),
    // emscripten reports the data download as "... (done/total)".
    setStatus: function (text) {
      const m = /\((\d+(?:\.\d+)?)\/(\d+(?:\.\d+)?)\)/.exec(text || "");
      if (m && Number(m[2]) > 0) downloaded = Number(m[1]) / Number(m[2]);
      else if (!text) downloaded = 1;
      showProgress(m ? "Downloading\u2026" : null);
    },
    onTouchpianoProgress: function (done, total) {
      downloaded = 1;
      decoded = total > 0 ? done / total : 1;
      recordings = "recordings " + done + " / " + total;
      showProgress(ready ? ready + "; " + recordings : "Loading " + recordings);
    },
    onTouchpianoReady: function (ms) {
      downloaded = 1;
      ready = "Ready in " + (ms / 1000).toFixed(1) + " s";
      showProgress(recordings ? ready + "; " + recordings : ready);
      document.body.classList.add("ready");
      if (started) cover.classList.add("hidden");
      keepOffline();
      if (window.Module.touchpianoMidiFile) window.Module._tp_web_play_midi();  // dropped while loading
    },
    onTouchpianoRecording: function () { save.classList.remove("hidden"); placeControls(); },
    // The portrait hint belongs to the play view (OrbitView has its inset view there).
    onTouchpianoScene: function (scene) { document.body.dataset.scene = scene.name; placeControls(); },
    onTouchpianoNotice: showNotice,
    onAbort: function (what) {
      status.textContent = "touchpiano stopped: " + what;
      cover.classList.remove("hidden");
    },
  };

  // The start tap makes the page an app where the browser allows it: the whole screen, turned
  // sideways, kept awake while the page shows (the browser drops the lock when it is hidden;
  // it is taken again on return), and sound that plays with a phone's silent switch on.
  // Module.touchpianoApp tells what each request got.
  const app = {fullscreen: "not asked", orientation: "not asked", wakeLock: "not asked", audioSession: "none"};
  window.Module.touchpianoApp = app;
  const refused = (what) => (e) => { app[what] = "refused: " + (e && e.name || e); };
  let wakeLock = null;
  function keepAwake() {
    if (!navigator.wakeLock) { app.wakeLock = "unsupported"; return; }
    if (wakeLock || document.visibilityState !== "visible") return;
    navigator.wakeLock.request("screen").then(function (lock) {
      wakeLock = lock;
      app.wakeLock = "held";
      lock.addEventListener("release", function () { wakeLock = null; app.wakeLock = "released"; });
    }, refused("wakeLock"));
  }
  function lockLandscape() {
    if (!screen.orientation || !screen.orientation.lock) { app.orientation = "unsupported"; return; }
    screen.orientation.lock("landscape").then(() => { app.orientation = "landscape"; }, refused("orientation"));
  }
  function becomeApp() {
    if (navigator.audioSession) {
      try { navigator.audioSession.type = "playback"; app.audioSession = navigator.audioSession.type; }
      catch (e) { refused("audioSession")(e); }
    }
    const root = document.documentElement;
    // Installed, the manifest already gives the whole screen.
    if (document.fullscreenElement || matchMedia("(display-mode: fullscreen)").matches) lockLandscape();
    else if (!root.requestFullscreen) app.fullscreen = "unsupported";
    else root.requestFullscreen({navigationUI: "hide"}).then(function () {
      app.fullscreen = "yes";
      lockLandscape();
    }, refused("fullscreen"));
    keepAwake();
  }
  document.addEventListener("visibilitychange", function () {
    if (started && document.visibilityState === "visible") keepAwake();
  });

  // The page's own controls sit in the row of the scene's corner buttons where there is room
  // between them (sideways), else just below them; never over the banner or the key strip.
  function placeControls() {
    const scene = window.Module.touchpianoScene;
    if (!scene || !scene.buttons.length) return;
    const px = scene.height / innerHeight;  // drawable pixels per CSS pixel
    let top = Infinity, bottom = 0, left = 0, right = innerWidth;
    for (const b of scene.buttons) {
      const y0 = (scene.height - b.y - b.height) / px, y1 = (scene.height - b.y) / px;
      const x0 = b.x / px, x1 = (b.x + b.width) / px;
      top = Math.min(top, y0); bottom = Math.max(bottom, y1);
      if (x1 < innerWidth / 2) left = Math.max(left, x1); else right = Math.min(right, x0);
    }
    const fits = right - left >= controls.offsetWidth + 16;
    controls.style.top = (fits ? top : bottom + 8) + "px";
    notice.style.top = (fits ? bottom : bottom + controls.offsetHeight + 8) + 8 + "px";
  }
  addEventListener("resize", placeControls);
  let noticeTimer = 0;
  function showNotice(text) {
    notice.textContent = text;
    notice.classList.remove("hidden");
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => notice.classList.add("hidden"), 6000);
  }

  // MIDI keyboards through Web MIDI, asked for on the start tap (secure contexts only): every
  // input port, also those plugged in later. What they send is queued as records for the
  // app's MIDI source (platform/midi/web/web_midi_source.h), which takes them every frame.
  const midi = {access: "not asked", queue: [], ports: 0};
  window.Module.touchpianoMidi = midi;
  const utf8 = new TextEncoder();
  const record = (kind, port, bytes) => midi.queue.push({kind: kind.charCodeAt(0), port: port, bytes: bytes});
  function noMidi(reason, said) {
    midi.access = reason;
    record("u", 0, utf8.encode(reason));
    showNotice(said);
  }
  function listenToMidi() {
    const off = args.indexOf("--midi");
    if (off >= 0 && args[off + 1] === "off") return;
    if (!window.isSecureContext) return noMidi("the page is not a secure context", "No MIDI keyboards: open the page over https");
    if (!navigator.requestMIDIAccess) return noMidi("this browser has none", "No MIDI keyboards: this browser has no Web MIDI");
    midi.access = "asked";
    navigator.requestMIDIAccess({sysex: false}).then(function (access) {
      midi.access = "granted";
      const index = new Map(), open = new Set();  // by port id: a port keeps its index
      const watch = function (port) {
        if (port.type !== "input") return;
        if (!index.has(port.id)) index.set(port.id, index.size);
        const i = index.get(port.id);
        const about = utf8.encode([port.manufacturer || "", port.name || "", port.id].map((t) => t.slice(0, 200)).join("\0"));
        if (port.state === "connected" && !open.has(i)) {
          open.add(i);
          record("c", i, about);
          port.onmidimessage = (ev) => record("m", i, ev.data);
        } else if (port.state === "disconnected" && open.has(i)) {
          open.delete(i);
          record("l", i, about);
        }
        midi.ports = open.size;
      };
      access.inputs.forEach(watch);
      record("r", 0, new Uint8Array(0));
      access.onstatechange = (ev) => watch(ev.port);
    }, function (e) {
      noMidi("access refused: " + (e && e.name || e), "No MIDI keyboards: access was refused");
    });
  }

  // A MIDI file, picked or dropped anywhere on the page, plays on the keys; "Save MIDI"
  // downloads what was played.
  function playFile(file) {
    file.arrayBuffer().then(function (buffer) {
      window.Module.touchpianoMidiFile = {name: file.name, bytes: new Uint8Array(buffer), nameBytes: utf8.encode(file.name)};
      if (window.Module._tp_web_play_midi && ready) window.Module._tp_web_play_midi();
    }, (e) => showNotice("Cannot read " + file.name + ": " + e.message));
  }
  const picker = document.getElementById("midi-file");
  picker.addEventListener("change", function () {
    if (picker.files.length) playFile(picker.files[0]);
    picker.value = "";
  });
  addEventListener("dragover", (ev) => ev.preventDefault());
  addEventListener("drop", function (ev) {
    ev.preventDefault();
    if (ev.dataTransfer && ev.dataTransfer.files.length) playFile(ev.dataTransfer.files[0]);
  });
  document.getElementById("save-midi").addEventListener("click", function () {
    if (window.Module._tp_web_save_midi) window.Module._tp_web_save_midi();
  });

  // The offline copy: a service worker (secure contexts only: https, localhost) that caches
  // this build's files. Registered after the first frame, when the page has its files, so
  // that its copies come from the HTTP cache rather than a second download; a page it
  // already controls leaves the update check to the browser.
  function keepOffline() {
    if (!("serviceWorker" in navigator) || navigator.serviceWorker.controller) return;
    // The app waits for it before it fetches the piano's velocity layers, which its install
    // downloads: they then come once, from its cache.
    window.Module.touchpianoOffline = navigator.serviceWorker.register("service_worker.js").catch(function (e) {
      console.warn("no offline copy: " + e.message);
      return null;
    });
  }

  // Making an AudioContext takes the browser 0.1-0.3 s. The app's script is loaded from here
  // so that the context can be made as soon as that script has run: its files are then
  // downloading and compiling without the page's thread, and the app takes this context
  // (still suspended until a gesture) instead of making one after start-up.
  function prepareAudio() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      const ctx = new Context({sampleRate: 48000, latencyHint: "interactive"});
      window.Module.touchpianoPreparedAudio = ctx;
      if (ctx.audioWorklet) {
        const worklet = loadWorklet(ctx);
        worklet.catch(() => {});  // the app reports it, and falls back
        window.Module.touchpianoPreparedWorklet = worklet;
      }
    } catch (e) {
      // The app makes its own, with the browser's rate.
    }
  }
  // The mixer for the audio thread: its processor script, and the bytes of its wasm module.
  function loadWorklet(ctx) {
    const wasm = fetch("touchpiano_mixer.wasm").then(function (r) {
      if (!r.ok) throw new Error("touchpiano_mixer.wasm: HTTP " + r.status);
      return r.arrayBuffer();
    });
    return Promise.all([ctx.audioWorklet.addModule("audio_worklet.js"), wasm]).then((both) => both[1]);
  }
  window.Module.touchpianoLoadWorklet = loadWorklet;
  const script = document.createElement("script");
  script.src = "touchpiano.js";
  script.async = true;
  script.onload = prepareAudio;
  document.body.appendChild(script);
})();
