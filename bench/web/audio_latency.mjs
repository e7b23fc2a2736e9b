// The page's sound path in headless chromium: how long from the frame that handles a touch to
// the first non-silent sample leaving our node, and how many underruns over a long run with
// 32 voices sounding, on each path the page can take. "voices": the worklet's sounding voices
// through the long run (after its first 5 s), lowest and median.
//   node audio_latency.mjs BUILD_WEB [--taps N] [--minutes M] [--sp-minutes M] [--paths worklet,sp512,...]
// Paths: "worklet" (the default on localhost, served cross-origin isolated as scripts/web.sh
// --serve does: the frames' commands reach the worklet through a shared ring), "message" (the
// worklet served without isolation: the commands go by postMessage), "spN" (the ScriptProcessor fallback with an
// N-frame buffer, audioWorklet hidden from the page as in an insecure context; sp1024 is the
// page's path before the worklet). --minutes: the long run per path (--sp-minutes for the
// ScriptProcessor paths). playwright-core from TP_NODE_MODULES, chromium on PATH.
//
// Latency: a probe (an AudioWorklet of the benchmark's own, which the page never sees) listens
// to our node's output and reports the context frame of the first sample above -80 dBFS after
// 50 ms of silence. The page keeps, for every frame that started a note, the context's
// currentTime then: the first frame the audio thread can still change. The figure is the
// difference, in the context's own clock. Each tap waits for silence first.
// Underruns: chromium's own count (AudioContext.playbackStats: the device played a gap), and
// beside it the path's own counter ("late"): on the worklet, quanta rendered later than one
// device callback allows (an early warning: the device's buffer may still cover them); on the
// ScriptProcessor, buffers the main thread was still filling once their time had come.
import { execSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const require = createRequire(path.resolve(process.env.TP_NODE_MODULES || '.', 'x.js'));
const { chromium } = require('playwright-core');

const argv = process.argv.slice(2);
const option = (name, fallback) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : fallback; };
const root = path.resolve(argv[0] || 'build-web');
const taps = Number(option('--taps', 40));
const minutes = Number(option('--minutes', 10));
const spMinutes = Number(option('--sp-minutes', minutes));
const paths = option('--paths', 'worklet,message,sp1024,sp512,sp256').split(',');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
if (!fs.existsSync(path.join(root, 'touchpiano_mixer.wasm'))) {
  console.error(`error: ${root} holds no web build (touchpiano_mixer.wasm is missing)`);
  process.exit(2);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const isolation = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };
// Two origins: one isolated, one not.
const servers = [];
const serve = async (isolate) => {
  const server = http.createServer((req, res) => {
    const file = path.join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream', ...(isolate ? isolation : {}) });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  servers.push(server);
  return `http://127.0.0.1:${server.address().port}/index.html`;
};
const isolatedBase = await serve(true), plainBase = await serve(false);

const probeSource = `
class Probe extends AudioWorkletProcessor {
  constructor() { super(); this.quiet = 0; this.onsets = 0; }
  process(inputs) {
    const channels = inputs[0];
    const n = channels.length ? channels[0].length : 128;
    for (let i = 0; i < n; ++i) {
      let a = 0;
      for (const c of channels) a = Math.max(a, Math.abs(c[i]));
      if (a > 1e-4) {
        if (this.quiet >= 0.05 * sampleRate) this.port.postMessage({ onset: currentFrame + i, wall: Date.now() });
        this.quiet = 0;
      } else {
        this.quiet++;
      }
    }
    if ((currentFrame / 128) % 8 === 0) this.port.postMessage({ quietMs: 1000 * this.quiet / sampleRate });
    return true;
  }
}
registerProcessor('tp-bench-probe', Probe);`;

const quantile = (values, q) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};

const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--autoplay-policy=user-gesture-required'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: execSync('command -v chromium').toString().trim(), headless: true, args });
const vp = { width: 640, height: 300 };  // a small landscape phone view: the frames stay fast
const results = [];

async function run(which) {
  const sp = /^sp(\d+)$/.exec(which);
  const context = await browser.newContext({ viewport: vp, deviceScaleFactor: 1, hasTouch: true, isMobile: true });
  const page = await context.newPage();
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  // The probe needs a worklet of its own: keep the real getter for it, hide it from the page.
  await page.addInitScript((hide) => {
    const d = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'audioWorklet');
    window.__tpBenchWorklet = d && d.get;
    if (hide) Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { get: () => undefined, configurable: true });
  }, !!sp);
  const cdp = await context.newCDPSession(page);
  const read = async (expr) => {
    const r = await cdp.send('Runtime.evaluate', { expression: expr, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(`${expr}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
    return r.result.value;
  };
  const touch = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
  const waitFor = async (expr, ms) => {
    for (let t = 0; t < ms; t += 50) { const v = await read(expr); if (v) return v; await sleep(50); }
    return null;
  };
  // The whole keyboard in view (key-width=0), so that the taps spread over 48 keys hold
  // dozens of voices; a touch view is otherwise framed for fingers, a dozen keys across.
  await page.goto((which === 'message' ? plainBase : isolatedBase) + '?ads=off&key-width=0' + (sp ? `&audio-buffer=${sp[1]}` : ''));
  if (!(await waitFor('window.Module && Module.touchpianoReady', 30000))) throw new Error(`${which}: no first frame`);
  const cover = JSON.parse(await read('JSON.stringify(document.getElementById("start-button").getBoundingClientRect())'));
  await touch('touchStart', [{ x: cover.x + cover.width / 2, y: cover.y + cover.height / 2, id: 1 }]);
  await touch('touchEnd', []);
  const pathNow = await waitFor('Module.touchpianoAudio.state === "running" && Module.touchpianoAudio.path !== "pending" && Module.touchpianoAudio.path', 5000);
  if (pathNow !== (sp ? 'scriptprocessor' : 'worklet')) throw new Error(`${which}: the page runs ${pathNow}`);
  const commands = await read('Module.touchpianoAudio.commands');
  if (!sp && commands !== (which === 'message' ? 'message' : 'ring')) throw new Error(`${which}: the worklet's commands go by ${commands}`);
  await waitFor('Module.touchpianoProgress && Module.touchpianoProgress.done === Module.touchpianoProgress.total', 20000);
  await read(`(async () => {
    const ctx = Module.touchpianoAudioContext, worklet = window.__tpBenchWorklet.call(ctx);
    await worklet.addModule(URL.createObjectURL(new Blob([${JSON.stringify(probeSource)}], { type: 'text/javascript' })));
    const probe = new AudioWorkletNode(ctx, 'tp-bench-probe', { numberOfInputs: 1, numberOfOutputs: 0 });
    window.__tpProbe = { onsets: [], quietMs: 0 };
    probe.port.onmessage = (ev) => {
      if (ev.data.onset !== undefined) __tpProbe.onsets.push(ev.data);
      else __tpProbe.quietMs = ev.data.quietMs;
    };
    Module.touchpianoAudio.node.connect(probe);
    return 0;
  })()`);
  const info = await read(`(() => { const c = Module.touchpianoAudioContext;
    return { rate: c.sampleRate, base: c.baseLatency, output: c.outputLatency }; })()`);

  // Latency: tap the short-ringing keys at the right end, one at a time from silence.
  const lat = [], wall = [];
  for (let k = 0; k < taps; ++k) {
    await waitFor('__tpProbe.quietMs >= 100', 10000);
    const sends = await read('Module.touchpianoAudio.sends.length'), onsets = await read('__tpProbe.onsets.length');
    const x = vp.width * (0.72 + 0.02 * (k % 5)), y = vp.height * 0.55;
    await touch('touchStart', [{ x, y, id: 1 }]);
    await sleep(30);
    await touch('touchEnd', []);
    const got = await waitFor(`Module.touchpianoAudio.sends.length > ${sends} && __tpProbe.onsets.length > ${onsets} &&
      [Module.touchpianoAudio.sends[${sends}], __tpProbe.onsets[${onsets}], performance.timeOrigin]`, 3000);
    if (!got) { console.log(`${which}: tap ${k} gave no onset`); continue; }
    const [send, onset, origin] = got;
    lat.push(1000 * (onset.onset / info.rate - send.contextTime));
    wall.push(onset.wall - (origin + send.perf));
  }

  if (process.env.TP_DEBUG) console.log(which, "context ms, sorted:", [...lat].sort((a, b) => a - b).map((v) => v.toFixed(1)).join(" "));
  // Underruns: 32 keys (and more) kept sounding by eight fingers at a time, for `minutes`.
  const keys = Array.from({ length: 48 }, (_, i) => vp.width * (0.2 + 0.6 * (i + 0.5) / 48));
  const stats0 = await read('Module.touchpianoAudioContext.playbackStats ? JSON.parse(JSON.stringify(Module.touchpianoAudioContext.playbackStats.toJSON ? Module.touchpianoAudioContext.playbackStats.toJSON() : {})) : null');
  const under0 = await read('Module.touchpianoAudio.underruns');
  const voices = [];
  const start = Date.now(), end = start + (sp ? spMinutes : minutes) * 60000;
  for (let round = 0; Date.now() < end; ++round) {
    const fingers = Array.from({ length: 8 }, (_, i) => ({ x: keys[((round * 8 + i) * 5) % keys.length], y: vp.height * (0.5 + 0.01 * i), id: i + 1 }));
    await touch('touchStart', fingers);
    await sleep(40);
    await touch('touchEnd', []);
    await sleep(60);
    if (round % 3 === 0 && !sp && Date.now() > start + 5000) voices.push(await read('Module.touchpianoAudio.activeVoices'));
  }
  const under = (await read('Module.touchpianoAudio.underruns')) - under0;
  const stats = await read('Module.touchpianoAudioContext.playbackStats ? JSON.parse(JSON.stringify(Module.touchpianoAudioContext.playbackStats.toJSON ? Module.touchpianoAudioContext.playbackStats.toJSON() : {})) : null');
  const seen = voices;  // after the first 5 s
  results.push({ which, info, lat, wall, under, voices: seen.length ? quantile(seen, 0.5) : null, minVoices: seen.length ? Math.min(...seen) : null, stats0, stats,
    log: logs.find((l) => /^audio: (AudioWorklet|ScriptProcessor)/.test(l)) });
  await context.close();
}

try {
  for (const which of paths) await run(which);
} finally {
  await browser.close();
  for (const server of servers) server.close();
}
console.log(`${execSync('chromium --version 2>/dev/null').toString().trim()}; ${taps} taps per path; long run with 32+ voices: ${minutes} min per worklet path, ${spMinutes} min per ScriptProcessor path; a shared machine`);
console.log('context: touch frame to first sound out of our node in the context\'s clock (the queue the path adds);');
console.log('wall: the same from the frame\'s performance.now() to the audio thread\'s Date.now() (1 ms steps), which adds the wait for the browser\'s next render callback');
console.log(`${'path'.padEnd(9)} ${'context p50/p95/max ms'.padStart(22)} ${'wall p50/p95 ms'.padStart(16)} ${'n'.padStart(3)} ${'late'.padStart(5)} ${'voices'.padStart(7)}  browser: baseLatency + outputLatency; underruns (gap)`);
for (const r of results) {
  const st = r.stats && r.stats0 && r.stats.underrunEvents !== undefined
    ? `${r.stats.underrunEvents - r.stats0.underrunEvents} (${(1000 * (r.stats.underrunDuration - r.stats0.underrunDuration)).toFixed(1)} ms)` : 'n/a';
  const f = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-').padStart(7);
  const c = `${f(quantile(r.lat, 0.5))}/${f(quantile(r.lat, 0.95))}/${f(Math.max(...r.lat))}`.replace(/ /g, '');
  const w = `${f(quantile(r.wall, 0.5))}/${f(quantile(r.wall, 0.95))}`.replace(/ /g, '');
  console.log(`${r.which.padEnd(9)} ${c.padStart(22)} ${w.padStart(16)} ${String(r.lat.length).padStart(3)} ${String(r.under).padStart(5)} ${String(r.voices === null ? '-' : `${r.minVoices}-${r.voices}`).padStart(7)}  ${(1000 * r.info.base).toFixed(1)} ms + ${(1000 * r.info.output).toFixed(1)} ms, ${st}`);
}
