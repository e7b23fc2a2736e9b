// MIDI on the page, in headless chromium as a touch phone (412x915 CSS px at DPR 2, either
// orientation), with a stand-in for navigator.requestMIDIAccess injected before the page loads
// (the browser has no MIDI device): a note from its input port moves its key and sounds, the
// key stays down while the note is held and comes up at note off; a port plugged in later and
// unplugged again is logged; a .mid dropped on the page plays its notes on the keys, a broken
// one picked with the file input is named on the page; "Save MIDI" downloads a MIDI file
// holding every note played. Then a page whose browser has no Web MIDI, and one refused
// access, each says so once and plays on.
//   node browser_midi.mjs FOLDER [portrait|landscape] [outDir]
// playwright-core from TP_NODE_MODULES (a folder holding node_modules/), chromium on PATH.
// Prints what it saw; exits 1 naming each fault.
import { execSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const require = createRequire(path.resolve(process.env.TP_NODE_MODULES || path.dirname(new URL(import.meta.url).pathname), 'x.js'));
const { chromium } = require('playwright-core');

const [folder, orientation = 'portrait', outDir = ''] = process.argv.slice(2);
if (!folder) { console.error('usage: node browser_midi.mjs FOLDER [portrait|landscape] [outDir]'); process.exit(2); }
const here = path.dirname(new URL(import.meta.url).pathname);
const fixture = path.resolve(here, '../../tests/platform/midi/data/pedal_tempo.mid');
const landscape = orientation === 'landscape';
const vp = landscape ? { width: 915, height: 412 } : { width: 412, height: 915 };
const dpr = 2;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const faults = [];
const check = (ok, what) => { if (!ok) faults.push(what); return ok; };

// The build folder on a free port of 127.0.0.1 (a secure context, as Web MIDI needs).
const root = path.resolve(folder);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const file = path.join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/index.html`;

// The notes of a standard MIDI file: header fields, and every note on (velocity > 0) of
// every track, running status included; chunks of other kinds are skipped.
const midiNotes = (bytes) => {
  if (bytes.toString('latin1', 0, 4) !== 'MThd') return null;
  const head = { format: bytes.readUInt16BE(8), tracks: bytes.readUInt16BE(10), division: bytes.readUInt16BE(12), notes: [] };
  for (let at = 8 + bytes.readUInt32BE(4), t = 0; t < head.tracks && at + 8 <= bytes.length;) {
    const end = at + 8 + bytes.readUInt32BE(at + 4);
    if (bytes.toString('latin1', at, at + 4) !== 'MTrk') { at = end; continue; }  // a chunk readers skip
    ++t;
    let i = at + 8, status = 0;
    const varlen = () => { let n = 0; for (let b = 0x80; b & 0x80;) { b = bytes[i++]; n = (n << 7) | (b & 0x7f); } return n; };
    while (i < end) {
      varlen();
      if (bytes[i] & 0x80) status = bytes[i++];
      // (The length is read before i moves on: `i += varlen()` would add it to the old i.)
      if (status === 0xff) { i++; const n = varlen(); i += n; status = 0; continue; }
      if (status === 0xf0 || status === 0xf7) { const n = varlen(); i += n; status = 0; continue; }
      const kind = status & 0xf0, d1 = bytes[i++], d2 = kind === 0xc0 || kind === 0xd0 ? 0 : bytes[i++];
      if (kind === 0x90 && d2 > 0) head.notes.push(d1);
    }
    at = end;
  }
  return head;
};

// The stand-in: one input port at first; __midi.send(i, bytes) plays bytes from port i,
// __midi.plug(id, name) and __midi.unplug(i) change the ports as a device would.
const standIn = () => {
  const ports = [], midi = { asked: 0, ports };
  const access = { inputs: new Map(), outputs: new Map(), onstatechange: null, sysexEnabled: false };
  const port = (id, name) => ({ id, name, manufacturer: 'Test', type: 'input', state: 'connected', connection: 'closed', onmidimessage: null });
  midi.send = (i, bytes) => ports[i].onmidimessage && ports[i].onmidimessage({ data: new Uint8Array(bytes), timeStamp: performance.now() });
  midi.plug = (id, name) => {
    const p = port(id, name); ports.push(p); access.inputs.set(id, p);
    if (access.onstatechange) access.onstatechange({ port: p });
    return ports.length - 1;
  };
  midi.unplug = (i) => {
    ports[i].state = 'disconnected'; access.inputs.delete(ports[i].id);
    if (access.onstatechange) access.onstatechange({ port: ports[i] });
  };
  midi.plug('stand-in-0', 'Stand-in Keys');
  navigator.requestMIDIAccess = () => { midi.asked++; return Promise.resolve(access); };
  window.__midi = midi;
};

const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: execSync('command -v chromium').toString().trim(), headless: true, args });
const open = async (initScript) => {
  const context = await browser.newContext({ viewport: vp, deviceScaleFactor: dpr, hasTouch: true, isMobile: true, acceptDownloads: true });
  const page = await context.newPage();
  const t = { page, logs: [], downloads: [] };
  page.on('console', (m) => t.logs.push(m.text()));
  page.on('pageerror', (e) => faults.push('page error: ' + e.message));
  page.on('download', (d) => t.downloads.push(d));
  await page.addInitScript(initScript);
  t.cdp = await context.newCDPSession(page);
  // Checks read the page through Runtime.evaluate: no user gesture of their own.
  t.read = async (expr) => {
    const r = await t.cdp.send('Runtime.evaluate', { expression: expr, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(`${expr}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
    return r.result.value;
  };
  t.waitFor = async (expr, ms) => {
    for (let w = 0; w < ms; w += 100) { const v = await t.read(expr); if (v) return v; await sleep(100); }
    return null;
  };
  t.tap = async (x, y) => {
    await t.cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y, id: 1 }] });
    await sleep(50);
    await t.cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  };
  t.tapElement = async (selector) => {
    const r = JSON.parse(await t.read(`JSON.stringify(document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect())`));
    await t.tap(r.x + r.width / 2, r.y + r.height / 2);
  };
  t.start = async () => {
    await page.goto(url);
    if (!check(await t.waitFor('window.Module && Module.touchpianoReady', 30000), 'no first frame within 30 s')) throw new Error('not started');
    await t.tapElement('#start-button');
    await sleep(500);
  };
  t.angles = async () => {
    await t.read('Module._tp_web_publish_keys()');
    return Object.fromEntries((await t.read('Module.touchpianoKeys.keys')).map((k) => [k.name, k.angle]));
  };
  t.loud = () => t.read('Module.touchpianoAudio.nonSilentFrames');
  t.logged = (pattern) => t.logs.filter((l) => pattern.test(l));
  return t;
};
// A key's hinge angle at least `above` (or below `below`) within `ms`; the angle seen last.
const waitAngle = async (t, key, test, ms) => {
  let a = null;
  for (let w = 0; w < ms; w += 100) { a = (await t.angles())[key]; if (test(a)) break; await sleep(100); }
  return a;
};

try {
  // With the stand-in port.
  {
    const t = await open(standIn);
    await t.start();
    const asked = await t.read('window.__midi.asked');
    await sleep(500);
    const connected = t.logged(/^MIDI: connected /);
    console.log(`Web MIDI asked ${asked} time(s) on the start tap; ${connected.join('; ') || 'no port connected'}`);
    check(asked === 1, `requestMIDIAccess was asked ${asked} times, not once on the start tap`);
    check(connected.includes('MIDI: connected "Test:Stand-in Keys" (0:0) as port 2'), 'the stand-in port was not logged as connected');

    // Note on C4: the key goes down and its note sounds; held, it stays down; note off, it comes up.
    const C4 = 'COct4Note';
    const rest = (await t.angles())[C4], loud = await t.loud();
    await t.read('__midi.send(0, [0x90, 60, 100])');
    const down = await waitAngle(t, C4, (a) => a > 4, 5000);
    await sleep(1000);
    const held = (await t.angles())[C4], heard = (await t.loud()) - loud;
    await t.read('__midi.send(0, [0x80, 60, 0])');
    const up = await waitAngle(t, C4, (a) => a < 1, 5000);
    console.log(`C4 from the stand-in: ${rest.toFixed(2)}° at rest, ${down.toFixed(2)}° after note on, ${held.toFixed(2)}° a second later, ` +
      `${up.toFixed(2)}° after note off; ${heard} non-silent frames; ${t.logged(/^MIDI: first event from port 2/)[0] || 'no first event logged'}`);
    check(Math.abs(rest) < 1, `C4 was at ${rest}° before any note`);
    check(down > 4, `C4 did not go down on note on (${down}°)`);
    check(held > 4, `C4 did not stay down while its note was held (${held}°)`);
    check(up < 1, `C4 did not come up at note off (${up}°)`);
    check(heard > 0, 'note on C4 from the stand-in made no sound');
    check(t.logged(/^MIDI: first event from port 2: note on 60, velocity 100, channel 1$/).length === 1, 'the first event of the port was not logged once');

    // A port plugged in while the page runs, played, and unplugged.
    const second = await t.read('__midi.plug("stand-in-1", "Late Pads")');
    await t.read(`__midi.send(${second}, [0x90, 62, 90])`);
    await sleep(500);
    await t.read(`__midi.send(${second}, [0x80, 62, 0])`);
    await t.read(`__midi.unplug(${second})`);
    await sleep(500);
    const plugged = t.logged(/^MIDI: (connected|lost) "Test:Late Pads"|^MIDI: first event from port 3/);
    console.log(`hot-plug: ${plugged.join('; ')}`);
    check(plugged.includes('MIDI: connected "Test:Late Pads" (1:0) as port 3'), 'a port plugged in later was not connected');
    check(plugged.includes('MIDI: lost "Test:Late Pads" (1:0)'), 'an unplugged port was not logged as lost');
    check(t.logged(/^MIDI: first event from port 3: note on 62/).length === 1, 'the late port\'s note did not reach the app');

    // The page's controls: sized for a finger, clear of the banner, the key strip under it,
    // the scene's buttons and the keys.
    const s = await t.waitFor('Module.touchpianoScene.banner && Module.touchpianoScene', 5000) || await t.read('Module.touchpianoScene');
    await sleep(300);
    const rects = JSON.parse(await t.read('JSON.stringify([...document.querySelectorAll("#controls > :not(.hidden)")].map((e) => [e.id, e.getBoundingClientRect()]))'));
    const css = (b) => ({ left: b.x / dpr, right: (b.x + b.width) / dpr, top: (s.height - b.y - b.height) / dpr, bottom: (s.height - b.y) / dpr });
    const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const keyPoints = (await t.read('(Module._tp_web_publish_keys(), Module.touchpianoKeys.keys)')).filter((k) => k.inView)
      .flatMap((k) => k.corners.map((c) => ({ x: c[0] / dpr, y: (s.height - c[1]) / dpr })));
    for (const [id, r] of rects) {
      const box = { left: r.x, right: r.x + r.width, top: r.y, bottom: r.y + r.height };
      console.log(`#${id}: ${Math.round(r.width)}x${Math.round(r.height)} CSS px at ${Math.round(r.x)},${Math.round(r.y)}`);
      check(r.width >= 48 && r.height >= 48, `#${id} is ${r.width}x${r.height} CSS px, under 48`);
      // The banner and the key strip below it (8 dp and its margins).
      if (s.banner) check(box.top >= css(s.banner).bottom + 16, `#${id} reaches into the banner or the key strip`);
      for (const b of s.buttons) check(!overlap(box, css(b)), `#${id} covers the button "${b.label}"`);
      check(!keyPoints.some((p) => p.x > box.left && p.x < box.right && p.y > box.top && p.y < box.bottom), `#${id} covers a key`);
    }
    if (outDir) await t.page.screenshot({ path: path.join(outDir, `touchpiano_midi_${orientation}.png`) });

    // A .mid dropped on the page plays on the keys.
    const song = midiNotes(fs.readFileSync(fixture));
    const names = { 60: 'COct4Note', 64: 'EOct4Note', 67: 'GOct4Note', 72: 'COct5Note' };
    const before = await t.loud();
    await t.read(`(() => {
      const bytes = Uint8Array.from(atob(${JSON.stringify(fs.readFileSync(fixture).toString('base64'))}), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'pedal_tempo.mid', { type: 'audio/midi' }));
      document.getElementById('canvas').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      return 0;
    })()`);
    const most = {};
    for (let w = 0; w < 12000; w += 100) {
      const a = await t.angles();
      for (const n of Object.values(names)) most[n] = Math.max(most[n] ?? -90, a[n]);
      if (t.logged(/^playing "pedal_tempo.mid"/).length && Object.values(most).every((x) => x > 3)) break;
      await sleep(100);
    }
    const played = (await t.loud()) - before;
    console.log(`dropped pedal_tempo.mid: ${t.logged(/^playing /)[0] || 'not played'}; keys went down to ` +
      Object.entries(most).map(([k, v]) => `${k} ${v.toFixed(1)}°`).join(', ') + `; ${played} non-silent frames`);
    check(t.logged(/^playing "pedal_tempo.mid": 10 events in 3.0 s \(format 1, 3 tracks\)$/).length === 1, 'the dropped file was not played');
    for (const [k, v] of Object.entries(most)) check(v > 3, `the dropped file did not move ${k} (${v}°)`);
    check(played > 0, 'the dropped file made no sound');
    await sleep(3000);  // to the song's end

    // A broken file through the file input: named in the log and on the page; nothing plays.
    const notices = await t.read('(Module.touchpianoNotices || []).length');
    await t.page.setInputFiles('#midi-file', { name: 'not_midi.mid', mimeType: 'audio/midi', buffer: Buffer.from('RIFF....WAVE') });
    const said = await t.waitFor(`(Module.touchpianoNotices || []).length > ${notices} && Module.touchpianoNotices.at(-1)`, 5000);
    const shown = await t.read('!document.getElementById("notice").classList.contains("hidden") && document.getElementById("notice").textContent');
    console.log(`a broken file picked: notice "${shown}"`);
    if (outDir) await t.page.screenshot({ path: path.join(outDir, `touchpiano_midi_notice_${orientation}.png`) });
    check(said && /^MIDI file: "not_midi\.mid": byte 0: .*; not played$/.test(said), `a broken file was not named: ${said}`);
    check(shown === said, 'the broken file\'s notice is not on the page');
    check(t.logs.includes(said), 'the broken file\'s line is not in the log');

    // "Save MIDI": the notes of the stand-in's ports and of the song, read back from the download.
    const n = t.downloads.length;
    await t.tapElement('#save-midi');
    for (let i = 0; i < 50 && t.downloads.length === n; ++i) await sleep(100);
    if (check(t.downloads.length > n, '"Save MIDI" gave no download')) {
      const d = t.downloads[n], saved = midiNotes(fs.readFileSync(await d.path()));
      const want = [60, 62, ...song.notes].sort((a, b) => a - b);
      console.log(`"Save MIDI": ${d.suggestedFilename()}, ${saved ? `format ${saved.format}, ${saved.tracks} track(s), division ${saved.division}, notes ${saved.notes.join(' ')}` : 'not a MIDI file'}`);
      check(d.suggestedFilename() === 'touchpiano.mid', `the saved file is named ${d.suggestedFilename()}`);
      check(saved && saved.format === 0 && saved.tracks === 1, 'the saved file is no single-track MIDI file');
      check(saved && JSON.stringify([...saved.notes].sort((a, b) => a - b)) === JSON.stringify(want), `the saved notes are not the ${want.length} played: ${saved && saved.notes}`);
      check(t.logged(/^MIDI recording: touchpiano\.mid \(\d+ events\)$/).length === 1, 'the save was not logged');
      if (outDir) await d.saveAs(path.join(outDir, d.suggestedFilename()));
    }
    check(!t.logged(/^MIDI: no Web MIDI/).length, 'the page with the stand-in said it has no Web MIDI');
  }

  // A browser without Web MIDI, and one that refuses access: one notice and one log line
  // each, and the keys still play.
  const without = [
    { what: 'no Web MIDI', init: () => { Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', { value: undefined, configurable: true }); },
      notice: /no Web MIDI/, line: 'MIDI: no Web MIDI (this browser has none); playing on without MIDI devices' },
    { what: 'access refused', init: () => { navigator.requestMIDIAccess = () => Promise.reject(new DOMException('denied', 'NotAllowedError')); },
      notice: /access was refused/, line: 'MIDI: no Web MIDI (access refused: NotAllowedError); playing on without MIDI devices' },
  ];
  for (const c of without) {
    const t = await open(c.init);
    await t.start();
    const shown = await t.waitFor('!document.getElementById("notice").classList.contains("hidden") && document.getElementById("notice").textContent', 3000);
    await sleep(1500);
    const quiet = await t.loud();
    await t.tap(vp.width / 2, vp.height * 0.55);
    await t.tap(vp.width / 2, vp.height * 0.55);
    await sleep(800);
    const lines = t.logged(/^MIDI: no Web MIDI/), loud = (await t.loud()) - quiet;
    console.log(`${c.what}: notice "${shown}"; ${lines.join('; ')}; two key taps then: ${loud} non-silent frames`);
    check(shown && c.notice.test(shown), `${c.what}: the page shows no notice`);
    check(lines.length === 1 && lines[0] === c.line, `${c.what}: ${lines.length} log lines about it: ${lines.join('; ')}`);
    check(loud > 0, `${c.what}: the page does not play`);
    await t.page.context().close();
  }
} catch (e) {
  faults.push(e.message);
} finally {
  await browser.close();
  server.close();
}
for (const f of faults) console.log('FAULT', f);
console.log(faults.length ? `${faults.length} fault(s)` : 'all checks passed');
process.exit(faults.length ? 1 : 0);
