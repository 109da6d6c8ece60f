// The capture's queue between the tool's pipe and the consumer: holes measured against the
// previous frame's end (on the stamps' clock, or on this process's clock across a change of
// back-end), drops past the bound merged into one hole, filled silence, and silence said.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { AudioQueue, gapToleranceMs } from '../../../host/lib/audio_queue.mjs';

// A frame of `ms` milliseconds (16 samples each) stamped `at`, every sample `value`.
const frame = (at, ms = 10, value = 1) => ({ timestampMs: at, samples: new Int16Array(ms * 16).fill(value) });

// Everything the queue hands out, as [kind, stamp or value, samples].
function takeAll(queue) {
  const out = [];
  for (let next = queue.take(); next !== null; next = queue.take()) {
    out.push(next.event ? [next.event, next.value] : ['frame', next.item.timestampMs, next.item.samples.length]);
  }
  return out;
}
const gapsOf = (out) => out.filter(([kind]) => kind === 'gap').map(([, gap]) => gap);

describe('holes', () => {
  // Each row: runs of [clock, [[stamp, arrival], ...]]; the gaps said.
  const rows = [
    {
      name: 'frames end to end: no hole',
      runs: [
        [
          'tap',
          [
            [0, 100],
            [10, 110],
            [20, 120],
          ],
        ],
      ],
      gaps: [],
    },
    {
      name: 'a hole within the tolerance is jitter',
      runs: [
        [
          'tap',
          [
            [0, 100],
            [10 + gapToleranceMs, 110],
          ],
        ],
      ],
      gaps: [],
    },
    {
      name: 'a hole past the tolerance',
      runs: [
        [
          'tap',
          [
            [0, 100],
            [10 + gapToleranceMs + 0.5, 110],
          ],
        ],
      ],
      gaps: [{ atMs: 10, lostMs: gapToleranceMs + 0.5, cause: 'device' }],
    },
    {
      name: 'overlapping stamps are no hole',
      runs: [
        [
          'tap',
          [
            [0, 100],
            [5, 110],
          ],
        ],
      ],
      gaps: [],
    },
    {
      name: 'a restart on the same clock is measured on the stamps',
      runs: [
        [
          'tap',
          [
            [0, 100],
            [10, 110],
          ],
        ],
        ['tap', [[120, 5000]]],
      ],
      gaps: [{ atMs: 20, lostMs: 100, cause: 'restart' }],
    },
    // The first run's stamps lag their arrival by 90 ms at best, so it ended at 120 on this
    // process's clock; the second run's first frame, on another clock, started at 220 by the same
    // measure.
    {
      name: "a change of back-end is measured on this process's clock",
      runs: [
        [
          'tap',
          [
            [0, 100],
            [10, 110],
            [20, 130],
          ],
        ],
        [
          'sck',
          [
            [1_000_000, 230],
            [1_000_010, 260],
          ],
        ],
      ],
      gaps: [{ atMs: 30, lostMs: 100, cause: 'restart' }],
    },
    {
      name: "a run of unknown clock is measured on this process's clock",
      runs: [
        ['tap', [[0, 100]]],
        [null, [[50, 500]]],
      ],
      gaps: [{ atMs: 10, lostMs: 390, cause: 'restart' }],
    },
  ];
  for (const row of rows) {
    test(row.name, () => {
      const queue = new AudioQueue();
      const out = [];
      for (const [clock, frames] of row.runs) {
        queue.runStarted(clock);
        for (const [at, arrival] of frames) {
          queue.add([frame(at)], arrival);
          out.push(...takeAll(queue));
        }
      }
      assert.deepEqual(gapsOf(out), row.gaps);
    });
  }

  test('a back-end said after the first frame of a run does not change how that run was measured', () => {
    const queue = new AudioQueue();
    queue.runStarted('tap');
    queue.add([frame(0)], 100);
    queue.runStarted(null);
    queue.add([frame(500)], 1000); // on the stamps 490 ms; on this process's clock 890 ms
    queue.setClock('tap');
    assert.deepEqual(gapsOf(takeAll(queue)), [{ atMs: 10, lostMs: 890, cause: 'restart' }]);
  });
});

describe('the bound', () => {
  test('past maxBufferedMs the oldest frames go, as one overrun hole before the first kept', () => {
    const queue = new AudioQueue({ maxBufferedMs: 30 });
    const events = queue.add(
      [0, 10, 20, 30, 40].map((at) => frame(at)),
      0
    );
    assert.deepEqual(events, []);
    assert.equal(queue.bufferedMs, 30);
    // The episode is said once the consumer is back within half the bound.
    assert.deepEqual(takeAll(queue), [
      ['gap', { atMs: 0, lostMs: 20, cause: 'overrun' }],
      ['frame', 20, 160],
      ['frame', 30, 160],
      ['overrun', { atMs: 0, lostMs: 20 }],
      ['frame', 40, 160],
    ]);
  });

  test('a hole among the dropped frames becomes part of the overrun hole, not of its audio lost', () => {
    const queue = new AudioQueue({ maxBufferedMs: 20 });
    // A device hole of 30 ms before 50; each read drops one frame.
    assert.deepEqual(queue.add([frame(0), frame(10), frame(50)], 0), []);
    assert.deepEqual(queue.add([frame(60)], 0), []);
    assert.deepEqual(takeAll(queue), [
      ['gap', { atMs: 0, lostMs: 50, cause: 'overrun' }],
      ['frame', 50, 160],
      ['overrun', { atMs: 0, lostMs: 20 }],
      ['frame', 60, 160],
    ]);
  });

  test('drops in many reads are one episode, said once with their total', () => {
    const queue = new AudioQueue({ maxBufferedMs: 10 });
    for (let at = 0; at < 100; at += 10) queue.add([frame(at)], at);
    assert.deepEqual(takeAll(queue), [
      ['gap', { atMs: 0, lostMs: 90, cause: 'overrun' }],
      ['frame', 90, 160],
      ['overrun', { atMs: 0, lostMs: 90 }],
    ]);
  });

  test('a consumer that catches up ends the episode; the next drops are another', () => {
    const queue = new AudioQueue({ maxBufferedMs: 20 });
    const out = [];
    for (let at = 0; at < 50; at += 10) queue.add([frame(at)], at);
    out.push(...takeAll(queue));
    for (let at = 50; at < 90; at += 10) queue.add([frame(at)], at);
    out.push(...takeAll(queue));
    assert.deepEqual(
      out.filter(([kind]) => kind === 'overrun'),
      [
        ['overrun', { atMs: 0, lostMs: 30 }],
        ['overrun', { atMs: 50, lostMs: 20 }],
      ]
    );
  });

  test('audio the object stream holds counts to the bound', () => {
    const queue = new AudioQueue({ maxBufferedMs: 30, aheadMs: () => 20 });
    queue.add([frame(0), frame(10)], 0);
    assert.equal(queue.bufferedMs, 10);
    assert.deepEqual(gapsOf(takeAll(queue)), [{ atMs: 0, lostMs: 10, cause: 'overrun' }]);
  });

  test('the newest frame always stays, however long', () => {
    const queue = new AudioQueue({ maxBufferedMs: 10 });
    assert.deepEqual(queue.add([frame(0, 50)], 0), []);
    assert.deepEqual(takeAll(queue), [['frame', 0, 800]]);
  });
});

describe('jitter against lost audio', () => {
  // Frames of 512 samples at 48 kHz become 170.67 samples, cut unevenly into 10.67 ms frames.
  const cycleMs = 512 / 48;
  const frameOf = (at, ms) => ({ timestampMs: at, samples: new Int16Array(Math.round(ms * 16)).fill(1) });
  // Each row: the stamp of frame i minus where it would start exactly, for 600 frames; the
  // cycles lost (frame index and count), and the gaps said as [index, lostMs] within 2 ms.
  const rows = [
    { name: 'stamps that swing by ±2 ms in turn', offset: (i) => [0, -2.04, 2.13, 0.09][i % 4], gaps: [] },
    {
      name: 'one frame late by almost the tolerance, the next on time',
      offset: (i) => (i === 300 ? 3.9 : 0),
      gaps: [],
    },
    {
      name: 'a frame late by 3 ms, then overlapping ones, then ten cycles lost',
      offset: (i) => (i === 100 ? 3 : i > 100 && i < 110 ? -1 : 0),
      lost: [400, 10],
      gaps: [[400, 10 * cycleMs]],
    },
    {
      name: 'stamps that run 0.1 % slow build no credit that hides a loss',
      offset: (i) => -0.001 * cycleMs * i,
      lost: [500, 1],
      gaps: [[500, cycleMs]],
    },
  ];
  for (const row of rows) {
    test(`${row.name}: no gap but the loss, and filled audio within the stamps' span`, () => {
      const queue = new AudioQueue({ fillGaps: true });
      const frames = [];
      let lostCycles = 0;
      for (let i = 0; i < 600; i++) {
        if (row.lost && i === row.lost[0]) lostCycles = row.lost[1];
        frames.push(frameOf((i + lostCycles) * cycleMs + row.offset(i), cycleMs));
      }
      queue.add(frames, 0);
      const out = takeAll(queue);
      const gaps = gapsOf(out);
      assert.equal(gaps.length, row.gaps.length, JSON.stringify(gaps));
      row.gaps.forEach(([index, lostMs], n) => {
        assert.ok(Math.abs(gaps[n].lostMs - lostMs) <= 2, `${gaps[n].lostMs} ms for ${lostMs}`);
        assert.ok(Math.abs(gaps[n].atMs - frames[index - 1].timestampMs - cycleMs) <= 2, `at ${gaps[n].atMs}`);
      });
      const deliveredMs = out.filter(([kind]) => kind === 'frame').reduce((sum, [, , n]) => sum + n / 16, 0);
      const coveredMs = frames.at(-1).timestampMs + cycleMs - frames[0].timestampMs;
      assert.ok(Math.abs(deliveredMs - coveredMs) <= 20, `${deliveredMs} ms delivered for ${coveredMs} ms`);
    });
  }
});

describe('filling', () => {
  test("silence of the hole's length, stamped where it was, in frames of at most a second", () => {
    const queue = new AudioQueue({ fillGaps: true });
    queue.add([frame(0), frame(2510)], 0);
    assert.deepEqual(takeAll(queue), [
      ['frame', 0, 160],
      ['gap', { atMs: 10, lostMs: 2500, cause: 'device' }],
      ['frame', 10, 16000],
      ['frame', 1010, 16000],
      ['frame', 2010, 8000],
      ['frame', 2510, 160],
    ]);
  });
});

describe('silence', () => {
  test('said once after silenceMs of zeros, and sound when a sample returns; holes do not count', () => {
    const queue = new AudioQueue({ silenceMs: 30 });
    const said = [];
    for (const [at, value] of [
      [0, 1],
      [10, 0],
      [20, 0],
      [500, 0],
      [510, 0],
      [520, 0],
      [530, 3],
      [540, 0],
    ]) {
      said.push(...queue.add([frame(at, 10, value)], at).map(({ event, value: v }) => [event, v]));
    }
    assert.deepEqual(said, [
      ['silence', { sinceMs: 10 }],
      ['sound', { atMs: 530 }],
    ]);
  });
});
