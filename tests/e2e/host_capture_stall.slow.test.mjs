// An audio server that stops calling the IO for longer than the tool's 10 s stall bound: the
// tool ends itself with the stall line and 75, and the capture, whose run was healthy until
// then, starts it again at once. (A consumer that stops reading no longer stalls the tool: the
// library reads its output whatever the consumer does.)
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { captureSystemAudio } from '../../host/index.mjs';
import { startSimulatedMac } from '../../host/testing.mjs';
import { nextWithin, onceWithin } from '../unit/host/support/within.mjs';

let mac;
before(async () => {
  mac = await startSimulatedMac({
    world: { processes: [{ pid: 4242, runningOutput: true, sound: { tone: 440, level: 0.5 } }] },
  });
});
after(async () => {
  await mac.stop();
});

test('a stall past the bound is a restart at once, and the frames come again', async () => {
  const capture = captureSystemAudio({ mode: 'tap', env: mac.env });
  const frames = capture[Symbol.asyncIterator]();
  let samples = 0;
  while (samples < 24_000) samples += (await nextWithin(frames, 'audio before the stall')).samples.length;
  const firstPid = capture.pid;
  const restart = onceWithin(capture, 'restart', 60_000);
  await mac.stallIo();
  // Frames written before the stall stay readable meanwhile.
  const reading = (async () => {
    for (;;) if ((await frames.next()).done) return;
  })();
  const [{ reason, delayMs }] = await restart;
  assert.deepEqual(reason, { tag: 'stalled', message: 'no audio callback for 10 s' });
  assert.equal(delayMs, 0);
  const gap = onceWithin(capture, 'gap', 30_000);
  await mac.resumeIo();
  const [{ cause, lostMs }] = await gap;
  assert.equal(cause, 'restart');
  assert.ok(lostMs >= 10_000, `${lostMs} ms`);
  assert.notEqual(capture.pid, firstPid);
  const outcome = await capture.stop();
  await reading;
  assert.deepEqual([outcome.kind, outcome.restarts], ['stopped', 1]);
});
