// A first visit, timed: a fresh chromium (cold cache, fresh profile) as a 412x915 DPR 2 phone
// loads the page from a local server and runs until the app's first frame. Two servings of
// the same files take turns, run by run: "compressed", a `package.py dist` folder through
// scripts/web/serve.py (what `web.sh --serve` does), and "plain", the same folder with its
// .br/.gz copies left out, through the same server (the bytes as they were before).
//   node page_start.mjs BUILD_DIR [--runs N] [--link MBIT,MS] [--memory]
// --link emulates a link through DevTools (10,60: 10 Mbit/s down and up, 60 ms latency).
// --memory: after the first frame also tap start, wait for all 88 recordings, take a
// panorama (Space) and report the wasm heap's size. Pin it for a 2-core figure:
//   taskset -c 12,13 node bench/web/page_start.mjs build-web --runs 5 --link 10,60
// Prints each run, then medians per serving.
import { execSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const require = createRequire(path.resolve(process.env.TP_NODE_MODULES || path.dirname(new URL(import.meta.url).pathname), 'x.js'));
const { chromium } = require('playwright-core');

const argv = process.argv.slice(2);
const build = argv[0];
const option = (name, fallback) => { const i = argv.indexOf(name); return i > 0 ? argv[i + 1] : fallback; };
const runs = Number(option('--runs', '3'));
const link = option('--link', '');
const memory = argv.includes('--memory');
if (!build || !(runs > 0) || (link && !/^\d+(\.\d+)?,\d+$/.test(link))) {
  console.error('usage: node page_start.mjs BUILD_DIR [--runs N] [--link MBIT,MS] [--memory]');
  process.exit(2);
}
const here = path.dirname(new URL(import.meta.url).pathname);
const scripts = path.resolve(here, '../../scripts/web');
const python = '/usr/bin/python3';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tp-page-start-'));
const compressed = path.join(work, 'compressed'), plain = path.join(work, 'plain');
execSync(`${python} ${scripts}/package.py dist ${build} ${compressed}`, { stdio: 'inherit' });
fs.mkdirSync(plain);
for (const name of fs.readdirSync(compressed))
  if (!/\.(br|gz)$/.test(name)) fs.copyFileSync(path.join(compressed, name), path.join(plain, name));

const serve = (root) => new Promise((resolve, reject) => {
  const child = spawn(python, [`${scripts}/serve.py`, root, '--port', '0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  readline.createInterface({ input: child.stdout }).on('line', (l) => {
    const m = /on (http:\/\/\S+)\/$/.exec(l);
    if (m) resolve({ child, url: m[1] + '/' });
  });
  child.on('exit', (code) => reject(new Error(`serve.py ended (${code})`)));
});
const servers = { compressed: await serve(compressed), plain: await serve(plain) };

const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const executablePath = execSync('command -v chromium').toString().trim();

async function visit(url) {
  const browser = await chromium.launch({ executablePath, headless: true, args });
  try {
    const context = await browser.newContext({ viewport: { width: 412, height: 915 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    if (link) {
      const [mbit, ms] = link.split(',').map(Number);
      await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: ms, downloadThroughput: mbit * 1e6 / 8, uploadThroughput: mbit * 1e6 / 8 });
    }
    let bytes = 0;
    cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; });
    const read = async (expr) => (await cdp.send('Runtime.evaluate', { expression: expr, returnByValue: true, awaitPromise: true })).result.value;
    await page.goto(url, { waitUntil: 'commit' });
    // The page's own clock, from the navigation's start; polled every 10 ms.
    let frameMs = null;
    for (let t = Date.now(); Date.now() - t < 60000; await sleep(10)) {
      frameMs = await read('window.Module && Module.touchpianoReady ? performance.now() : null');
      if (frameMs !== null) break;
    }
    const result = { frameMs, bytes };
    if (memory && frameMs !== null) {
      const b = JSON.parse(await read('JSON.stringify(document.getElementById("start-button").getBoundingClientRect())'));
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: b.x + b.width / 2, y: b.y + b.height / 2, id: 1 }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      for (let t = Date.now(); Date.now() - t < 60000; await sleep(200))
        if (await read('!!(Module.touchpianoProgress && Module.touchpianoProgress.done === Module.touchpianoProgress.total)')) break;
      const downloads = [];
      page.on('download', (d) => downloads.push(d));
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', code: 'Space', key: ' ', windowsVirtualKeyCode: 32 });
      for (let t = Date.now(); Date.now() - t < 20000 && downloads.length === 0; ) await sleep(100);
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', code: 'Space', key: ' ', windowsVirtualKeyCode: 32 });
      result.heapMiB = (await read('wasmMemory.buffer.byteLength')) / 1048576;
      result.panorama = downloads.length > 0;
    }
    return result;
  } finally {
    await browser.close();
  }
}

console.log(`${runs} runs per serving, ${link ? `link ${link.replace(',', ' Mbit/s, ')} ms` : 'no link emulation'}, ${os.cpus().length} CPUs online, ${execSync('nproc').toString().trim()} usable`);
const results = { compressed: [], plain: [] };
try {
  for (let i = 0; i < runs; ++i)
    for (const name of i % 2 ? ['plain', 'compressed'] : ['compressed', 'plain']) {
      const r = await visit(servers[name].url);
      results[name].push(r);
      console.log(`run ${i + 1} ${name}: first frame ${r.frameMs === null ? 'never' : Math.round(r.frameMs) + ' ms'}, ${r.bytes} bytes` +
        (r.heapMiB ? `, wasm heap ${r.heapMiB} MiB after all recordings and a panorama${r.panorama ? '' : ' (no panorama came)'}` : ''));
    }
} finally {
  for (const s of Object.values(servers)) s.child.kill();
  fs.rmSync(work, { recursive: true, force: true });
}
for (const [name, rs] of Object.entries(results)) {
  const ok = rs.filter((r) => r.frameMs !== null);
  console.log(`${name}: median first frame ${Math.round(median(ok.map((r) => r.frameMs)))} ms (${ok.length}/${rs.length} runs), median ${Math.round(median(rs.map((r) => r.bytes)))} bytes` +
    (memory ? `, wasm heap ${median(ok.map((r) => r.heapMiB))} MiB` : ''));
}
