// Whether the host library's gaps can be trusted at every IO size the simulated Mac allows, with
// the real tovrin-audio-tap against a simulated Mac of its own (a tone playing), fillGaps on.
//
//   quiet:  for each io.framesPerCycle (and 512 without a valid host time), S seconds in which
//           the audio server loses nothing: the gaps said (goal: none), and the audio delivered
//           against the time the stamps cover (goal: within 20 ms).
//   drops:  `drop-io` of N cycles in the middle of a capture at 512 frames: the gaps said
//           (goal: one) and its length against N cycles (goal: within 2 ms).
//
// A run is counted only when the daemon's counters say it lost nothing besides the drops asked
// for (a loaded machine may skip cycles; such a run says so instead of a figure).
//
//   node bench/host_gap_accounting.mjs [--seconds 60] [--sizes 16,32,...] [--drops 1,3,50]
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { captureSystemAudio } from '../host/index.mjs';
import { startSimulatedMac } from '../host/testing.mjs';

const { values: options } = parseArgs({
  options: {
    seconds: { type: 'string', default: '60' },
    sizes: { type: 'string', default: '16,32,64,128,256,512,1024,2048,4096,8192' },
    drops: { type: 'string', default: '1,3,50' },
  },
});
const seconds = Number(options.seconds);
const list = (text) => text.split(',').filter(Boolean).map(Number);

const mac = await startSimulatedMac({ world: { osVersion: '15.1.0' } });
await mac.playTone({ hz: 440, level: 0.5 });

// What the daemon's IO has lost for reasons of its own, on the objects alive now: cycles it
// skipped because it ran late, or that the pipe to the tool could not take.
async function serverLosses() {
  const { clients } = await mac.inspect();
  let lost = 0;
  for (const client of clients) {
    for (const { detail } of client.live) {
      lost += (detail?.skippedLate ?? 0) + (detail?.droppedInTransit ?? 0) + (detail?.droppedByClient ?? 0);
    }
  }
  return lost;
}

// Captures for `ms`, running `during` half-way; answers the gaps and the balance of time.
async function measure(ms, during = async () => {}) {
  const capture = captureSystemAudio({ mode: 'tap', env: mac.env, fillGaps: true, restart: false });
  const gaps = [];
  capture.on('gap', (gap) => gaps.push(gap));
  let first = null;
  let end = 0;
  let deliveredMs = 0;
  let acted = false;
  let serverLost = 0;
  for await (const frame of capture) {
    first ??= frame.timestampMs;
    deliveredMs += frame.samples.length / 16;
    end = frame.timestampMs + frame.samples.length / 16;
    if (!acted && end - first >= ms / 2) {
      acted = true;
      await during();
    }
    if (end - first >= ms) {
      serverLost = await serverLosses();
      break;
    }
  }
  await capture.outcome;
  return { gaps, excessMs: deliveredMs - (end - first), serverLost };
}

const rows = [];
for (const framesPerCycle of list(options.sizes)) {
  await mac.merge({ io: { framesPerCycle, hostTimeValid: true } });
  rows.push({ name: `${framesPerCycle} frames`, ...(await measure(seconds * 1000)) });
}
await mac.merge({ io: { framesPerCycle: 512, hostTimeValid: false } });
rows.push({ name: '512 frames, no host time', ...(await measure(seconds * 1000)) });
await mac.merge({ io: { framesPerCycle: 512, hostTimeValid: true } });

console.log(`quiet: ${seconds} s each, fillGaps on (goal: no gap, delivered within 20 ms of covered)`);
for (const { name, gaps, excessMs, serverLost } of rows) {
  const note = serverLost > 0 ? ` (the server itself lost ${serverLost} cycles: not counted)` : '';
  console.log(
    `  ${name.padEnd(26)} gaps ${String(gaps.length).padStart(3)}  delivered - covered ${excessMs.toFixed(1).padStart(7)} ms${note}`
  );
}

console.log('drops: drop-io of N cycles at 512 frames (goal: one gap within 2 ms of N cycles)');
for (const hostTimeValid of [true, false]) {
  await mac.merge({ io: { framesPerCycle: 512, hostTimeValid } });
  for (const cycles of list(options.drops)) {
    const { gaps, serverLost } = await measure(4000, () => mac.do('drop-io', { cycles }));
    const wantedMs = (cycles * 512 * 1000) / 48_000;
    const said = gaps.map((gap) => gap.lostMs.toFixed(1)).join(', ');
    const note = serverLost > 0 ? ` (the server itself lost ${serverLost} cycles)` : '';
    const clock = hostTimeValid ? '' : ', no host time';
    console.log(
      `  ${String(cycles).padStart(3)} cycles (${wantedMs.toFixed(1)} ms${clock}): ${gaps.length} gap(s) [${said}] ms${note}`
    );
  }
}
await mac.stop();
