// The page as a phone app, in headless chromium (a 412x915 DPR 2 touch phone, fresh profile),
// served the way `scripts/web.sh --serve` serves it: the build's files packed by
// scripts/web/package.py (with .br/.gz copies) and sent by scripts/web/serve.py.
//   node browser_app.mjs BUILD_DIR WORK_DIR
// WORK_DIR is emptied and used for the run's copies. Checks: the first visit's transferred
// bytes through DevTools (and what the server sent, the service worker's checks included);
// on a start tap during a slow download (10 Mbit/s, 60 ms) the progress stays until the first
// frame; the manifest and service worker; offline (DevTools network emulation), a reload
// starts the page from the cache and a tap sounds; a new build takes over at the next visit
// and its predecessor's cache goes; the wake lock is taken again when the page comes back. Prints what it saw; exits 1 naming each fault.
import { execSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const require = createRequire(path.resolve(process.env.TP_NODE_MODULES || path.dirname(new URL(import.meta.url).pathname), 'x.js'));
const { chromium } = require('playwright-core');

const [build, work] = process.argv.slice(2);
if (!build || !work) { console.error('usage: node browser_app.mjs BUILD_DIR WORK_DIR'); process.exit(2); }
const here = path.dirname(new URL(import.meta.url).pathname);
const scripts = path.resolve(here, '../../scripts/web');
const python = '/usr/bin/python3';
// Up to the first frame; the piano's velocity layers (one file, fetched after it) have their own.
const firstVisitBudget = 2.5e6, layersFile = 'piano_layers.data', layersBudget = 12e6;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const faults = [];
const check = (ok, what) => { if (!ok) faults.push(what); return ok; };

// A build of our own to change later: the app's files of BUILD_DIR (what the worker lists).
fs.rmSync(work, { recursive: true, force: true });
const copy = path.join(work, 'build'), dist = path.join(work, 'dist');
fs.mkdirSync(copy, { recursive: true });
const workerNames = JSON.parse(/const FILES = (\[.*\]);/.exec(fs.readFileSync(path.join(build, 'service_worker.js'), 'utf8'))[1]);
for (const name of workerNames.filter((n) => n !== './')) fs.copyFileSync(path.join(build, name), path.join(copy, name));
const pack = () => {
  execSync(`${python} ${scripts}/package.py offline ${copy} ${here}/service_worker.js`, { stdio: 'pipe' });
  return execSync(`${python} ${scripts}/package.py dist ${copy} ${dist}`).toString().trim();
};
console.log(pack());
const buildName = () => /const BUILD = "(\w+)"/.exec(fs.readFileSync(path.join(dist, 'service_worker.js'), 'utf8'))[1];

// The server; every response it sends is a line: method path status encoding bytes.
const server = spawn(python, [`${scripts}/serve.py`, dist, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
const served = [];
readline.createInterface({ input: server.stderr }).on('line', (l) => {
  const m = /^(\w+) (\S+) (\d+) (\S+) (\d+)$/.exec(l);
  if (m) served.push({ path: m[2], status: Number(m[3]), coding: m[4], bytes: Number(m[5]) });
  else console.log('server:', l);
});
const origin = await new Promise((resolve, reject) => {
  readline.createInterface({ input: server.stdout }).on('line', (l) => {
    const m = /on (http:\/\/\S+)\/$/.exec(l);
    if (m) resolve(m[1]);
  });
  server.on('exit', (code) => reject(new Error(`serve.py ended (${code})`)));
});
const url = origin + '/';

const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
// A persistent profile (a fresh folder): installability is not judged in incognito ones.
const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
  executablePath: execSync('command -v chromium').toString().trim(), headless: true, args,
  viewport: { width: 412, height: 915 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true,
});
let page = context.pages()[0] || await context.newPage();
const logs = [];
let cdp;
const track = async (p) => {
  p.on('console', (m) => logs.push(m.text()));
  p.on('pageerror', (e) => faults.push('page error: ' + e.message));
  cdp = await context.newCDPSession(p);
  await cdp.send('Network.enable');
  await cdp.send('Page.enable');
};
const read = async (expr, awaitPromise = true) => {
  const r = await cdp.send('Runtime.evaluate', { expression: expr, returnByValue: true, awaitPromise });
  if (r.exceptionDetails) throw new Error(`${expr}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
  return r.result.value;
};
const waitFor = async (expr, ms) => {
  for (let t = 0; t < ms; t += 50) { const v = await read(expr); if (v) return v; await sleep(50); }
  return null;
};
const touch = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
const tap = async (x, y) => { await touch('touchStart', [{ x, y, id: 1 }]); await sleep(50); await touch('touchEnd', []); };
const tapStart = async () => {
  const r = await read('JSON.stringify(document.getElementById("start-button").getBoundingClientRect())');
  const b = JSON.parse(r);
  await tap(b.x + b.width / 2, b.y + b.height / 2);
};
// Transferred bytes (headers and body as they crossed the wire) of every request of the page.
const transfers = () => {
  const seen = new Map(), done = [];
  cdp.on('Network.responseReceived', (e) => seen.set(e.requestId, e.response));
  cdp.on('Network.loadingFinished', (e) => done.push({ ...e, response: seen.get(e.requestId) }));
  return done;
};
// A key tap sounds: non-silent frames come out of the graph.
const tapSounds = async (what) => {
  const before = await read('Module.touchpianoAudio.nonSilentFrames');
  await tap(412 / 2, 915 * 0.55);
  await sleep(700);
  const heard = (await read('Module.touchpianoAudio.nonSilentFrames')) - before;
  console.log(`${what}: a key tap gave ${heard} non-silent frames (audio ${await read('Module.touchpianoAudio.state')})`);
  check(heard > 0, `${what}: a key tap made no sound`);
};

try {
  // First visit, on an emulated 10 Mbit/s link with 60 ms of latency; "Tap to start" is tapped
  // as soon as it shows, during the download.
  await track(page);
  const first = transfers();
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 60, downloadThroughput: 10e6 / 8, uploadThroughput: 10e6 / 8 });
  const t0 = Date.now();
  await page.goto(url, { waitUntil: 'commit' });
  await waitFor('document.getElementById("start-button") && document.readyState !== "loading"', 10000);
  await tapStart();
  const tappedAt = Date.now() - t0;
  // Until the first frame the cover shows, its progress bar visible and its text there.
  let samples = 0, blank = 0, widths = new Set();
  for (;;) {
    const s = JSON.parse(await read(`JSON.stringify({
      ready: !!(window.Module && Module.touchpianoReady),
      cover: getComputedStyle(document.getElementById("start")).display !== "none",
      bar: document.getElementById("progress").getBoundingClientRect().width > 0,
      width: document.querySelector("#progress div").style.width,
      text: document.getElementById("status").textContent })`));
    if (s.ready) break;
    ++samples;
    if (!s.cover || !s.bar || !s.text) ++blank;
    widths.add(s.width);
    if (Date.now() - t0 > 30000) { check(false, 'no first frame within 30 s of the first visit'); break; }
    await sleep(30);
  }
  const firstFrame = Date.now() - t0;
  console.log(`first visit at 10 Mbit/s, 60 ms: tapped at ${tappedAt} ms, first frame at ${firstFrame} ms; progress seen in ${samples - blank} of ${samples} samples, bar widths ${[...widths].join(' ')}`);
  check(samples > 0, 'the start tap came after the first frame: the download was not seen');
  check(blank === 0, `after the start tap the progress was off the screen in ${blank} of ${samples} samples`);
  check(widths.size > 1, 'the progress bar did not move during the download');
  check(await waitFor('getComputedStyle(document.getElementById("start")).display === "none"', 2000),
    'the cover stayed after the first frame although the start was tapped');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const app = await read('JSON.stringify(Module.touchpianoApp)');
  console.log('start tap asked for:', app);
  for (const what of ['fullscreen', 'wakeLock'])
    check(JSON.parse(app)[what] !== 'not asked', `the start tap did not ask for ${what}`);

  // The service worker: registered after the first frame, active once it has every file.
  const active = await read('navigator.serviceWorker.ready.then((r) => r.active && r.active.scriptURL)', true);
  console.log('service worker active:', active);
  check(active === url + 'service_worker.js', 'no service worker active');
  const cached = JSON.parse(await read(`caches.keys().then((names) => Promise.all(names.map((n) =>
    caches.open(n).then((c) => c.keys()).then((k) => [n, k.map((r) => r.url.slice(${url.length}))])))).then(JSON.stringify)`, true));
  console.log('caches:', cached.map(([n, files]) => `${n} (${files.length} files)`).join(', '));
  check(cached.length === 1 && cached[0][0] === 'touchpiano-' + buildName(), `the caches are ${cached.map((c) => c[0])}, not this build's alone`);
  check(cached.length === 1 && workerNames.every((n) => cached[0][1].includes(n === './' ? '' : n)), 'the cache lacks some of the build\'s files');

  // What the first visit moved: through DevTools (the page's requests), and at the server
  // (also the worker's checks, which the HTTP cache answers with 304s).
  const isLayers = (url) => path.basename(String(url || '')) === layersFile;
  const pageBytes = first.filter((e) => !isLayers(e.response?.url)).reduce((a, e) => a + e.encodedDataLength, 0);
  const big = first.filter((e) => e.encodedDataLength > 20000).map((e) =>
    `${e.response ? path.basename(new URL(e.response.url).pathname) : '?'} ${e.encodedDataLength} (${e.response?.headers['Content-Encoding'] || e.response?.headers['content-encoding'] || 'identity'})`);
  const serverBytes = served.filter((r) => !isLayers(r.path)).reduce((a, r) => a + r.bytes, 0);
  const notModified = served.filter((r) => r.status === 304).length;
  console.log(`first visit: ${pageBytes} bytes transferred in ${first.length} requests (${big.join(', ')}); the server sent ${serverBytes} bytes of body in ${served.length} responses, ${notModified} of them 304`);
  // The layers: downloaded once, by the service worker's install, which the page then reads.
  const layersSent = served.filter((r) => isLayers(r.path) && r.status === 200);
  const layersBytes = layersSent.reduce((a, r) => a + r.bytes, 0);
  console.log(`velocity layers: sent ${layersSent.length} time(s), ${layersBytes} bytes; the page's copy from the ${await read('Module.touchpianoLayers && Module.touchpianoLayers.from')}`);
  check(layersSent.length === 1, `the velocity layers were sent ${layersSent.length} times on the first visit, not once`);
  check(layersBytes <= layersBudget, `the velocity layers are ${layersBytes} bytes, over ${layersBudget}`);
  check(pageBytes <= firstVisitBudget, `the first visit transferred ${pageBytes} bytes, over ${firstVisitBudget}`);
  check(serverBytes <= firstVisitBudget, `the server sent ${serverBytes} bytes for the first visit, over ${firstVisitBudget}`);
  check(first.some((e) => /\.wasm$/.test(e.response?.url) && /br|gzip/.test(JSON.stringify(e.response.headers))), 'the wasm came uncompressed');

  // The manifest as the browser reads it, and whether it would offer the install.
  const manifest = await cdp.send('Page.getAppManifest');
  const parsed = JSON.parse(manifest.data || '{}');
  console.log(`manifest ${manifest.url}: display ${parsed.display}, orientation ${parsed.orientation}, ${(parsed.icons || []).length} icons; ${manifest.errors.length} errors`);
  check(manifest.errors.length === 0, `manifest errors: ${manifest.errors.map((e) => e.message).join('; ')}`);
  check(parsed.display === 'fullscreen' && parsed.orientation === 'landscape', 'the manifest asks for no fullscreen landscape');
  const installability = await cdp.send('Page.getInstallabilityErrors');
  console.log('installability errors:', installability.installabilityErrors.map((e) => e.errorId).join(', ') || 'none');
  check(installability.installabilityErrors.length === 0, 'the browser would not offer the install');

  // Offline: the reload comes from the worker's cache, the page starts and a tap sounds.
  await cdp.send('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const servedBefore = served.length;
  const offline = transfers();
  await page.reload({ waitUntil: 'commit' });
  const offlineReady = await waitFor('window.Module && Module.touchpianoReady', 30000);
  console.log(`offline reload: ${offlineReady ? 'first frame' : 'no first frame'}; ${offline.length} requests, ${offline.filter((e) => e.response?.fromServiceWorker).length} answered by the service worker; ${served.length - servedBefore} reached the server`);
  if (check(offlineReady, 'offline, the reload did not start the page')) {
    check(served.length === servedBefore, 'offline, requests reached the server');
    await tapStart();
    await sleep(300);
    await tapSounds('offline');
  }
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });

  // A new build: its worker installs beside the running one; the next visit runs it, and
  // the old build's cache is gone.
  const oldName = buildName();
  fs.appendFileSync(path.join(copy, 'index.html'), '<!-- the next build -->\n');
  pack();
  const newName = buildName();
  await page.reload();
  await waitFor('window.Module && Module.touchpianoReady', 30000);
  await read('navigator.serviceWorker.getRegistration().then((r) => r.update())', true);
  const waiting = await waitFor('navigator.serviceWorker.getRegistration().then((r) => !!(r && r.waiting))', 10000)
    .catch(() => null) || await read('navigator.serviceWorker.getRegistration().then((r) => !!(r.waiting || r.installing))', true);
  console.log(`new build ${newName} (old ${oldName}): ${waiting ? 'waiting beside the running one' : 'not installed'}`);
  check(waiting, 'the new build\'s worker did not install');
  // The next visit: every page of the old build closed, then a new one.
  const next = await context.newPage();
  await page.close();
  await sleep(1000);  // the old page gone, the browser activates the waiting worker
  page = next;
  await track(page);
  await page.goto(url);
  await waitFor('window.Module && Module.touchpianoReady', 30000);
  const names = await waitFor(`caches.keys().then((n) => n.length === 1 && n[0] === "touchpiano-${newName}" && n.join())`, 10000);
  console.log('caches at the next visit:', names || await read('caches.keys().then((n) => n.join())', true));
  check(names, `at the next visit the caches are not the new build's alone`);
  check((await read('new XMLSerializer().serializeToString(document)')).includes('the next build'), 'the next visit shows the old build');

  // The wake lock taken again on return. Headless chromium never hides a page, so a stand-in
  // lock (installed before the page's script) is released as the browser would on hiding it,
  // and the page is then shown.
  const stub = await context.newPage();
  await stub.addInitScript(() => {
    let visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', { get: () => visibility });
    window.__tpHide = (hidden) => { visibility = hidden ? 'hidden' : 'visible'; document.dispatchEvent(new Event('visibilitychange')); };
    window.__tpLocks = [];
    Object.defineProperty(navigator, 'wakeLock', { value: { request: (type) => {
      const lock = new EventTarget();
      lock.type = type;
      lock.release = () => { lock.dispatchEvent(new Event('release')); return Promise.resolve(); };
      window.__tpLocks.push(lock);
      return Promise.resolve(lock);
    } } });
  });
  await page.close();
  page = stub;
  await track(page);
  await page.goto(url);
  await waitFor('window.Module && Module.touchpianoReady', 30000);
  await tapStart();
  await waitFor('Module.touchpianoApp.wakeLock === "held"', 2000);
  await read('__tpHide(true), __tpLocks[0].release()');
  const whileHidden = await read('[__tpLocks.length, Module.touchpianoApp.wakeLock].join(" ")');
  await read('__tpHide(false)');
  const onReturn = await waitFor('Module.touchpianoApp.wakeLock === "held" && [__tpLocks.length, Module.touchpianoApp.wakeLock].join(" ")', 2000);
  console.log(`wake lock (a stand-in): locks asked and state while hidden ${whileHidden}, on return ${onReturn || 'not held'}`);
  check(whileHidden === '1 released', 'the page asked for a wake lock while hidden, or missed its release');
  check(onReturn === '2 held', 'the wake lock was not taken again when the page came back');
} catch (e) {
  faults.push(e.stack || e.message);
} finally {
  await context.close();
  server.kill();
}
if (process.env.TP_DEBUG) for (const l of logs) console.log('LOG', l);
for (const f of faults) console.log('FAULT', f);
console.log(faults.length ? `${faults.length} fault(s)` : 'all checks passed');
process.exit(faults.length ? 1 : 0);
