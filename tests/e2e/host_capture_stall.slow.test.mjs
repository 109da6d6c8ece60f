// A consumer that stops reading for longer than the tool's 10 s stall bound: the tool, blocked
// on the full pipe, ends itself with the stall line and 75, and the capture starts it again.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { captureSystemAudio } from '../../host/index.mjs';
import { Simulator } from '../../simulator/node/sim_client.mjs';
import { nextWithin, within } from './support/within.mjs';

let sim;
before(async () => {
  sim = await Simulator.start({ world: { processes: [{ pid: 4242, runningOutput: true, sound: { tone: 440, level: 0.5 } }] } });
});
after(async () => { await sim.stop(); });

test('a pause past the stall bound is a restart, and the frames come again', async () => {
  const capture = captureSystemAudio({ mode: 'tap', env: sim.env, restart: { initialDelayMs: 50 } });
  const restarts = [];
  capture.on('restart', ({ reason }) => restarts.push(reason));
  const frames = capture[Symbol.asyncIterator]();
  await nextWithin(frames, 'a first frame');
  const firstPid = capture.pid;
  // The pipe fills within seconds; the tool's write then blocks, and 10 s later it trips.
  await within((async () => { while (restarts.length === 0) await sleep(200); })(), 'the stall restart', 60_000);
  assert.deepEqual(restarts, [{ tag: 'stalled', message: 'no audio callback for 10 s' }]);
  // What the first run wrote is still there to read, then the second run's frames.
  for (;;) {
    await nextWithin(frames, 'frames of the second run');
    if (capture.pid !== null && capture.pid !== firstPid) break;
  }
  await nextWithin(frames, 'a frame of the second run');
  const outcome = await within(capture.stop(), 'the stop');
  assert.deepEqual([outcome.kind, outcome.status, outcome.restarts], ['ended', 0, 1]);
});
