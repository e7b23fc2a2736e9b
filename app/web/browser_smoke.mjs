// The page in headless chromium as a phone: 412x915 CSS px at device pixel ratio 2, touch
// only, a fresh profile. Every action is a DevTools-protocol touch or key, and every check
// reads the page through Runtime.evaluate, which (unlike page.evaluate) is no user gesture
// and so cannot unlock the audio by itself.
//   node browser_smoke.mjs FOLDER|URL [portrait|landscape] [outDir]
// A FOLDER (build-web) is served on a free port of 127.0.0.1 for the run. playwright-core is
// found in TP_NODE_MODULES (a folder holding node_modules/) or next to this file; chromium
// on PATH. Prints what it saw; exits 1 naming each fault.
import { execSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

const require = createRequire(path.resolve(process.env.TP_NODE_MODULES || path.dirname(new URL(import.meta.url).pathname), 'x.js'));
const { chromium } = require('playwright-core');

const [target = 'http://127.0.0.1:8080/index.html', orientation = 'portrait', outDir = ''] = process.argv.slice(2);
const landscape = orientation === 'landscape';
const vp = landscape ? { width: 915, height: 412 } : { width: 412, height: 915 };
const dpr = 2;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const faults = [];
const check = (ok, what) => { if (!ok) faults.push(what); return ok; };

// A static server over the build folder: emscripten's .wasm must come as application/wasm.
// It isolates the page (COOP/COEP), as scripts/web/serve.py does; a second one on another
// port (another origin) does not, as a host that cannot set headers.
const servers = [];
let url = target, plainUrl = null;
if (!/^https?:/.test(target)) {
  const root = path.resolve(target);
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.data': 'application/octet-stream' };
  const serve = async (isolate) => {
    const server = http.createServer((req, res) => {
      let file = path.join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname));
      if (file === root + path.sep) file = path.join(root, 'index.html');  // "./" is in the service worker's list
      if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404); res.end(); return;
      }
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
        ...(isolate ? { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' } : {}) });
      fs.createReadStream(file).pipe(res);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    servers.push(server);
    return `http://127.0.0.1:${server.address().port}/index.html`;
  };
  url = await serve(true);
  plainUrl = await serve(false);
}

// The sandbox refuses to start as root; anyone else keeps it.
const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: execSync('command -v chromium').toString().trim(), headless: true, args });
const context = await browser.newContext({ viewport: vp, deviceScaleFactor: dpr, hasTouch: true, isMobile: true, acceptDownloads: true });
const page = await context.newPage();
const logs = [], downloads = [];
page.on('console', (m) => logs.push(m.text()));
page.on('pageerror', (e) => faults.push('page error: ' + e.message));
page.on('download', (d) => downloads.push(d));
const cdp = await context.newCDPSession(page);
const read = async (expr) => {
  const r = await cdp.send('Runtime.evaluate', { expression: expr, returnByValue: true });
  if (r.exceptionDetails) throw new Error(`${expr}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
  return r.result.value;
};
const touch = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
const tap = async (x, y) => { await touch('touchStart', [{ x, y, id: 1 }]); await sleep(50); await touch('touchEnd', []); };
const drag = async (from, by, fingers = 1) => {
  const points = (k) => Array.from({ length: fingers }, (_, i) => ({ x: from.x + 60 * i + by.x * k, y: from.y + by.y * k, id: i + 1 }));
  await touch('touchStart', points(0));
  for (let k = 1; k <= 10; ++k) { await sleep(30); await touch('touchMove', points(k / 10)); }
  await touch('touchEnd', []);
};
const shot = async () => page.screenshot();
const notes = () => logs.filter((l) => /^[A-G](Sharp)?Oct\dNote/.test(l));
const scene = () => read('Module.touchpianoScene');
// A button's centre in CSS pixels (the app's rectangles are drawable pixels from bottom-left).
const button = (s, label) => {
  const b = s && s.buttons.find((x) => x.label === label);
  return b && { x: (b.x + b.width / 2) / dpr, y: (s.height - b.y - b.height / 2) / dpr };
};
const waitFor = async (expr, ms) => {
  for (let t = 0; t < ms; t += 100) { const v = await read(expr); if (v) return v; await sleep(100); }
  return null;
};
// An 8-bit RGB(A) PNG (what page.screenshot gives) as {width, height, at(x, y) -> [r, g, b]}.
const decodePng = (png) => {
  let i = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (i < png.length) {
    const length = png.readUInt32BE(i), type = png.toString('latin1', i + 4, i + 8), body = png.subarray(i + 8, i + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || ![2, 6].includes(body[9])) throw new Error('screenshot PNG is not 8-bit RGB(A)');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') idat.push(body);
    i += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat)), stride = width * channels, out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? out[y * stride + x - channels] : 0, b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      out[y * stride + x] = (line[x] + pred) & 255;
    }
  }
  return { width, height, at: (x, y) => [0, 1, 2].map((k) => out[(Math.round(y) * width + Math.round(x)) * channels + k]) };
};
const near = (a, b, tolerance) => a.every((v, k) => Math.abs(v - b[k]) <= tolerance);
// A drawable-pixel point of the app (origin bottom-left) in the screenshot (origin top-left).
const shotPoint = (s, x, y) => ({ x, y: s.height - y });
const start = async () => {
  const cover = JSON.parse(await read('JSON.stringify(document.getElementById("start-button").getBoundingClientRect())'));
  await tap(cover.x + cover.width / 2, cover.y + cover.height / 2);
  await sleep(300);
};
// Fields of a WAV file's header and its largest sample, for a 16-bit PCM file.
const wavInfo = (bytes) => {
  if (bytes.toString('latin1', 0, 4) !== 'RIFF' || bytes.toString('latin1', 8, 12) !== 'WAVE') return null;
  const info = { channels: bytes.readUInt16LE(22), rate: bytes.readUInt32LE(24), bits: bytes.readUInt16LE(34), peak: 0 };
  for (let i = 44; i + 1 < bytes.length; i += 2) info.peak = Math.max(info.peak, Math.abs(bytes.readInt16LE(i)));
  return info;
};
// Width and height from a JPEG's start-of-frame segment.
const jpegSize = (bytes) => {
  for (let i = 2; i + 9 < bytes.length;) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1], length = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker))
      return { width: bytes.readUInt16BE(i + 7), height: bytes.readUInt16BE(i + 5) };
    i += 2 + length;
  }
  return null;
};

try {
  const t0 = Date.now();
  await page.goto(url);
  const ready = await waitFor('window.Module && Module.touchpianoReady', 30000);
  if (!check(ready, 'no first frame within 30 s')) throw new Error('not started');
  console.log(`first frame ${Math.round(ready.startMs)} ms after main, ${Date.now() - t0} ms after page load`);

  // The white keys the app shows, their corners in drawable pixels (origin bottom-left).
  const keysNow = async () => { await read('Module._tp_web_publish_keys()'); return read('Module.touchpianoKeys'); };
  const visibleMiddle = (k, s, top) => {
    // The top face is a trapezoid, front edge corners 0-1, back edge 3-2.
    const ys = k.corners.map((c) => c[1]);
    const y0 = Math.max(Math.min(...ys), 0), y1 = Math.min(Math.max(...ys), s.height - top);
    const y = (y0 + y1) / 2, t = (y - k.corners[0][1]) / (k.corners[3][1] - k.corners[0][1]);
    const left = k.corners[0][0] + (k.corners[3][0] - k.corners[0][0]) * t;
    const right = k.corners[1][0] + (k.corners[2][0] - k.corners[1][0]) * t;
    return { x: (Math.max(left, 0) + Math.min(right, s.width)) / 2, y };
  };
  const widthCss = (k) => Math.min(Math.hypot(k.corners[1][0] - k.corners[0][0], k.corners[1][1] - k.corners[0][1]),
    Math.hypot(k.corners[2][0] - k.corners[3][0], k.corners[2][1] - k.corners[3][1])) / dpr;
  const tapKey = async (k, s) => {
    const m = visibleMiddle(k, s, s.banner ? s.banner.height : 0);
    await tap(m.x / dpr, (s.height - m.y) / dpr);
  };
  {
    // The first frame's keys, before any touch.
    const first = (await keysNow()).keys.filter((k) => k.inView);
    const narrowest = Math.min(...first.map(widthCss));
    console.log(`first frame: ${first.length} white keys on screen, narrowest ${narrowest.toFixed(1)} CSS px`);
    check(narrowest >= 63, `on the first frame a white key is ${narrowest.toFixed(1)} CSS px wide, under 10 mm`);
  }

  // Landscape: a key at the right end is tapped before its recording is decoded (below). C8
  // is on screen only once the view is panned there (the keys are framed for a finger): a
  // quick one-finger swipe along the keyboard's case, no key under it, whose finger runs on
  // past the screen's edge as a finger may. It follows the start tap at once: the decoder
  // does not wait.
  // The lift is not waited for: later touches queue behind it.
  const swipe = async (x0, x1) => {
    for (let k = 0; k <= 1; ++k) await touch(k ? 'touchMove' : 'touchStart', [{ x: x0 + (x1 - x0) * k, y: vp.height * 0.2, id: 1 }]);
    touch('touchEnd', []).catch((e) => faults.push('swipe: ' + e.message));
  };
  // Audio: nothing before a gesture, nothing after a lone touchstart, running after touchend.
  check((await read('Module.touchpianoAudio.state')) !== 'running', 'audio ran before any gesture');
  const cover = JSON.parse(await read('JSON.stringify(document.getElementById("start-button").getBoundingClientRect())'));
  const c = { x: cover.x + cover.width / 2, y: cover.y + cover.height / 2 };
  await touch('touchStart', [{ ...c, id: 1 }]);
  await sleep(300);
  check((await read('Module.touchpianoAudio.state')) !== 'running', 'audio ran after a touchstart alone');
  await touch('touchEnd', []);
  if (landscape) await swipe(vp.width * 0.75, -vp.width * 1.45);  // between the corner buttons
  else await sleep(300);
  const unlocked = await read('Module.touchpianoAudio.state + " by " + Module.touchpianoAudio.unlockedBy');
  console.log('audio after the start tap:', unlocked);
  check(unlocked === 'running by touchend', 'the start tap did not unlock audio by its touchend');

  // localhost is a secure context: the mix runs in the AudioWorklet, and the log says so.
  const audioPath = await waitFor('Module.touchpianoAudio.path !== "pending" && Module.touchpianoAudio.path', 5000);
  console.log(`audio path: ${audioPath}; ${logs.find((l) => /^audio: (AudioWorklet|ScriptProcessor)/.test(l)) || 'not logged'}`);
  check(audioPath === 'worklet', `the audio path on localhost is ${audioPath}, not the worklet`);
  check(logs.some((l) => /^audio: AudioWorklet/.test(l)), 'the log does not say the AudioWorklet runs');
  // Served isolated, the frames' commands go to the worklet through shared memory.
  if (plainUrl) {
    const how = await read('[self.crossOriginIsolated, Module.touchpianoAudio.commands]');
    console.log(`isolated: ${how[0]}; worklet commands by ${how[1]}`);
    check(how[0] === true && how[1] === 'ring', `served isolated, the worklet's commands go by ${how[1]}, not the shared ring`);
    check(logs.some((l) => /^audio: AudioWorklet.*commands through a shared ring/.test(l)), 'the log does not say the shared ring carries the commands');
  }

  // A key at the right end, whose recording decodes among the last, tapped as early as the test can:
  // played before the page has decoded it, it is decoded at the tap. Then the note is let
  // ring out, so that the next check hears only its own key.
  if (landscape) {
    let atRightEnd = null;
    for (let t = 0; t < 3000 && !atRightEnd; t += 16) {  // polled briskly: the decoder does not wait
      atRightEnd = await read('(Module._tp_web_publish_keys(), Module.touchpianoKeys.keys.some((k) => k.inView && k.name === "COct8Note")) && Module.touchpianoScene');
      if (!atRightEnd) await sleep(16);
    }
    check(atRightEnd, 'the pan did not bring C8 into view');
    // The key on screen whose recording decodes last, if it is not in yet.
    const undecoded = atRightEnd && (await read('Module.touchpianoKeys')).keys.filter((k) => k.inView && !k.decoded).at(-1);
    const progress = await read('Module.touchpianoProgress');
    if (atRightEnd && check(undecoded, `the recordings were all decoded before the test could tap an undecoded key (${JSON.stringify(progress)})`)) {
      const beforeLow = notes().length, logsBefore = logs.length;
      await tapKey(undecoded, atRightEnd);
      await sleep(600);
      const low = [...new Set(notes().slice(beforeLow))];
      const atOnce = logs.slice(logsBefore).filter((l) => /^recording \S+ decoded as its key was played$/.test(l));
      console.log(`a key at the right end with ${progress.done}/${progress.total} recordings decoded: ${low.join(' ') || 'no note logged'}; ${atOnce.join('; ') || 'no recording decoded at the tap'}`);
      check(low.includes(undecoded.name), `a tap on ${undecoded.name} at the right end of the keyboard did not play it`);
      check(low.length > 0 && atOnce.includes(`recording ${low[0]} decoded as its key was played`), 'a key played before its recording was decoded did not get it at the tap');
      let quietAfter = 0;
      for (let last = -1, now = 0; quietAfter < 10000; quietAfter += 300, last = now) {
        now = await read('Module.touchpianoAudio.nonSilentFrames');
        if (now === last) break;
        await sleep(300);
      }
      console.log(`the note rang out within ${quietAfter} ms`);
    }
    // Back to about the middle: 7 world units at the framing's pan gain (per drawable pixel).
    await swipe(vp.width * 0.25, vp.width * 0.25 + 7 / (await keysNow()).framing.panSpeed / dpr);
    await sleep(300);
  }

  // Framed for a finger: every white key on screen is at least 10 mm (63 CSS px) wide,
  // measured between its projected corners, and a tap at the middle of its visible part plays
  // it. Measured once the banner shows, which leaves the view its least height.
  {
    const s = await waitFor('Module.touchpianoScene.banner && Module.touchpianoScene', 5000) || await scene();
    const framed = await keysNow();
    const onScreen = framed.keys.filter((k) => k.inView);
    const narrowest = Math.min(...onScreen.map(widthCss));
    console.log(`framing ${JSON.stringify(framed.framing)}: ${onScreen.length} white keys on screen, ` +
      `${onScreen[0] && onScreen[0].name} to ${onScreen.at(-1) && onScreen.at(-1).name}, narrowest ${narrowest.toFixed(1)} CSS px ` +
      `= ${(narrowest / 160 * 25.4).toFixed(1)} mm`);
    check(onScreen.length >= 4, `only ${onScreen.length} white keys on screen`);
    check(narrowest >= 63, `a white key on screen is ${narrowest.toFixed(1)} CSS px wide, under 10 mm`);
    if (outDir) await page.screenshot({ path: `${outDir}/touchpiano_framed_${orientation}.png` });
    const missed = [];
    for (const k of onScreen) {
      const before = notes().length;
      await tapKey(k, s);
      await sleep(150);
      const played = [...new Set(notes().slice(before))];
      if (played.length !== 1 || played[0] !== k.name) missed.push(`${k.name} (played ${played.join(' ') || 'nothing'})`);
    }
    console.log(`taps at the middle of each white key on screen: ${onScreen.length - missed.length} of ${onScreen.length} played their key`);
    check(missed.length === 0, `taps at white keys' middles missed: ${missed.join(', ')}`);
  }

  // A key tap: its name in the console and sound out of the graph.
  const s0 = await scene();
  console.log('scene', s0.name, 'buttons', s0.buttons.map((b) => b.label).join(', '));
  const keyY = vp.height * 0.55;  // the white keys, in either orientation
  const before = notes().length, silentBefore = await read('Module.touchpianoAudio.nonSilentFrames');
  await tap(vp.width / 2, keyY);
  await sleep(600);
  const heard = (await read('Module.touchpianoAudio.nonSilentFrames')) - silentBefore;
  const peak = await read('Module.touchpianoAudio.analyserPeak()');
  console.log(`key tap: ${[...new Set(notes().slice(before))].join(' ') || 'no note logged'}; non-silent frames ${heard}, analyser peak ${peak.toFixed(3)}`);
  check(notes().length > before, 'a key tap logged no key name');
  check(heard > 0 && peak > 0, 'a key tap made no sound');

  // The piano's velocity layers: fetched after the first frame (from the service worker's cache
  // once it has them), decoded between frames, then handed to the app.
  const layers = await waitFor('Module.touchpianoLayers && /ready|failed/.test(Module.touchpianoLayers.state) && Module.touchpianoLayers', 90000);
  for (let i = 0; i < 20 && !logs.some((l) => /^piano: /.test(l)); ++i) await sleep(50);  // flushed at the frame's end
  const layersLine = logs.find((l) => /^piano: /.test(l));
  console.log(`velocity layers: ${JSON.stringify(layers)}; ${layersLine}`);
  check(layers && layers.state === 'ready', `the velocity layers did not load: ${JSON.stringify(layers)}`);
  check(layersLine && /^piano: \d+ velocity layers at \d+ points loaded/.test(layersLine), 'the log does not say the velocity layers loaded');

  // Sound comes back after the browser suspends the context, as phones do while the page is
  // hidden (headless chromium never hides a page, so the page is told it was hidden and shown,
  // as the browser tells it). Then a tap that finds the context suspended resumes it and its
  // own note sounds. Each case starts from silence, so only the new note can be heard.
  const nonSilent = () => read('Module.touchpianoAudio.nonSilentFrames');
  const quiet = async () => {
    for (let last = -1, now = 0, t = 0; t < 10000; t += 300, last = now) {
      now = await nonSilent();
      if (now === last) return;
      await sleep(300);
    }
  };
  const suspend = async () => {
    await read('Module.touchpianoAudioContext.suspend(), 0');
    return waitFor('Module.touchpianoAudioContext.state === "suspended"', 3000);
  };
  const setShown = (shown) => read(`(() => {
    Object.defineProperty(document, 'visibilityState', { value: '${shown ? 'visible' : 'hidden'}', configurable: true });
    Object.defineProperty(document, 'hidden', { value: ${!shown}, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new PageTransitionEvent('${shown ? 'pageshow' : 'pagehide'}', { persisted: true }));
    if (${shown}) { delete document.visibilityState; delete document.hidden; }
    return document.visibilityState;
  })()`);
  // Listens for 800 ms, or up to 3 s for the first sound (a busy machine resumes slowly).
  const tapHeard = async (x) => {
    const n = notes().length, loud = await nonSilent();
    await tap(x, keyY);
    const since = Date.now();
    do await sleep(100);
    while (Date.now() - since < 800 || (Date.now() - since < 3000 && (await nonSilent()) === loud));
    return { note: notes().length > n, heard: (await nonSilent()) - loud, state: await read('Module.touchpianoAudioContext.state') };
  };
  {
    await quiet();
    check(await suspend(), 'the context did not suspend');
    await setShown(false);
    await sleep(300);
    await setShown(true);
    const back = await waitFor('Module.touchpianoAudioContext.state === "running"', 3000);
    const after = await tapHeard(vp.width * 0.4);
    console.log(`suspended, hidden and shown: context ${back ? 'running' : 'not running'} again; the next tap: ${after.heard} non-silent frames`);
    check(back, 'the context stayed suspended after the page was shown again');
    check(after.note && after.heard > 0, 'the first tap after the page came back made no sound');
    await quiet();
    check(await suspend(), 'the context did not suspend');
    const found = await tapHeard(vp.width * 0.6);
    console.log(`a tap on a suspended context: context ${found.state}, ${found.heard} non-silent frames`);
    check(found.state === 'running', 'a tap did not resume the suspended context');
    check(found.note && found.heard > 0, 'a tap that found the context suspended made no sound');
  }

  // Two fingers landing in one event press two keys.
  const before2 = notes().length;
  await touch('touchStart', [{ x: vp.width * 0.3, y: keyY, id: 1 }, { x: vp.width * 0.7, y: keyY, id: 2 }]);
  await sleep(100);
  await touch('touchEnd', []);
  await sleep(400);
  console.log('two fingers:', [...new Set(notes().slice(before2))].join(' ') || 'no note logged');
  check(new Set(notes().slice(before2)).size >= 2, 'two fingers at once did not press two keys');
  if (outDir) await page.screenshot({ path: `${outDir}/touchpiano_${orientation}.png` });

  // A house banner across the top as natively: drawn in its strip colour, the buttons below
  // it, and a tap on it reaches the advert component.
  const withBanner = await waitFor('Module.touchpianoScene.banner && Module.touchpianoScene', 5000);
  if (check(withBanner, 'no banner shown within 5 s')) {
    const b = withBanner.banner, picture = decodePng(await shot());
    const p = shotPoint(withBanner, b.x + 3, b.y + b.height / 2);
    const seen = picture.at(p.x, p.y);
    console.log(`banner ${b.width}x${b.height} at the top, strip ${seen} (drawn as ${b.color})`);
    check(b.y + b.height >= withBanner.height - 1 && b.width === withBanner.width, 'the banner does not span the top edge');
    check(near(seen, b.color, 6), `the banner strip shows ${seen}, not its colour ${b.color}`);
    for (const x of withBanner.buttons)
      check(x.y + x.height <= b.y, `button "${x.label}" reaches into the banner`);
    // The advert client takes the tap (the advert component hears of it through the
    // client's events); the keys below the banner do not.
    const notesBefore = notes().length;
    await tap((b.x + b.width / 2) / dpr, (withBanner.height - b.y - b.height / 2) / dpr);
    const tapped = await waitFor(`Module.touchpianoScene.banner && Module.touchpianoScene.banner.taps > ${b.taps}`, 3000);
    await sleep(300);
    check(tapped, 'a tap on the banner did not reach the advert client');
    check(notes().length === notesBefore, 'a tap on the banner played a key');
  }

  // The debug console: the backquote key shows it over the view and hides it again.
  const key = (code, key, vk) => ['keyDown', 'keyUp'].reduce((p, type) => p.then(async () => {
    await cdp.send('Input.dispatchKeyEvent', { type, code, key, windowsVirtualKeyCode: vk }); await sleep(80);
  }), Promise.resolve());
  {
    // 100 CSS px from the top, where the canvas shows: not under the page's own buttons.
    const s = await scene();
    const x = await read(`[0.5, 0.3, 0.7].map((f) => f * innerWidth).find((x) => document.elementFromPoint(x, 100) === document.getElementById("canvas"))`);
    const at = shotPoint(s, (x ?? innerWidth / 2) * dpr, s.height - 200);
    const brightness = async () => decodePng(await shot()).at(at.x, at.y).reduce((a, v) => a + v, 0);
    const plain = await brightness();
    await key('Backquote', '`', 192);
    await sleep(300);
    const shown = await brightness();
    await key('Backquote', '`', 192);
    await sleep(300);
    const hidden = await brightness();
    console.log(`debug console: brightness ${plain} plain, ${shown} shown, ${hidden} hidden again`);
    check(shown < plain * 0.8, 'the backquote key did not show the console');
    check(hidden > shown, 'the backquote key did not hide the console again');
  }

  // The scene buttons switch scenes; a drag in the other scene turns its camera.
  const walk = button(await scene(), 'Walk around');
  if (check(walk, `no "Walk around" button in ${s0.name}`)) {
    await tap(walk.x, walk.y);
    const switched = await waitFor('Module.touchpianoScene.name === "OrbitView" && Module.touchpianoScene', 5000);
    console.log('after "Walk around":', switched ? switched.name : (await scene()).name);
    if (check(switched, '"Walk around" did not switch to OrbitView')) {
      // The portrait hint ("more keys sideways") belongs to the play view: OrbitView has its
      // inset view at the bottom edge.
      if (!landscape) {
        const hint = async () => read('getComputedStyle(document.getElementById("rotate")).display');
        check((await hint()) === 'none', 'the portrait hint shows over OrbitView');
      }
      await sleep(1000);
      const still1 = await shot();
      await sleep(300);
      const still2 = await shot();
      await drag({ x: vp.width * 0.6, y: vp.height * 0.3 }, { x: -vp.width * 0.3, y: 0 });
      await sleep(500);
      const moved = await shot();
      console.log(`drag: view ${still1.equals(still2) ? 'still' : 'moving'} before, ${moved.equals(still2) ? 'unchanged' : 'changed'} after`);
      check(!moved.equals(still2), 'a drag did not move the OrbitView camera');
      // Read again: the buttons move down once the new scene's banner shows.
      const play = button(await scene(), 'Play');
      if (check(play, 'no "Play" button in OrbitView')) {
        await tap(play.x, play.y);
        check(await waitFor('Module.touchpianoScene.name === "PlayScene"', 5000), '"Play" did not switch back to PlayScene');
        if (!landscape) {
          const hint = await read('[getComputedStyle(document.getElementById("rotate")).display, document.getElementById("rotate").textContent]');
          console.log(`portrait hint in PlayScene: ${hint[1]} (${hint[0]})`);
          check(hint[0] === 'block' && /more keys sideways/.test(hint[1]), 'PlayScene in portrait shows no hint to turn the phone for more keys');
        }
      }
    }
  }

  // Quick taps on the corner where each scene keeps its switch button: every tap switches,
  // also one that lands during a slow frame or the frame of a switch. Nine taps end in
  // OrbitView and one more back in PlayScene, whatever the gap between them. A new scene
  // shows its banner a moment after it starts, moving the buttons down by the banner's
  // height: the taps go where the button is with and without it, just below its top edge.
  for (const gap of [250, 40]) {
    const s = await waitFor('Module.touchpianoScene.banner && Module.touchpianoScene', 5000);
    const b = s && s.buttons.find((x) => x.label === 'Walk around');
    if (!check(b, 'no "Walk around" button for the quick taps')) break;
    const corner = { x: (b.x + b.width / 2) / dpr, y: (s.height - b.y - b.height) / dpr + 8 };
    for (let i = 0; i < 9; ++i) { await tap(corner.x, corner.y); await sleep(gap); }
    // Settled: the same scene for 2 s (frames are slow in software WebGL).
    let after = (await scene()).name;
    for (let still = 0, t = 0; still < 2000 && t < 12000; t += 250) {
      await sleep(250);
      const now = (await scene()).name;
      still = now === after ? still + 250 : 0;
      after = now;
    }
    console.log(`nine taps ${gap} ms apart: ${after}`);
    check(after === 'OrbitView', `nine taps ${gap} ms apart on the switch buttons left ${after}, not OrbitView: a tap was lost`);
    await tap(corner.x, corner.y);
    check(await waitFor('Module.touchpianoScene.name === "PlayScene"', 8000), 'a tap on "Play" after the quick taps did not switch back');
    await sleep(500);
  }

  // The 360° button and Space each give a JPEG download "Panorama2.jpg", 2048x1024.
  const panoramas = async (how, act) => {
    const n = downloads.length;
    await act();
    for (let i = 0; i < 100 && downloads.length === n; ++i) await sleep(100);
    if (!check(downloads.length > n, `${how} gave no download`)) return;
    const d = downloads[n];
    const bytes = fs.readFileSync(await d.path());
    const size = jpegSize(bytes);
    console.log(`${how}: download ${d.suggestedFilename()}, ${bytes.length} bytes, ${size ? size.width + 'x' + size.height : 'not a JPEG'}`);
    check(d.suggestedFilename() === 'Panorama2.jpg', `${how}: the download is named ${d.suggestedFilename()}`);
    check(size && size.width === 2048 && size.height === 1024, `${how}: the download is no 2048x1024 JPEG`);
    if (outDir) await d.saveAs(path.join(outDir, d.suggestedFilename()));
  };
  // Buttons read once the scene's banner shows: they move down then.
  const pano = button(await waitFor('Module.touchpianoScene.banner && Module.touchpianoScene', 5000), '360°');
  if (check(pano, 'no "360°" button in PlayScene')) await panoramas('the 360° button', () => tap(pano.x, pano.y));
  await sleep(500);
  await panoramas('Space', async () => {
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', code: 'Space', key: ' ', windowsVirtualKeyCode: 32 });
    await sleep(50);
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', code: 'Space', key: ' ', windowsVirtualKeyCode: 32 });
  });

  // The page's query as the native command line: no banner with ?ads=off or ?ads=fail (the
  // buttons then sit at the top), and ?record offers the take as "touchpiano.wav".
  if (!landscape) {
    // The last run hides audioWorklet, as an insecure context (plain http) has none: the
    // ScriptProcessor plays and records instead.
    // The one before it cannot load the worklet's module: the page falls back, saying why.
    // The first is served without isolation: the worklet's commands then go by message.
    const runs = [{ query: '?ads=off&record', record: true, plain: !!plainUrl }, { query: '?ads=fail', record: false },
      { query: '?ads=off', record: false, brokenWorklet: true }, { query: '?ads=off&record', record: true, noWorklet: true }];
    for (const { query, record, noWorklet, brokenWorklet, plain } of runs) {
      if (brokenWorklet) {
        // Requests its service worker answers never reach the route: without one from here on.
        await read('navigator.serviceWorker.getRegistrations().then((all) => all.forEach((r) => r.unregister())), 0');
        await waitFor('navigator.serviceWorker.getRegistrations().then((all) => { window.__tpWorkers = all.length; }), window.__tpWorkers === 0', 5000);
        await page.route('**/touchpiano_mixer.wasm', (r) => r.fulfill({ status: 404, body: '' }));
      }
      else await page.unroute('**/touchpiano_mixer.wasm');
      if (noWorklet) {
        await page.addInitScript(() => {
          Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { get: () => undefined, configurable: true });
        });
      }
      const wanted = noWorklet || brokenWorklet ? 'scriptprocessor' : 'worklet';
      await page.goto((plain ? plainUrl : url) + query);
      if (!check(await waitFor('window.Module && Module.touchpianoReady', 30000), `${query}: no first frame`)) continue;
      await start();
      await sleep(1000);
      const s = await scene();
      const top = Math.max(...s.buttons.map((x) => x.y + x.height));
      console.log(`${query}: banner ${s.banner ? 'shown' : 'none'}, buttons reach ${s.height - top} px from the top`);
      check(!s.banner, `${query}: a banner is shown`);
      check(s.height - top < 50 * dpr, `${query}: the buttons keep clear of a banner that is not there`);
      const saveShown = await read('!document.getElementById("save-recording").classList.contains("hidden")');
      check(saveShown === record, `${query}: "Save recording" is ${saveShown ? 'offered' : 'missing'}`);
      const runPath = await waitFor('Module.touchpianoAudio.path !== "pending" && Module.touchpianoAudio.path', 5000);
      check(runPath === wanted, `${query}: the audio path is ${runPath}, not ${wanted}`);
      if (plain) {
        const how = await read('[self.crossOriginIsolated, Module.touchpianoAudio.commands]');
        console.log(`${query} not isolated (${how[0]}): worklet commands by ${how[1]}`);
        check(how[0] === false && how[1] === 'message', `served without isolation, the worklet's commands go by ${how[1]}, not by message`);
        check(logs.some((l) => /^audio: AudioWorklet.*commands by message/.test(l)), 'the log does not say the commands go by message');
      }
      if (brokenWorklet) {
        const said = logs.find((l) => /^audio: ScriptProcessor.*the AudioWorklet failed: touchpiano_mixer\.wasm: HTTP 404/.test(l));
        console.log(`the worklet's module missing: ${said || 'no log line names it'}`);
        check(said, 'a missing worklet module is not named in the log');
        const heard = await tapHeard(vp.width / 2);
        check(heard.note && heard.heard > 0, 'a key tap made no sound after the worklet failed');
      }
      if (!record || !saveShown) continue;
      const loud = await read('Module.touchpianoAudio.nonSilentFrames');
      await tap(vp.width / 2, vp.height * 0.55);
      await sleep(700);
      const tapLoud = (await read('Module.touchpianoAudio.nonSilentFrames')) - loud;
      console.log(`${query} on the ${runPath} path: a key tap gave ${tapLoud} non-silent frames`);
      check(tapLoud > 0, `${query}: a key tap made no sound on the ${runPath} path`);
      if (noWorklet) check(logs.some((l) => /^audio: ScriptProcessor/.test(l)), 'the log does not say the ScriptProcessor runs');
      const n = downloads.length;
      const r = JSON.parse(await read('JSON.stringify(document.getElementById("save-recording").getBoundingClientRect())'));
      await tap(r.x + r.width / 2, r.y + r.height / 2);
      for (let i = 0; i < 50 && downloads.length === n; ++i) await sleep(100);
      if (!check(downloads.length > n, '"Save recording" gave no download')) continue;
      const d = downloads[n], wav = wavInfo(fs.readFileSync(await d.path()));
      console.log(`"Save recording" (${runPath}): ${d.suggestedFilename()}, ${wav ? `${wav.channels} ch ${wav.rate} Hz ${wav.bits} bit, peak ${wav.peak}` : 'not a WAV'}`);
      check(d.suggestedFilename() === 'touchpiano.wav', `the recording is named ${d.suggestedFilename()}`);
      check(wav && wav.channels === 2 && wav.rate === 48000 && wav.bits === 16, 'the recording is no 16-bit stereo 48 kHz WAV');
      check(wav && wav.peak > 300, 'the recording of a key tap is silent');
      if (outDir) await d.saveAs(path.join(outDir, d.suggestedFilename()));
      if (plain) {
        // A host that sends no isolation headers: the service worker adds them to what it serves,
        // so from the next visit the page is isolated and the ring carries the commands.
        await read('navigator.serviceWorker.ready.then(() => { window.__tpWorkerReady = true; }), 0');
        if (check(await waitFor('window.__tpWorkerReady', 15000), 'no service worker became active')) {
          await page.goto(plainUrl + '?ads=off');
          if (check(await waitFor('window.Module && Module.touchpianoReady', 30000), 'the second visit showed no first frame')) {
            await start();
            await waitFor('Module.touchpianoAudio.path !== "pending"', 5000);
            const how = await read('[!!navigator.serviceWorker.controller, self.crossOriginIsolated, Module.touchpianoAudio.commands]');
            console.log(`second visit without isolation headers: served by the worker ${how[0]}, isolated ${how[1]}, commands by ${how[2]}`);
            check(how[1] === true && how[2] === 'ring', `on the second visit through the service worker the page is ${how[1] ? '' : 'not '}isolated and the commands go by ${how[2]}`);
            const heard = await tapHeard(vp.width / 2);
            check(heard.note && heard.heard > 0, 'a key tap on the second visit (commands through the ring) made no sound');
          }
        }
      }
      if (noWorklet) {
        // The fallback also keeps a tap that finds the context suspended.
        await quiet();
        check(await suspend(), 'the context did not suspend');
        const found = await tapHeard(vp.width * 0.3);
        console.log(`${runPath}: a tap on a suspended context: context ${found.state}, ${found.heard} non-silent frames`);
        check(found.note && found.heard > 0, `a tap that found the context suspended made no sound on the ${runPath} path`);
      }
    }
  }
} catch (e) {
  faults.push(e.message);
} finally {
  await browser.close();
  for (const server of servers) server.close();
}
if (process.env.TP_DEBUG) for (const l of logs) console.log('LOG', l);
for (const f of faults) console.log('FAULT', f);
console.log(faults.length ? `${faults.length} fault(s)` : 'all checks passed');
process.exit(faults.length ? 1 : 0);
