// A host that stops the capture tool right after starting it (a user who clicks twice): SIGTERM
// or SIGINT in the tool's first milliseconds, swept over the delays at which the tool sets up its
// signal handling. Every run must end: cleanly with 0 once the tool watches its signals, or
// killed by the signal itself before it does; never a tool that goes on capturing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { startCapture, startSimulator } from './support/capture_support.mjs';

// Delays after the spawn, in milliseconds, and how many times each is tried per signal. The
// tool sets its signals up in its first few milliseconds, where a window of a few microseconds
// would lose a signal: those are swept in steps of 0.2 ms, the rest up to 60 ms more coarsely.
// It is the count of runs that finds such a window, more than the step.
const delays = [
  ...Array.from({ length: 41 }, (_, i) => (i * 2) / 10),
  ...Array.from({ length: 11 }, (_, i) => 10 + i * 5),
];
const rounds = 4;
// A tool that has not ended this long after the signal has lost it: a stop takes at most the
// teardown's 2 s bound, plus what a loaded machine adds.
const endsWithinMs = 10_000;

// Timers have a resolution of a millisecond: below 10 ms the delay is spun out instead.
async function wait(ms) {
  if (ms >= 10) {
    await sleep(ms);
    return;
  }
  const until = process.hrtime.bigint() + BigInt(Math.round(ms * 1e6));
  while (process.hrtime.bigint() < until);
}

describe('a stop signal in the first milliseconds', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`${signal} 0-60 ms after the spawn always ends the tool`, { timeout: 600_000 }, async (t) => {
      const lost = [];
      const seen = { exited: 0, killed: 0 };
      for (let round = 0; round < rounds; round += 1) {
        for (const delay of delays) {
          const run = startCapture(sim);
          await wait(delay);
          run.child.kill(signal);
          const ended = await Promise.race([run.exited, sleep(endsWithinMs).then(() => null)]);
          if (ended === null) {
            lost.push({ delay, stderr: run.stderr });
            run.child.kill('SIGKILL');
            await run.exited;
            continue;
          }
          if (ended.signal === null) {
            // The tool saw the signal: it stopped cleanly, whether or not it was capturing yet.
            assert.equal(ended.code, 0, `${delay} ms: ${run.stderr}`);
            assert.match(run.stderr, /^(capture: tap\n)?$/, `${delay} ms`);
            seen.exited += 1;
          } else {
            // Before the tool's main function set its signals up, the default action ends it.
            assert.equal(ended.signal, signal, `${delay} ms`);
            assert.equal(run.stderr, '', `${delay} ms`);
            seen.killed += 1;
          }
        }
      }
      t.diagnostic(`${seen.exited} stopped cleanly, ${seen.killed} killed before they watched their signals`);
      assert.deepEqual(
        lost,
        [],
        `lost in ${lost.length} of ${rounds * delays.length} runs; ${JSON.stringify(seen)} ended`
      );
    });
  }
});
