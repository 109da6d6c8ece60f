// What the capture tests share: a simulated Mac whose parent application is this test process,
// the tones it plays, the measures taken on decoded frames, and the leak check after a run.
import assert from 'node:assert/strict';
import { sampleRateHz } from '../../../host/lib/frame_format.mjs';
import { Simulator, fourCharCode } from '../../../simulator/node/sim_client.mjs';
import { decodeFrames, startTool } from './tool.mjs';

export const productBundle = 'com.tovrin.desktop';
// A four-character code as a number, as statuses and selectors are written (the simulator's
// one helper; every code of printable characters is below 2^31, so it reads the same signed).
export const FOUR_CC = fourCharCode;
// Samples of one second at the frame stream's rate.
export const SECOND = sampleRateHz;

export const tone = (pid, bundleId, hz, level = 0.2) => ({
  pid,
  bundleId,
  runningOutput: true,
  sound: { tone: hz, level },
});

// The product's application and its helper play tones that must be left out; a browser and an
// application whose identifier only starts with the product's play tones that must be heard.
export const sources = [
  { ...tone(5001, productBundle, 440), expect: 'left out' },
  { ...tone(5002, `${productBundle}.helper`, 660), expect: 'left out' },
  { ...tone(5003, 'com.example.browser', 1000), expect: 'captured' },
  { ...tone(5004, `${productBundle}x`, 1500), expect: 'captured' },
];

// This test process is the tool's parent, so it is the product's application. Each source is
// an application too, since a screen-capture stream leaves out applications, not processes.
export function world(extra = {}) {
  return {
    osVersion: '15.1.0',
    applications: [
      { pid: process.pid, bundleId: productBundle, name: 'Tovrin' },
      ...sources.map(({ pid, bundleId }) => ({ pid, bundleId, name: bundleId })),
    ],
    processes: sources.map(({ expect, ...process }) => process),
    ...extra,
  };
}

export async function startSimulator(extra) {
  return Simulator.start({ world: world(extra) });
}

// Starts the capture tool against `sim`; `run.frames()` decodes what arrived so far.
export function startCapture(sim, args = ['--mode=tap']) {
  const run = startTool('tovrin-audio-tap', args, { env: sim.env });
  run.frames = () => decodeFrames(run.stdout).frames;
  run.samples = () => Int16Array.from(run.frames().flatMap((f) => Array.from(f.samples)));
  run.untilSamples = async (count, timeoutMs = 15_000) => {
    const deadline = Date.now() + timeoutMs;
    while (run.frames().reduce((n, f) => n + f.samples.length, 0) < count) {
      if (Date.now() > deadline) throw new Error(`only ${run.samples().length} samples; ${run.stderr}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  run.untilLine = async (pattern, timeoutMs = 15_000) => {
    const deadline = Date.now() + timeoutMs;
    while (!pattern.test(run.stderr)) {
      if (Date.now() > deadline) throw new Error(`no line ${pattern}; have ${JSON.stringify(run.stderr)}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  return run;
}

// The level of one frequency in 16 kHz samples, in dB relative to a full-scale sine: the median
// over blocks of 4096 samples, so that a cycle dropped on a loaded machine (a click, energy at
// every frequency for a moment) does not count as the tone.
export function toneLevelDb(samples, hz, rate = 16000) {
  const block = 4096;
  const levels = [];
  for (let start = 0; start + block <= samples.length; start += block) {
    levels.push(blockToneLevelDb(samples.subarray(start, start + block), hz, rate));
  }
  if (levels.length === 0) return blockToneLevelDb(samples, hz, rate);
  levels.sort((a, b) => a - b);
  return levels[Math.floor(levels.length / 2)];
}

// Goertzel over a Hann window, so that neighbouring tones do not leak into each other.
function blockToneLevelDb(samples, hz, rate) {
  const n = samples.length;
  const coefficient = 2 * Math.cos((2 * Math.PI * hz) / rate);
  let s1 = 0;
  let s2 = 0;
  let windowSum = 0;
  for (let i = 0; i < n; i++) {
    const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1));
    windowSum += w;
    const s0 = (samples[i] / 32768) * w + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  const amplitude = (2 * Math.sqrt(Math.max(power, 0))) / windowSum;
  return 20 * Math.log10(Math.max(amplitude, 1e-12));
}

// The inspection's record of the tool client of `pid`.
export async function toolClient(sim, pid) {
  const [client] = await sim.toolClients(pid);
  return client;
}

// Waits for the daemon to see the client gone, and returns its record.
export async function goneClient(sim, pid, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const client = await toolClient(sim, pid);
    if (client && !client.connected) return client;
    if (Date.now() > deadline) throw new Error(`client ${pid} still connected`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The Core Audio calls of a client, by name.
// The order in which a client of process taps gives back what it made, as the daemon logs the
// calls: its listeners, the device, its IO proc, the aggregate device and the tap.
const teardownOrder = (listeners) => [
  ...Array(listeners).fill('ca.removeListener'),
  'ca.stop',
  'ca.destroyIOProc',
  'ca.destroyAggregate',
  'ca.destroyTap',
];
// The capture tool listens to the tap's format, the default device, the aggregate device's
// alive state and rate, the process list and the audio server's restart.
export const tapTeardownOrder = teardownOrder(6);
// tovrin-core-audio-probe listens to four of those.
export const probeTeardownOrder = teardownOrder(4);

export const callNames = (client) => client.calls.map((c) => c.op ?? c);
// Nothing of the run alive and, unless the tool ended at once without a teardown, what it made
// destroyed by the tool itself rather than reclaimed by the system.
export async function assertLeftNothing(sim, pid, { tornDown = true } = {}) {
  const client = await goneClient(sim, pid);
  assert.deepEqual(client.live, [], JSON.stringify(client.live));
  if (tornDown) assert.deepEqual(client.reclaimed, [], JSON.stringify(client.reclaimed));
  return client;
}
