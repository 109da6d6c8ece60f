// What the capture does through each failure that real Macs were reported to show, driven
// through the real tovrin-audio-tap and the host library against a simulated Mac of its own, with
// a 1 kHz tone at half of full scale playing. One table: the scenario, how long the capture took
// to notice (from the scene to the tool's line that says it), the audio lost (the gaps said and
// the zeros delivered in place of the tone; for a product helper, how long it was heard), the
// worst pitch error in a quarter-second block that starts 250 ms or more after the scene, and
// how the capture ended.
//
//   node bench/field_scenarios.mjs
import { setTimeout as sleep } from 'node:timers/promises';
import { captureSystemAudio } from '../host/index.mjs';
import { startSimulatedMac } from '../host/testing.mjs';

const rate = 16000;
const block = rate / 4;
const product = 'com.tovrin.desktop';
// The frames' clock: the simulated Mac's host clock is the monotonic clock (timebase 1/1).
const hostNowMs = () => Number(process.hrtime.bigint()) / 1e6;

function pitchHz(samples) {
  let first = null;
  let last = null;
  let count = 0;
  for (let i = 1; i < samples.length; i++) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const at = i - 1 + -samples[i - 1] / (samples[i] - samples[i - 1]);
      first ??= at;
      last = at;
      count += 1;
    }
  }
  return count > 1 ? ((count - 1) / (last - first)) * rate : 0;
}

// The level of `hz` in a block, as an amplitude (Goertzel over a Hann window).
function toneAmplitude(samples, hz) {
  const coefficient = 2 * Math.cos((2 * Math.PI * hz) / rate);
  let s1 = 0;
  let s2 = 0;
  let windowSum = 0;
  for (let i = 0; i < samples.length; i++) {
    const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (samples.length - 1));
    windowSum += w;
    const s0 = (samples[i] / 32768) * w + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (2 * Math.sqrt(Math.max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0))) / windowSum;
}

// Runs one scenario: `scene(mac, mark)` acts on the Mac while the capture runs and calls
// mark(tag) at the moment of the scene, whose notice is the first report line of that tag.
async function run({ world = {}, before, scene, mode = 'tap', afterMs = 2000, heardHz }) {
  const mac = await startSimulatedMac({
    world: { ...world, applications: [{ pid: process.pid, bundleId: product, name: 'Tovrin' }] },
  });
  try {
    await before?.(mac);
    await mac.playTone({ hz: 1000, level: 0.5 });
    const capture = captureSystemAudio({ mode, env: mac.env });
    const frames = [];
    const gaps = [];
    const restarts = [];
    const fallbacks = [];
    const lines = [];
    capture.on('gap', (gap) => gaps.push(gap));
    capture.on('restart', (restart) => restarts.push(restart));
    capture.on('fallback', (fallback) => fallbacks.push(fallback));
    capture.on('report', (line) => lines.push({ ...line, atMs: hostNowMs() }));
    let error = null;
    const reading = (async () => {
      try {
        for await (const frame of capture) frames.push(frame);
      } catch (failure) {
        error = failure;
      }
    })();
    while (frames.reduce((n, f) => n + f.samples.length, 0) < rate) await sleep(20);
    const marks = [];
    await scene(mac, (tag) => marks.push({ tag, atMs: hostNowMs() }));
    await sleep(afterMs);
    await capture.stop();
    await reading;
    const outcome = await capture.outcome;

    // The samples in one run, each frame's start and its stamp, so that a block's time is its
    // own frame's.
    const samples = new Int16Array(frames.reduce((n, f) => n + f.samples.length, 0));
    const starts = [];
    let at = 0;
    let zerosMs = 0;
    for (const frame of frames) {
      samples.set(frame.samples, at);
      starts.push({ at, timestampMs: frame.timestampMs });
      at += frame.samples.length;
      if (frame.samples.every((s) => s === 0)) zerosMs += (frame.samples.length * 1000) / rate;
    }
    const timeOf = (index) => {
      let frame = starts[0];
      for (const start of starts) {
        if (start.at > index) break;
        frame = start;
      }
      return frame.timestampMs + ((index - frame.at) * 1000) / rate;
    };
    const noticed = marks.map(({ tag, atMs }) => {
      const line = lines.find((l) => l.tag === tag && l.atMs >= atMs);
      return line ? line.atMs - atMs : null;
    });
    let pitchError = 0;
    let heardMs = 0;
    for (let i = 0; i + block <= samples.length; i += block) {
      const blockMs = timeOf(i);
      const part = samples.subarray(i, i + block);
      if (heardHz !== undefined && blockMs >= marks[0].atMs - 250 && toneAmplitude(part, heardHz) > 0.01) {
        heardMs += 250;
      }
      const settled = marks.every(({ atMs }) => blockMs < atMs - 250 || blockMs >= atMs + 250);
      if (settled && part.some((s) => s !== 0)) pitchError = Math.max(pitchError, Math.abs(pitchHz(part) - 1000));
    }
    const lostMs = gaps.reduce((sum, gap) => sum + gap.lostMs, 0) + zerosMs;
    const ended = error
      ? error.code
      : fallbacks.length > 0
        ? `fell back to the stream, went on`
        : restarts.length > 0
          ? `${restarts.map((r) => r.reason?.tag).join(', ')}: restarted, went on`
          : `went on (${outcome.kind})`;
    return { noticed, lostMs: heardHz === undefined ? lostMs : heardMs, pitchError, ended };
  } finally {
    await mac.stop();
  }
}

const headset = (callRate) => ({
  before: (mac) => mac.useOutputDevice({ kind: 'bluetooth', rate: 48000, callRate }),
  world: { field: { tapFormatFollowsDevice: false } },
});

const scenarios = [
  ...[24000, 16000, 8000].map((callRate) => ({
    name: `Bluetooth A2DP 48 kHz -> HFP ${callRate / 1000} kHz -> A2DP`,
    setting: `outputDevices[].kind "bluetooth", callSampleRate ${callRate}; field.tapFormatFollowsDevice false`,
    ...headset(callRate),
    scene: async (mac, mark) => {
      mark('format-changed');
      const pid = await mac.openMicrophone();
      await sleep(1500);
      mark('format-changed');
      await mac.closeMicrophone(pid);
    },
  })),
  {
    name: 'a tap made during the profile switch',
    setting: 'field.silentTapDuringSwitch true, profileSwitchMs 3000',
    world: { field: { silentTapDuringSwitch: true, profileSwitchMs: 3000 } },
    before: async (mac) => {
      await mac.useOutputDevice({ kind: 'bluetooth', rate: 48000, callRate: 24000 });
      await mac.switchBluetoothProfile('call');
    },
    scene: async (_mac, mark) => mark('tap-silent'),
    afterMs: 7000,
  },
  {
    name: 'permission denied without a prompt (auto mode)',
    setting: 'permissions.systemAudio "deniedSilently"',
    mode: 'auto',
    before: (mac) => mac.denySilently(),
    scene: async (_mac, mark) => mark('tap-silent'),
    afterMs: 12_000,
  },
  {
    name: 'a product helper joins; the tap description is read-only',
    setting: 'field.readOnlyTapDescription true',
    world: { field: { readOnlyTapDescription: true } },
    scene: async (mac, mark) => {
      mark('product-not-excluded');
      await mac.playTone({ hz: 2500, level: 0.5, bundleId: `${product}.renderer` });
    },
    heardHz: 2500,
  },
  {
    name: 'the audio server restarts',
    setting: 'action restart-audio-server',
    scene: async (mac, mark) => {
      mark('audio-server-restarted');
      await mac.restartAudioServer();
    },
  },
  {
    name: 'a 2 s sleep',
    setting: 'action sleep {"ms": 2000}',
    scene: async (mac) => mac.sleep({ ms: 2000 }),
    afterMs: 3000,
  },
  {
    name: 'a 12 s sleep (longer than the stall limit)',
    setting: 'action sleep {"ms": 12000}',
    scene: async (mac, mark) => {
      mark('stalled');
      await mac.sleep({ ms: 12_000 });
    },
    afterMs: 14_000,
  },
  {
    name: 'a sleep after which the output device is a new object',
    setting: 'action sleep {"ms": 500, "newDefaultDevice": true}',
    scene: async (mac, mark) => {
      mark('device-changed');
      await mac.sleep({ ms: 500, newDefaultDevice: true });
    },
  },
  {
    name: 'an 8-channel output device at 192 kHz',
    setting: 'outputDevices[].channels 8, sampleRate 192000',
    before: (mac) => mac.useOutputDevice({ kind: 'usb', rate: 192000, channels: 8 }),
    scene: async () => {},
  },
];

const rows = [];
for (const scenario of scenarios) {
  const result = await run(scenario);
  const noticed = result.noticed.filter((ms) => ms !== null).map((ms) => ms.toFixed(0));
  rows.push([
    scenario.name,
    noticed.length > 0 ? noticed.join(', ') : '-',
    result.lostMs.toFixed(0),
    result.pitchError.toFixed(2),
    result.ended,
    scenario.setting,
  ]);
  console.error(`done: ${scenario.name}`);
}
console.log('| Scenario | Noticed after (ms) | Audio lost (ms) | Pitch error (Hz) | Ended | Simulated by |');
console.log('|---|---|---|---|---|---|');
for (const row of rows) console.log(`| ${row.join(' | ')} |`);
