// What the capture says about holes in the audio, against the test double of the tool (whose
// frames are 10 ms of counting samples, stamped like a host clock): a hole at the source, the
// time between two runs, audio dropped for a consumer that fell too far behind, long digital
// silence, and how soon a run is started again after a healthy run or a quick failure.
import assert from 'node:assert/strict';
import { after, afterEach, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { captureSystemAudio } from '../../../host/index.mjs';
import { fakeAudioTap, fakeToolPlan } from './support/fake_tool_plan.mjs';
import { within } from './support/within.mjs';

const plans = [];
after(() => {
  for (const plan of plans) plan.remove();
});
// Every capture a test started is stopped after it, whatever its assertions did, so that a
// failed test never leaves a double running that keeps the file from ending.
const captures = [];
afterEach(async () => {
  await Promise.all(captures.splice(0).map((stream) => stream.stop()));
});
function startCapture(runs, options) {
  const plan = fakeToolPlan(runs);
  plans.push(plan);
  const stream = captureSystemAudio({ mode: 'tap', binary: fakeAudioTap, env: plan.env, ...options });
  captures.push(stream);
  return stream;
}

const changed = 'device-changed: default output device changed';
const fast = { initialDelayMs: 10, maxDelayMs: 40 };

// Runs the capture to its end and records, in order, each frame (stamp and sample count) and
// each event of continuity.
async function capture(runs, options = {}) {
  const stream = startCapture(runs, { restart: fast, ...options });
  const log = [];
  for (const event of ['gap', 'overrun', 'silence', 'sound', 'restart']) {
    stream.on(event, (value) => log.push([event, event === 'restart' ? value.delayMs : value]));
  }
  const frames = [];
  for await (const frame of stream) {
    frames.push(frame);
    log.push(['frame', frame.timestampMs, frame.samples.length]);
  }
  return { frames, log, outcome: await stream.outcome };
}

const samplesOf = (frames) => frames.reduce((sum, frame) => sum + frame.samples.length, 0);
const eventsOf = (log, ...names) => log.filter(([name]) => names.includes(name));

describe('gaps', () => {
  const rows = [
    {
      name: 'three cycles lost at the source',
      runs: [{ frames: 100, holes: [[50, 3]] }],
      gaps: [{ atMs: 500, lostMs: 30, cause: 'device' }],
      spanMs: 1030,
    },
    {
      name: 'two holes in one run',
      runs: [
        {
          frames: 100,
          holes: [
            [10, 1],
            [90, 20],
          ],
        },
      ],
      gaps: [
        { atMs: 100, lostMs: 10, cause: 'device' },
        { atMs: 910, lostMs: 200, cause: 'device' },
      ],
      spanMs: 1210,
    },
    {
      name: 'the time between two runs',
      runs: [
        { frames: 20, lastLines: [changed], end: { exit: 75 } },
        { frames: 20, startMs: 275 },
      ],
      gaps: [{ atMs: 200, lostMs: 75, cause: 'restart' }],
      spanMs: 475,
    },
    {
      name: 'a restart whose stamps go on without a hole',
      runs: [
        { frames: 20, lastLines: [changed], end: { exit: 75 } },
        { frames: 20, startMs: 200 },
      ],
      gaps: [],
      spanMs: 400,
    },
    {
      name: 'a frame shorter than its stamps by less than the tolerance',
      runs: [{ frames: 50, samplesPerFrame: 100 }],
      // 100 samples are 6.25 ms: stamps 6.25 ms apart, no hole.
      gaps: [],
      spanMs: 312.5,
    },
  ];
  for (const row of rows) {
    test(`${row.name}: each hole is said once, at its place among the frames`, async () => {
      const { frames, log } = await capture(row.runs);
      assert.deepEqual(
        eventsOf(log, 'gap').map(([, gap]) => gap),
        row.gaps
      );
      // The first frame after each hole carries it.
      assert.deepEqual(
        frames.filter((frame) => frame.gap).map((frame) => [frame.timestampMs, frame.gap]),
        row.gaps.map((gap) => [gap.atMs + gap.lostMs, gap])
      );
      assert.equal(samplesOf(frames) / 16, row.spanMs - row.gaps.reduce((sum, gap) => sum + gap.lostMs, 0));
    });

    test(`${row.name}: fillGaps keeps the samples equal to the time the stamps span`, async () => {
      const { frames, log } = await capture(row.runs, { fillGaps: true });
      assert.equal(eventsOf(log, 'gap').length, row.gaps.length);
      assert.equal(samplesOf(frames) / 16, row.spanMs);
      // Here the first frame of silence carries the hole.
      assert.deepEqual(
        frames.filter((frame) => frame.gap).map((frame) => [frame.timestampMs, frame.gap]),
        row.gaps.map((gap) => [gap.atMs, gap])
      );
      // The filled silence is stamped where the hole was, so stamps and samples agree throughout.
      let expectedMs = 0;
      for (const frame of frames) {
        assert.equal(frame.timestampMs, expectedMs);
        expectedMs += frame.samples.length / 16;
      }
    });
  }
});

describe('a consumer that falls behind', () => {
  test('the tool is never held back; past maxBufferedMs the oldest audio is dropped and said once', async () => {
    const stream = startCapture([{ frames: 1000, end: { exit: 0 } }], { highWaterMarkMs: 40, maxBufferedMs: 2000 });
    const overruns = [];
    const gaps = [];
    stream.on('overrun', (overrun) => overruns.push(overrun));
    stream.on('gap', (gap) => gaps.push(gap));
    const frames = stream[Symbol.asyncIterator]();
    assert.equal((await frames.next()).value.timestampMs, 0);
    // The double writes its 10 s and ends while the consumer reads nothing: the library has
    // taken everything from the pipe, and holds no more than the bound, its stream's buffer
    // included.
    assert.equal((await within(stream.outcome, 'the tool ended')).kind, 'ended');
    assert.ok(stream.bufferedMs <= 2000, `${stream.bufferedMs} ms held`);
    assert.deepEqual(overruns, [], 'said only once the consumer catches up');

    let delivered = 10;
    for (let next = await frames.next(); !next.done; next = await frames.next()) {
      delivered += next.value.samples.length / 16;
    }
    // One episode, said once with its total; what the consumer got and what was dropped make up
    // the whole. Its holes (one, or two when the stream's buffer took the frame after the first
    // while drops went on) say as much, the first after the frames the stream's buffer held (up
    // to 40 ms, less the frame it was handing out).
    assert.equal(overruns.length, 1);
    assert.equal(delivered + overruns[0].lostMs, 10_000);
    assert.ok(gaps.length >= 1 && gaps.length <= 2, JSON.stringify(gaps));
    assert.ok(gaps[0].atMs === 40 || gaps[0].atMs === 50, `hole at ${gaps[0].atMs}`);
    assert.ok(
      gaps.every((gap) => gap.cause === 'overrun'),
      JSON.stringify(gaps)
    );
    assert.equal(
      gaps.reduce((sum, gap) => sum + gap.lostMs, 0),
      overruns[0].lostMs
    );
  });
});

describe("the stream's own buffer", () => {
  // Each row: the back-end's frame length; the stream holds the same time of audio ahead of a
  // consumer that reads nothing, whatever the length.
  for (const samplesPerFrame of [160, 1024]) {
    test(`holds highWaterMarkMs of audio, not a count of frames: frames of ${samplesPerFrame / 16} ms`, async () => {
      const stream = startCapture([{ frames: 100, samplesPerFrame, end: 'on-stdin-close' }], { highWaterMarkMs: 200 });
      await within(
        (async () => {
          while (stream.bufferedMs < 100 * (samplesPerFrame / 16)) await sleep(10);
        })(),
        'every frame read from the pipe'
      );
      const heldMs = stream.readableLength * (samplesPerFrame / 16);
      assert.ok(heldMs >= 200 && heldMs < 200 + samplesPerFrame / 16, `${heldMs} ms in the stream's buffer`);
    });
  }

  test('frames longer than highWaterMarkMs all come to a consumer that starts late, and the stream ends', async () => {
    const stream = startCapture([{ frames: 5, samplesPerFrame: 16_000 }], { highWaterMarkMs: 200 });
    assert.equal((await within(stream.outcome, 'the tool ended')).kind, 'ended');
    const frames = await within(stream.toArray(), 'every frame, then the end');
    assert.equal(frames.length, 5);
  });
});

describe('restarts', () => {
  // Each row: the runs, and the delay of each restart. A run that delivered a second of audio or
  // more is healthy and starts again at once without spending the budget; quick failures back
  // off and spend it.
  const healthy = { frames: 150, lastLines: [changed], end: { exit: 75 } };
  const quick = { frames: 5, lastLines: [changed], end: { exit: 75 } };
  const rows = [
    { name: 'after a healthy run, at once', runs: [healthy, { frames: 1 }], delays: [0], kind: 'ended' },
    { name: 'after a quick failure, with the backoff', runs: [quick, { frames: 1 }], delays: [10], kind: 'ended' },
    {
      name: 'healthy runs never spend the budget',
      runs: [healthy, healthy, healthy, healthy, { frames: 1 }],
      options: { maxRestarts: 1 },
      delays: [0, 0, 0, 0],
      kind: 'ended',
    },
    {
      name: 'quick failures double the delay, then end',
      runs: [quick],
      options: { maxRestarts: 3 },
      delays: [10, 20, 40],
      kind: 'restartable',
    },
    {
      name: 'a healthy run between quick failures',
      runs: [quick, healthy, quick, { frames: 1 }],
      delays: [10, 0, 20],
      kind: 'ended',
    },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const run = startCapture(row.runs, { restart: { ...fast, ...row.options } });
      const delays = [];
      run.on('restart', ({ delayMs }) => delays.push(delayMs));
      run.resume();
      const outcome = await run.outcome;
      assert.deepEqual(delays, row.delays);
      assert.equal(outcome.kind, row.kind);
    });
  }
});

describe('silence', () => {
  test('zeros for silenceMs are said once, and the sound when it returns', async () => {
    const { log } = await capture([{ frames: 60, zeros: [10, 40] }], { silenceMs: 200 });
    assert.deepEqual(eventsOf(log, 'silence', 'sound'), [
      ['silence', { sinceMs: 100 }],
      ['sound', { atMs: 500 }],
    ]);
  });

  test('zeros shorter than silenceMs are not silence', async () => {
    const { log } = await capture([{ frames: 60, zeros: [10, 19] }], { silenceMs: 200 });
    assert.deepEqual(eventsOf(log, 'silence', 'sound'), []);
  });
});
