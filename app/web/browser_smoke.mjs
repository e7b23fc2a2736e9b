// A quick look at the served page in headless chromium, as a phone: 412x915 CSS px at device
// pixel ratio 2 (or landscape), touch only. Every action is a DevTools-protocol touch or
// key, and every check reads the page through Runtime.evaluate, which (unlike
// page.evaluate) is no user gesture and so cannot unlock the audio by itself.
//   node browser_smoke.mjs URL [portrait|landscape] [keyX keyY] [outDir]
// Needs playwright-core (npm) and Debian's chromium. Prints what it saw; exits 1 on a fault.
import { execSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const [url = 'http://127.0.0.1:8080/index.html', orientation = 'portrait'] = process.argv.slice(2);
const landscape = orientation === 'landscape';
const vp = landscape ? { width: 915, height: 412 } : { width: 412, height: 915 };
const keyX = Number(process.argv[4] || vp.width / 2), keyY = Number(process.argv[5] || vp.height * 0.55);
const outDir = process.argv[6] || '.';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const browser = await chromium.launch({ executablePath: execSync('command -v chromium').toString().trim(), headless: true,
  args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-sandbox'] });
const context = await browser.newContext({ viewport: vp, deviceScaleFactor: 2, hasTouch: true, isMobile: true,
  acceptDownloads: true });
const page = await context.newPage();
const logs = [], downloads = [], faults = [];
page.on('console', (m) => logs.push(m.text()));
page.on('pageerror', (e) => faults.push('page error: ' + e.message));
page.on('download', (d) => downloads.push(d));
const cdp = await context.newCDPSession(page);
const read = async (expr) => (await cdp.send('Runtime.evaluate', { expression: expr, returnByValue: true })).result.value;
const touch = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
const tap = async (x, y) => { await touch('touchStart', [{ x, y, id: 1 }]); await touch('touchEnd', []); };

const t0 = Date.now();
await page.goto(url);
let ready = null;
for (let i = 0; i < 300 && !ready; ++i) { await sleep(100); ready = await read('window.Module && Module.touchpianoReady'); }
if (!ready) faults.push('no first frame within 30 s');
console.log('first frame', ready && Math.round(ready.startMs), 'ms after start,', Date.now() - t0, 'ms after load');
if ((await read('Module.touchpianoAudio.state')) === 'running') faults.push('audio ran before any gesture');

const button = await read('JSON.stringify(document.getElementById("start-button").getBoundingClientRect())');
const b = JSON.parse(button);
await tap(b.x + b.width / 2, b.y + b.height / 2);
await sleep(300);
const unlocked = await read('Module.touchpianoAudio.state + " by " + Module.touchpianoAudio.unlockedBy');
console.log('audio after the start tap:', unlocked);
if (!unlocked.startsWith('running')) faults.push('the start tap did not unlock audio');

await tap(keyX, keyY);
await sleep(600);
const heard = await read('Module.touchpianoAudio.nonSilentFrames');
console.log('key tap: non-silent frames', heard, 'log has a note name:', logs.some((l) => /Note$/.test(l)));
if (!(heard > 0)) faults.push('a key tap made no sound');
await page.screenshot({ path: `${outDir}/touchpiano_${orientation}.png` });

await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', code: 'Space', key: ' ', windowsVirtualKeyCode: 32 });
await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', code: 'Space', key: ' ', windowsVirtualKeyCode: 32 });
for (let i = 0; i < 50 && downloads.length === 0; ++i) await sleep(100);
if (downloads.length === 0) faults.push('Space gave no download');
else {
  await downloads[0].saveAs(`${outDir}/${downloads[0].suggestedFilename()}`);
  console.log('download', downloads[0].suggestedFilename(), await read('JSON.stringify(Module.touchpianoDownloads)'));
}
await browser.close();
for (const f of faults) console.log('FAULT', f);
process.exit(faults.length ? 1 : 0);
