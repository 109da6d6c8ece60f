// Continuity of a capture through the host library, with the real tovrin-audio-tap against a
// simulated Mac of its own (a tone playing):
//
//   pause:   a consumer that stops reading for S seconds, then reads again. Audio lost is the
//            time the stamps span minus the samples delivered, split by cause (gaps said at the
//            source, overrun, restart). Goal: 0 ms lost by the library (cycles the simulated
//            audio server itself skips on a loaded machine are said as device gaps).
//   changes: N changes of the default output device, one every M ms. Each is a restart; the
//            figure is the audio lost per restart (its 'restart' gap), median and range, against
//            the reference of the same run: a cold start's time from captureSystemAudio() to the
//            first frame, median of 5. Goal: median <= 150 ms, and the capture still running.
//
//   node bench/host_continuity.mjs [--pauses 5,30] [--changes 20] [--every-ms 2000]
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { captureSystemAudio } from '../host/index.mjs';
import { startSimulatedMac } from '../host/testing.mjs';

const { values: options } = parseArgs({
  options: {
    pauses: { type: 'string', default: '5,30' },
    changes: { type: 'string', default: '20' },
    'every-ms': { type: 'string', default: '2000' },
  },
});
const pausesS = options.pauses.split(',').filter(Boolean).map(Number);
const changes = Number(options.changes);
const everyMs = Number(options['every-ms']);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${value.toFixed(1)} ms`;

const mac = await startSimulatedMac({ world: { osVersion: '15.1.0' } });
await mac.playTone({ hz: 440, level: 0.5 });

// Reference: a cold start, from the call to the first frame.
async function coldStartMs() {
  const startedAt = performance.now();
  const capture = captureSystemAudio({ mode: 'tap', env: mac.env });
  for await (const frame of capture) {
    if (frame) break;
  }
  const elapsed = performance.now() - startedAt;
  await capture.outcome;
  return elapsed;
}
const coldStarts = [];
for (let i = 0; i < 5; i += 1) coldStarts.push(await coldStartMs());
const reference = median(coldStarts);
console.log(`reference: cold start to the first frame, median of 5: ${ms(reference)}`);

// Reads frames from the capture; the span of their stamps, the samples, and what was said.
function watch(capture) {
  const state = {
    first: null,
    end: null,
    samples: 0,
    gaps: { device: 0, overrun: 0, restart: 0 },
    restartGaps: [],
    overrunMs: 0,
    restarts: 0,
  };
  capture.on('gap', ({ lostMs, cause }) => {
    state.gaps[cause] += lostMs;
    if (cause === 'restart') state.restartGaps.push(lostMs);
  });
  capture.on('overrun', ({ lostMs }) => {
    state.overrunMs += lostMs;
  });
  capture.on('restart', () => {
    state.restarts += 1;
  });
  state.take = (frame) => {
    state.first ??= frame.timestampMs;
    state.end = frame.timestampMs + frame.samples.length / 16;
    state.samples += frame.samples.length;
  };
  return state;
}

for (const pauseS of pausesS) {
  const capture = captureSystemAudio({ mode: 'tap', env: mac.env });
  const state = watch(capture);
  const frames = capture[Symbol.asyncIterator]();
  const readFor = async (durationMs) => {
    const until = performance.now() + durationMs;
    while (performance.now() < until) state.take((await frames.next()).value);
  };
  await readFor(2000);
  await sleep(pauseS * 1000);
  const heldMs = capture.bufferedMs;
  // Reads until the consumer has caught up, then 2 s more.
  while (capture.bufferedMs > 200) state.take((await frames.next()).value);
  await readFor(2000);
  const outcome = await capture.stop();
  for (;;) {
    const { value, done } = await frames.next();
    if (done) break;
    state.take(value);
  }
  const spanMs = state.end - state.first;
  const lostMs = spanMs - state.samples / 16;
  const libraryMs = Math.max(0, lostMs - state.gaps.device);
  console.log(
    `pause ${pauseS} s: ${ms(heldMs)} held at the end of the pause; over ${ms(spanMs)} of stamps ${ms(lostMs)} lost ` +
      `(${(lostMs / (pauseS * 1000)).toFixed(4)} of the pause): ${ms(state.gaps.device)} in device gaps at the source, ` +
      `${ms(state.overrunMs)} overrun, ${ms(state.gaps.restart)} in restarts (${state.restarts}), ${ms(libraryMs)} not said as a gap (the converter's start holds back 1 to 2 ms); ` +
      `outcome ${outcome.kind}`
  );
}

if (changes > 0) {
  const capture = captureSystemAudio({ mode: 'tap', env: mac.env });
  const state = watch(capture);
  let ended = null;
  capture.outcome.then((outcome) => {
    ended = outcome;
  });
  capture.on('data', (frame) => state.take(frame));
  await sleep(everyMs);
  for (let i = 0; i < changes && ended === null; i += 1) {
    await mac.switchOutputDevice({ name: `Device ${i + 1}` });
    await sleep(everyMs);
  }
  const samplesBefore = state.samples;
  await sleep(1000);
  const running = ended === null && capture.pid !== null && state.samples > samplesBefore;
  const gaps = state.restartGaps;
  const restartMedian = median(gaps);
  console.log(
    `${changes} device changes ${everyMs} ms apart: ${state.restarts} restarts, ${gaps.length} restart gaps, ` +
      `median ${ms(restartMedian)} (${(restartMedian / reference).toFixed(2)} of a cold start), ` +
      `range ${ms(Math.min(...gaps))} to ${ms(Math.max(...gaps))}; device gaps ${ms(state.gaps.device)}; ` +
      `${running ? 'still capturing at the end' : `ENDED: ${ended?.kind ?? 'no frames in the last second'}`}`
  );
  await capture.stop();
}
await mac.stop();
