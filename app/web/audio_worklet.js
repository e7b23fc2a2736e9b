// The app's mix on the browser's audio thread, in 128-frame quanta. The mixer itself is the
// native one compiled to a small wasm module of its own (touchpiano_mixer.wasm, built from
// platform/audio/web/worklet_mixer.cpp), whose bytes come in processorOptions.wasm.
//
// Messages from the page: {type: "clip", id, channels, sampleRate, samples: Int16Array} once
// per clip; {type: "frame", commands: Float32Array of (slot, clip id, volume), skip: frames to
// render and drop first}; {type: "record", on}. To the page: "ready" or "error" once, then
// "status" every 16 quanta and, while recording, "pcm" blocks of interleaved stereo floats.
//
// Underruns: the audio clock is compared with the wall clock. A render that came late makes
// the device play a gap, and the context's clock falls behind the wall clock for good by its
// length; each second's smallest lag is compared with the smallest lag seen so far, and a rise
// of more than kGapMs counts one underrun.
"use strict";

const kStatusQuanta = 16;
const kPcmFrames = 1024;
const kGapMs = 3;
const kLoud = 1e-4;  // -80 dBFS

class TouchpianoMixer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.nonSilentFrames = 0;
    this.peak = 0;
    this.underruns = 0;
    this.quanta = 0;
    this.pcm = null;
    this.pcmFill = 0;
    this.clock = null;
    this.port.onmessage = (ev) => this.receive(ev.data);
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
      const frames = m.samples.length / m.channels;
      const at = this.wasm.tp_worklet_clip(m.id, frames, m.channels, m.sampleRate);
      if (at) this.heap(Int16Array, at, m.samples.length).set(m.samples);
    } else if (m.type === "frame") {
      for (let left = m.skip; left > 0; left -= 1024) this.wasm.tp_worklet_mix(Math.min(left, 1024));
      const c = m.commands;
      for (let i = 0; i + 2 < c.length; i += 3) this.wasm.tp_worklet_play(c[i], c[i + 1], c[i + 2]);
    } else if (m.type === "record") {
      this.pcm = m.on ? new Float32Array(2 * kPcmFrames) : null;
      this.pcmFill = 0;
    }
  }

  watchClock() {
    const now = Date.now();
    if (!this.clock) this.clock = { wall: now, frame: currentFrame, floor: Infinity, second: Infinity, until: now + 1000 };
    const c = this.clock;
    const lag = now - c.wall - ((currentFrame - c.frame) * 1000) / sampleRate;
    c.second = Math.min(c.second, lag);
    if (now < c.until) return;
    if (c.second > c.floor + kGapMs) {
      this.underruns++;
      c.floor = c.second;  // the clock stays behind by the gap: count it once
    } else {
      c.floor = Math.min(c.floor, c.second);
    }
    c.second = Infinity;
    c.until = now + 1000;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!this.wasm || out.length < 2) return true;
    const left = out[0], right = out[1], n = left.length;
    const mix = this.heap(Float32Array, this.wasm.tp_worklet_mix(n), 2 * n);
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
