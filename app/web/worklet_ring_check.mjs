// The worklet's side of the shared command ring, under node: audio_worklet.js with the real
// touchpiano_mixer.wasm, driven quantum by quantum. A record that needs a clip still on its way
// waits for it; records written across the ring's end are read whole; a record's skip is mixed.
//   node worklet_ring_check.mjs BUILD_WEB
// The records are written as web_audio_output.cpp writes them: [count, skip, clips posted,
// then (slot, clip id, volume, rate) per command], the page's index first, the worklet's second.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const build = process.argv[2] || 'build-web';
const faults = [];
const check = (ok, what) => { if (!ok) faults.push(what); return ok; };

let Processor = null;
globalThis.sampleRate = 48000;
globalThis.currentFrame = 0;
globalThis.AudioWorkletProcessor = class { constructor() { this.port = { postMessage() {}, onmessage: null }; } };
globalThis.registerProcessor = (name, cls) => { Processor = cls; };
vm.runInThisContext(fs.readFileSync(new URL('./audio_worklet.js', import.meta.url), 'utf8'));
const wasm = fs.readFileSync(path.join(build, 'touchpiano_mixer.wasm'));

const make = (words) => {
  const shared = new SharedArrayBuffer(8 + 4 * words);
  const p = new Processor({ processorOptions: { wasm, callbackMs: 10, ring: shared } });
  const index = new Int32Array(shared, 0, 2), ring = new Float32Array(shared, 8);
  const write = (skip, clipsBefore, commands) => {
    const record = [commands.length / 4, skip, clipsBefore, ...commands];
    const w = index[0];
    if (words - ((w - Atomics.load(index, 1)) | 0) < record.length) return false;
    record.forEach((v, i) => { ring[(w + i) & (words - 1)] = v; });
    Atomics.store(index, 0, (w + record.length) | 0);
    return true;
  };
  const out = [new Float32Array(128), new Float32Array(128)];
  const quantum = () => {
    const before = p.nonSilentFrames;
    p.process([], [out]);
    globalThis.currentFrame += 128;
    return p.nonSilentFrames - before;
  };
  const samples = Int16Array.from({ length: 4800 }, (_, i) => Math.round(10000 * Math.sin(i * 0.06)));  // 0.1 s
  const clip = (id) => p.port.onmessage({ data: { type: 'clip', id, channels: 1, sampleRate: 48000, samples } });
  return { p, index, write, quantum, clip, voices: () => p.wasm.tp_worklet_active_voices() };
};

{
  // The note's record came before its clip's message: silent until the clip is here, then it sounds.
  const r = make(1024);
  check(r.p.wasm, 'the mixer module did not load');
  r.write(0, 1, [0, 0, 1, 1]);
  const early = r.quantum() + r.quantum();
  check(early === 0 && r.index[1] === 0, `a record played before its clip arrived (${early} frames, read at ${r.index[1]})`);
  r.clip(0);
  const loud = r.quantum();
  check(loud > 0 && r.index[1] === r.index[0], `after its clip came, the record gave ${loud} non-silent frames`);
}
{
  // Many records through a small ring, each read in the quantum after its write, across the
  // ring's end (7- and 11-word records in 64 words), then a skip that outlasts the clip.
  const r = make(64);
  r.clip(0);
  let wrong = 0;
  for (let k = 0; k < 200; ++k) {
    const start = k % 2 === 0;
    check(r.write(0, 1, start ? [k % 4, 0, 1, 1] : [0, -1, 0, 1, 1, -1, 0, 1]), `record ${k} found the ring full`);
    r.quantum();
    if (r.index[1] !== r.index[0]) ++wrong;
  }
  check(wrong === 0, `${wrong} records were not read in the quantum after their write`);
  check(r.index[0] > 64 * 4, 'the ring did not wrap');
  r.write(0, 1, [2, 0, 1, 1]);
  r.quantum();
  check(r.voices() >= 1, 'a start after many wraps did not sound');
  r.write(48000, 1, []);  // a second of mix skipped: the 0.1 s clip has ended
  const after = r.quantum();
  check(r.voices() === 0 && after === 0, `after a skip past its end the clip still sounds (${r.voices()} voices)`);
}
{
  // A damp read from the ring ends the note long before its clip does; a start after it sounds.
  const r = make(1024);
  r.clip(0);
  r.write(0, 1, [1, 0, 1, 1.1]);
  r.quantum();
  r.write(0, 1, [1, -2, 0.02, 0]);  // -60 dB after 20 ms (the clip lasts 100 ms)
  for (let q = 0; q < 10; ++q) r.quantum();
  check(r.voices() === 0, `10 quanta after a 20 ms damp the note still sounds (${r.voices()} voices)`);
  r.write(0, 1, [1, 0, 1, 1]);
  check(r.quantum() >= 127, 'a start after a damp did not sound from its start');  // the sine's frame 0 is 0
}
for (const f of faults) console.log('FAULT', f);
console.log(faults.length ? `${faults.length} fault(s)` : 'all checks passed');
process.exit(faults.length ? 1 : 0);
