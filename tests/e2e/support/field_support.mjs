// What the captures through the test kit's field scenes share: a simulated Mac whose product is
// this test process, a capture that keeps every sample on one time line, and the measures of a
// tone in quarter-second blocks.
import { captureSystemAudio } from '../../../host/index.mjs';
import { startSimulatedMac } from '../../../host/testing.mjs';
import { productBundle } from './capture_support.mjs';

export const SAMPLE_RATE = 16000;
export const BLOCK = SAMPLE_RATE / 4;

// A simulated Mac of its own whose product application is this test process (the tool's
// parent), with `world` laid over it.
export function startProductMac(world = {}) {
  const applications = [{ pid: process.pid, bundleId: productBundle, name: 'Tovrin' }, ...(world.applications ?? [])];
  return startSimulatedMac({ world: { ...world, applications } });
}

// The frames' clock now, in milliseconds: the tools stamp with the host clock, which is the
// monotonic clock of the simulated Mac (its default timebase is 1/1).
export const hostNowMs = () => Number(process.hrtime.bigint()) / 1e6;

// A capture whose samples stay on one time line (gaps filled with silence), with its events
// kept: `samples` grows as frames come, `startMs` is the first sample's time, `events` holds
// [name, value] in order.
export function recordingCapture(mac, options = {}) {
  const capture = captureSystemAudio({ mode: 'tap', env: mac.env, fillGaps: true, ...options });
  const recording = { capture, chunks: [], length: 0, startMs: null, events: [] };
  for (const name of ['backend', 'restart', 'gap', 'fallback', 'silence', 'sound']) {
    capture.on(name, (value) => recording.events.push([name, value]));
  }
  recording.done = (async () => {
    try {
      for await (const frame of capture) {
        recording.startMs ??= frame.timestampMs;
        recording.chunks.push(frame.samples);
        recording.length += frame.samples.length;
      }
    } catch (error) {
      recording.error = error;
    }
    return capture.outcome;
  })();
  recording.samples = () => {
    const all = new Int16Array(recording.length);
    let at = 0;
    for (const chunk of recording.chunks) {
      all.set(chunk, at);
      at += chunk.length;
    }
    return all;
  };
  // Resolves once the capture holds `ms` of audio.
  recording.until = async (ms, timeoutMs = 20_000) => {
    const deadline = Date.now() + timeoutMs;
    while (recording.length < (ms * SAMPLE_RATE) / 1000) {
      if (Date.now() > deadline)
        throw new Error(`${recording.length} samples; events ${JSON.stringify(recording.events)}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  recording.named = (name) => recording.events.filter(([event]) => event === name).map(([, value]) => value);
  // Resolves with the first event `name` once it has come; fails after `timeoutMs`.
  recording.untilEvent = async (name, timeoutMs = 10_000) => {
    const deadline = Date.now() + timeoutMs;
    while (recording.named(name).length === 0) {
      if (Date.now() > deadline) throw new Error(`no ${name}; events ${JSON.stringify(recording.events)}`);
      await new Promise((r) => setTimeout(r, 20));
    }
    return recording.named(name)[0];
  };
  return recording;
}

// The pitch of a block by its rising zero crossings, interpolated: exact to a small fraction of
// a hertz for a clean tone.
export function pitchHz(block) {
  let first = null;
  let last = null;
  let count = 0;
  for (let i = 1; i < block.length; i++) {
    if (block[i - 1] < 0 && block[i] >= 0) {
      const at = i - 1 + -block[i - 1] / (block[i] - block[i - 1]);
      first ??= at;
      last = at;
      count += 1;
    }
  }
  return count > 1 ? ((count - 1) / (last - first)) * SAMPLE_RATE : 0;
}

// The level of a block in dB relative to a sine of amplitude `amplitude` (0..1 of full scale).
export function levelDb(block, amplitude) {
  let sum = 0;
  for (const s of block) sum += s * s;
  const rms = Math.sqrt(sum / block.length) / 32768;
  return 20 * Math.log10(rms / (amplitude / Math.SQRT2));
}

// The quarter-second blocks of `samples`, each with the time it starts at.
export function blocksOf(samples, startMs) {
  const blocks = [];
  for (let at = 0; at + BLOCK <= samples.length; at += BLOCK) {
    blocks.push({ startMs: startMs + (at * 1000) / SAMPLE_RATE, samples: samples.subarray(at, at + BLOCK) });
  }
  return blocks;
}
