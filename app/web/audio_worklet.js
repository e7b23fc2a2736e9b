// The app's mix on the browser's audio thread, in 128-frame quanta. The mixer itself is the
// native one compiled to a small wasm module of its own (touchpiano_mixer.wasm, built from
// platform/audio/web/worklet_mixer.cpp), whose bytes come in processorOptions.wasm.
//
// Messages from the page: {type: "clip", id, channels, sampleRate, samples: Int16Array} once
// per clip; {type: "frame", commands: Float32Array of (slot, clip id, volume, rate), skip: frames
// to render and drop first}; {type: "record", on}. A command whose clip id is -2 damps the slot,
// its volume word the seconds to -60 dB. Where the page is cross-origin isolated the
// frames come instead through processorOptions.ring (a SharedArrayBuffer: the page's write
// index, this side's read index, then a ring of float words; see web_audio_output.cpp), read at
// the start of every quantum. To the page: "ready" or "error" once, then
// "status" every 16 quanta and, while recording, "pcm" blocks of interleaved stereo floats.
//
// Late renders ("underruns" in the status): the audio clock is compared with the wall clock.
// The browser renders a few quanta per callback of its device, so a quantum's lag behind the
// wall clock moves within one callback's time (callbackMs, the context's baseLatency) and a
// quantum above its floor; a quantum rendered more than kGapMs later than that came after a
// device holding no more than one callback would have needed it (a larger device buffer may
// still cover it).
// Counted once until the lag is back.
"use strict";

const kStatusQuanta = 16;
const kPcmFrames = 1024;
const kGapMs = 3;
const kLoud = 1e-4;  // -80 dBFS
const kDampCommand = -2;  // a command's clip id that makes it a damp

class TouchpianoMixer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.nonSilentFrames = 0;
    this.peak = 0;
    this.underruns = 0;
    this.quanta = 0;
    this.pcm = null;
    this.pcmFill = 0;
    this.mix = null;
    // The lag of the audio clock behind the wall clock: its floor over the last two seconds.
    this.clock = { floor: Infinity, last: Infinity, second: Infinity, until: 0, late: false };
    const callbackMs = Math.min(Math.max(options.processorOptions.callbackMs || 10, 1000 * 128 / sampleRate), 50);
    // A callback's quanta may overrun it by one (the device's buffer is no multiple of 128), and
    // Date.now() counts in whole milliseconds.
    this.lateMs = callbackMs + (1000 * 128) / sampleRate + 1 + kGapMs;
    this.port.onmessage = (ev) => this.receive(ev.data);
    const shared = options.processorOptions.ring;
    this.ring = shared ? { index: new Int32Array(shared, 0, 2), words: new Float32Array(shared, 8) } : null;
    this.clipsReceived = 0;
    try {
      const module = new WebAssembly.Module(options.processorOptions.wasm);
      // The module makes no system calls that matter here: every import is a stub, and an
      // exit (the C++ runtime's abort) stops the processor.
      const imports = {};
      for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
        if (kind !== "function") throw new Error(`touchpiano_mixer.wasm imports a ${kind} (${from}.${name})`);
        (imports[from] = imports[from] || {})[name] = /exit|abort/.test(name)
          ? () => { throw new Error(`touchpiano_mixer.wasm: ${name}`); } : () => 0;
      }
      const instance = new WebAssembly.Instance(module, imports);
      this.wasm = instance.exports;
      if (this.wasm._initialize) this.wasm._initialize();
      this.wasm.tp_worklet_init(sampleRate);
      this.port.postMessage({ type: "ready" });
    } catch (e) {
      this.wasm = null;
      this.port.postMessage({ type: "error", message: String((e && e.message) || e) });
    }
  }

  heap(Type, pointer, length) {
    return new Type(this.wasm.memory.buffer, pointer, length);
  }

  receive(m) {
    if (!this.wasm) return;
    if (m.type === "clip") {
      this.clipsReceived++;
      const frames = m.samples.length / m.channels;
      const at = this.wasm.tp_worklet_clip(m.id, frames, m.channels, m.sampleRate);
      if (at) this.heap(Int16Array, at, m.samples.length).set(m.samples);
    } else if (m.type === "frame") {
      this.skip(m.skip);
      const c = m.commands;
      for (let i = 0; i + 3 < c.length; i += 4) this.command(c[i], c[i + 1], c[i + 2], c[i + 3]);
    } else if (m.type === "record") {
      this.pcm = m.on ? new Float32Array(2 * kPcmFrames) : null;
      this.pcmFill = 0;
    }
  }

  command(slot, clip, volume, rate) {
    if (clip === kDampCommand) this.wasm.tp_worklet_damp(slot, volume);
    else this.wasm.tp_worklet_play(slot, clip, volume, rate);
  }

  skip(frames) {
    for (let left = frames; left > 0; left -= 1024) this.wasm.tp_worklet_mix(Math.min(left, 1024));
  }

  // Every whole record the page has written, in order; a record that needs a clip still on its
  // way by message stays, with those after it, until the clip is here.
  drainRing() {
    const { index, words } = this.ring, mask = words.length - 1;
    const write = Atomics.load(index, 0);
    let read = index[1];
    while (read !== write) {
      const count = words[read & mask], clipsBefore = words[(read + 2) & mask];
      if (clipsBefore > this.clipsReceived) break;
      this.skip(words[(read + 1) & mask]);
      for (let i = 0, at = read + 3; i < count; ++i, at += 4)
        this.command(words[at & mask], words[(at + 1) & mask], words[(at + 2) & mask], words[(at + 3) & mask]);
      read = (read + 3 + 4 * count) | 0;
    }
    Atomics.store(index, 1, read);
  }

  watchClock() {
    const now = Date.now();
    const lag = now - (currentFrame * 1000) / sampleRate;
    const c = this.clock;
    c.second = Math.min(c.second, lag);
    if (now >= c.until) {
      c.floor = Math.min(c.last, c.second);
      c.last = c.second;
      c.second = Infinity;
      c.until = now + 1000;
    }
    const late = lag > c.floor + this.lateMs;
    if (late && !c.late) this.underruns++;
    c.late = late;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!this.wasm || out.length < 2) return true;
    if (this.ring) this.drainRing();
    const left = out[0], right = out[1], n = left.length;
    const at = this.wasm.tp_worklet_mix(n);
    // One view for every quantum (no garbage on this thread), made again if the memory grew.
    if (!this.mix || this.mix.buffer !== this.wasm.memory.buffer || this.mix.byteOffset !== at || this.mix.length !== 2 * n)
      this.mix = this.heap(Float32Array, at, 2 * n);
    const mix = this.mix;
    let loud = 0;
    for (let i = 0; i < n; ++i) {
      const l = mix[2 * i], r = mix[2 * i + 1];
      left[i] = l;
      right[i] = r;
      const a = Math.max(Math.abs(l), Math.abs(r));
      if (a > kLoud) ++loud;
      if (a > this.peak) this.peak = a;
    }
    this.nonSilentFrames += loud;
    if (this.pcm) {
      this.pcm.set(mix, 2 * this.pcmFill);
      this.pcmFill += n;
      if (this.pcmFill + n > kPcmFrames) {
        const block = this.pcm.slice(0, 2 * this.pcmFill);
        this.port.postMessage({ type: "pcm", samples: block }, [block.buffer]);
        this.pcmFill = 0;
      }
    }
    this.watchClock();
    if (++this.quanta % kStatusQuanta === 0) {
      this.port.postMessage({ type: "status", nonSilentFrames: this.nonSilentFrames, peak: this.peak,
                              underruns: this.underruns, activeVoices: this.wasm.tp_worklet_active_voices(),
                              frame: currentFrame });
      this.peak = 0;
    }
    return true;
  }
}

registerProcessor("touchpiano-mixer", TouchpianoMixer);
