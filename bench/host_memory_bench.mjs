// Memory the host library holds while its consumer reads nothing: the capture runs for a while
// with a consumer that reads, then the consumer stops reading for --seconds (default 5). The
// figures are the growth of this process's buffer memory and heap over the pause, the frames
// queued, and how much the tool wrote meanwhile. The library reads the tool whatever the consumer
// does, so the bound to compare them with is --max-buffered-ms of audio (16 kHz, 16-bit: 32 KB a
// second, plus each frame's object) and the high-water mark of frames on top.
//
//   node --expose-gc bench/host_memory_bench.mjs [--tool double|real] [--seconds S] [--high-water-mark N] [--max-buffered-ms MS]
//
// double: the test double of the tool writes frames as fast as it can (tests/unit/host/support), far
//         faster than real time: the worst case for the queue's bound;
// real:   tovrin-audio-tap --mode=tap against a simulator of its own, a tone playing (needs the
//         process-tap back-end; TOVRIN_BUILD_DIR or build/).
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { captureSystemAudio } from '../host/index.mjs';
import { Simulator } from '../simulator/node/sim_client.mjs';
import { fakeAudioTap, fakeToolPlan } from '../tests/unit/host/support/fake_tool_plan.mjs';

const { values: options } = parseArgs({
  options: {
    tool: { type: 'string', default: 'double' },
    seconds: { type: 'string', default: '5' },
    'high-water-mark': { type: 'string', default: '16' },
    'max-buffered-ms': { type: 'string', default: '60000' },
  },
});
const pauseMs = Number(options.seconds) * 1000;
const highWaterMark = Number(options['high-water-mark']);
const maxBufferedMs = Number(options['max-buffered-ms']);

let sim = null;
let plan = null;
let captureOptions;
if (options.tool === 'double') {
  plan = fakeToolPlan([{ lines: ['capture: tap'], flood: true, end: 'on-stdin-close' }]);
  captureOptions = { binary: fakeAudioTap, env: plan.env };
} else {
  sim = await Simulator.start({
    world: {
      processes: [{ pid: 4242, bundleId: 'com.example.player', runningOutput: true, sound: { tone: 440, level: 0.5 } }],
    },
  });
  captureOptions = { env: sim.env };
}

global.gc?.();
const atStart = process.memoryUsage();
const capture = captureSystemAudio({ mode: 'tap', highWaterMark, maxBufferedMs, restart: false, ...captureOptions });
let overrunMs = 0;
capture.on('overrun', ({ lostMs }) => {
  overrunMs += lostMs;
});
let written = 0;
capture.on('report', ({ tag, message }) => {
  if (tag === 'written') written = Number(message);
});

// Read for a second, so that everything is warm and flowing, then stop reading.
let frameBytes = 0;
let framesRead = 0;
const onFrame = (frame) => {
  frameBytes = 16 + frame.samples.byteLength;
  framesRead += 1;
};
capture.on('data', onFrame);
await sleep(1000);
capture.pause();
capture.off('data', onFrame);
await sleep(200); // what was in flight when the reading stopped arrives

global.gc?.();
const before = process.memoryUsage();
const writtenBefore = written;
const queuedBefore = capture.readableLength;
await sleep(pauseMs);
global.gc?.();
const afterPause = process.memoryUsage();
const queued = capture.readableLength;
const bufferedMs = capture.bufferedMs;

const outcome = await capture.stop();
await sim?.stop();
plan?.remove();

const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;
console.log(
  `tool: ${options.tool}; ${framesRead} frames of ${frameBytes} bytes read in the first second; then nothing read for ${pauseMs / 1000} s`
);
console.log(
  `  frames in the object stream: ${queuedBefore} as the pause began, ${queued} at its end (high-water mark ${highWaterMark})`
);
console.log(
  `  audio queued at the end of the pause: ${(bufferedMs / 1000).toFixed(1)} s (bound ${maxBufferedMs / 1000} s); dropped as overrun: ${(overrunMs / 1000).toFixed(1)} s`
);
console.log(
  `  buffer memory of this process above its level before the capture: ${kib(before.arrayBuffers - atStart.arrayBuffers)} as the pause began,` +
    ` ${kib(afterPause.arrayBuffers - atStart.arrayBuffers)} at its end`
);
console.log(
  `  growth over the pause: heap ${kib(afterPause.heapUsed - before.heapUsed)}, resident ${kib(afterPause.rss - before.rss)}`
);
if (options.tool === 'double') {
  console.log(
    `  the double wrote ${kib(written)} in all, ${kib(written - writtenBefore)} of it during the pause (reported every 256 KiB)`
  );
}
console.log(
  `  bound: ${kib((maxBufferedMs / 1000) * 32000)} of samples + the high-water mark's ${kib(highWaterMark * frameBytes)}; outcome after stop(): ${outcome.kind}`
);
