// The tap capture's real time bounds: a stalled device or host, and an unanswered prompt.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { goneClient, startCapture, startSimulator } from './support/capture_support.mjs';

describe('bounds of the tap capture', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  const stalled = 'stalled: no audio callback for 10 s\n';
  const stalls = [
    {
      name: 'the device stops calling back',
      act: (s) => s.do('stall-io', {}),
      undo: (s) => s.do('resume-io', {}),
      lines: `capture: tap\n${stalled}`,
      withinMs: 12_000,
    },
    // A host that stops reading: the pipe fills, the frame write blocks the IO queue, so
    // callbacks stop and the teardown cannot drain it: the objects are left to the system.
    {
      name: 'the host stops reading',
      act: (s, run) => run.child.stdout.pause(),
      undo: async () => {},
      // The pipe and the host's buffer take a few seconds to fill before the writes block, and
      // the teardown waits its 2 s for the blocked callback before it gives up.
      lines: `capture: tap\n${stalled}teardown-timeout: callback still running, leaving the tap to the system\n`,
      withinMs: 18_000,
    },
  ];
  for (const row of stalls) {
    test(`${row.name}: stalled after 10 s, 75`, async () => {
      const run = startCapture(sim);
      await run.untilSamples(4000);
      await row.act(sim, run);
      const started = Date.now();
      const { code } = await run.exited;
      const waited = Date.now() - started;
      await row.undo(sim);
      assert.equal(run.stderr, row.lines);
      assert.equal(code, 75);
      // The watchdog ticks once a second from the start, so the trip comes 10-11 s after the
      // stall. Which tick trips is decided to the nanosecond by the watchdog's unit test; this
      // checks the real limit and the real ticking.
      assert.ok(waited > 9_500 && waited < row.withinMs, `${waited} ms`);
      const client = await goneClient(sim, run.child.pid);
      // The host that stopped reading holds the IO queue in a write: teardown may leave the
      // objects to the system, which reclaims them when the tool is gone.
      assert.deepEqual(client.live, []);
    });
  }

  test('an unanswered prompt ends with 77 after 90 s', async () => {
    await sim.merge({ permissions: { systemAudio: { ask: 'never' } } });
    const run = startCapture(sim);
    const started = Date.now();
    const { code } = await run.exited;
    assert.equal(run.stderr, 'permission-denied: no answer to the permission prompt in 90 s\n');
    assert.equal(code, 77);
    assert.ok(Date.now() - started > 89_000);
    const client = await goneClient(sim, run.child.pid);
    assert.deepEqual(client.live, []);
    await sim.merge({ permissions: { systemAudio: 'granted' } });
  });
});
