// The capture's process handling (outcomes by exit status and the errors thrown for them,
// restarts and their budget, stop escalation, abort, a consumer that falls behind) against a test
// double of the tool that ends exactly as asked. The real tool's capture is tested in
// host_capture.test.mjs.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { after, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { captureSystemAudio } from '../../../host/index.mjs';
import { isRunning } from '../../support/waits.mjs';
import { fakeAudioTap, fakeToolPlan } from './support/fake_tool_plan.mjs';

const plans = [];
after(() => {
  for (const plan of plans) plan.remove();
});

function startFake(runs, options = {}) {
  const plan = fakeToolPlan(runs);
  plans.push(plan);
  const capture = captureSystemAudio({ mode: 'tap', binary: fakeAudioTap, env: plan.env, ...options });
  const events = [];
  capture.on('backend', (backend) => events.push(['backend', backend]));
  capture.on('restart', ({ attempt, delayMs, reason, outcome }) =>
    events.push(['restart', attempt, delayMs, reason, outcome.kind])
  );
  return { capture, plan, events };
}

// The stamps of every frame, and what the iteration threw (null when it ended quietly).
async function readAll(capture) {
  const times = [];
  try {
    for await (const frame of capture) times.push(frame.timestampMs);
  } catch (error) {
    return { times, error };
  }
  return { times, error: null };
}

const fast = { initialDelayMs: 10, maxDelayMs: 40 };
const tapLine = 'capture: tap';

describe('outcome by how the tool ends', () => {
  const halfHeader = '4b524d310400000000';
  const rows = [
    { name: 'status 0', run: { frames: 2 }, kind: 'ended', status: 0, frames: 2 },
    {
      name: 'status 1 with its last report line',
      run: { lastLines: ['tap-unavailable: no tap here', 'start-failed: audio-device-start -50'], end: { exit: 1 } },
      kind: 'failed',
      status: 1,
      report: { tag: 'start-failed', message: 'audio-device-start -50' },
      code: 'FAILED',
    },
    {
      name: 'status 2',
      run: { lastLines: ['probe: unsupported'], end: { exit: 2 } },
      kind: 'unsupported',
      status: 2,
      code: 'UNSUPPORTED',
      hint: /too old for tovrin-audio-tap, which needs macOS 14\.4 or later/,
    },
    {
      name: 'status 77, never restarted',
      // Auto mode, in which a refused permission ends the tap as well.
      options: { mode: 'auto' },
      run: { lastLines: ['permission-denied: read tap description 560492391'], end: { exit: 77 } },
      kind: 'permission-denied',
      status: 77,
      report: { tag: 'permission-denied', message: 'read tap description 560492391' },
      code: 'PERMISSION_DENIED',
      hint: /Allow this application to record system audio/,
    },
    {
      name: 'status 77 of a screen-capture stream',
      run: {
        lines: ['capture: sck'],
        lastLines: ['permission-denied: SCStreamErrorDomain -3801: refused'],
        end: { exit: 77 },
      },
      kind: 'permission-denied',
      status: 77,
      code: 'PERMISSION_DENIED',
      hint: /Allow this application to record the screen/,
    },
    {
      name: 'status 75 with restarts off',
      options: { restart: false },
      run: { lastLines: ['stalled: no audio callback for 10 s'], end: { exit: 75 } },
      kind: 'restartable',
      status: 75,
      code: 'RESTART_REQUESTED',
    },
    {
      name: 'a status the host has no meaning for',
      run: { end: { exit: 3 } },
      kind: 'failed',
      status: 3,
      code: 'FAILED',
    },
    {
      name: 'no simulated Mac',
      run: {
        lastLines: ['tovrin-audio-tap: no simulated macOS answers at /tmp/nowhere/sim.sock (ENOENT)'],
        end: { exit: 1 },
      },
      kind: 'failed',
      status: 1,
      code: 'FAILED',
      // The library knows no simulator: the tool's line says what to start (the test kit says more).
      hint: /^tovrin-audio-tap could not go on; its report line says why\.$/,
    },
    {
      name: 'killed by a signal',
      // The back-end's line is progress, not the reason of the end.
      run: { lines: [tapLine], frames: 1, end: { signal: 'SIGKILL' } },
      message: /^tovrin-audio-tap ended killed \(signal SIGKILL\)$/,
      kind: 'killed',
      status: null,
      signal: 'SIGKILL',
      frames: 1,
      code: 'KILLED',
    },
    {
      name: 'a tool that cannot be started',
      options: { binary: '/nonexistent/tovrin-audio-tap' },
      run: {},
      kind: 'failed',
      status: null,
      starts: 0,
      error: /ENOENT/,
      code: 'SPAWN_FAILED',
      hint: /^No tool at \/nonexistent\/tovrin-audio-tap, the path passed as the binary option/,
    },
    {
      name: 'an empty tool path',
      options: { binary: '' },
      run: {},
      kind: 'failed',
      status: null,
      starts: 0,
      error: /cannot be empty/,
      code: 'SPAWN_FAILED',
    },
    {
      name: 'output cut inside a frame',
      run: { frames: 1, bytes: halfHeader },
      kind: 'ended',
      status: 0,
      frames: 1,
      streamError: /stream ended inside the frame at byte 336: 9 of at least 16 bytes/,
    },
    // The double would run until stopped: the library stops it itself.
    {
      name: 'output that breaks the format',
      run: { lines: [tapLine], frames: 2, bytes: '4b524d3203000000', end: 'on-stdin-close' },
      message: /^tovrin-audio-tap ended corrupt-stream \(bad frame magic at byte 672: 4b 52 4d 32\)$/,
      kind: 'corrupt-stream',
      status: 0,
      frames: 2,
      error: /bad frame magic at byte 672: 4b 52 4d 32/,
      code: 'CORRUPT_STREAM',
    },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const { capture, plan, events } = startFake([row.run], { restart: fast, ...row.options });
      const { times: frames, error } = await readAll(capture);
      const outcome = await capture.outcome;
      // A failure is thrown by the iteration once every frame before it was read.
      if (row.code) {
        assert.equal(error?.name, 'ToolError', String(error));
        assert.equal(error.code, row.code);
        assert.equal(error.status, row.status);
        assert.equal(error.outcome, outcome);
        assert.deepEqual(error.report, outcome.report);
        assert.match(error.hint, row.hint ?? /./);
        if (row.message) assert.match(error.message, row.message);
      } else {
        assert.equal(error, null);
      }
      assert.equal(outcome.kind, row.kind);
      assert.equal(outcome.status, row.status);
      assert.equal(outcome.signal, row.signal ?? null);
      if (row.report) assert.deepEqual(outcome.report, row.report);
      assert.equal(outcome.restarts, 0);
      assert.deepEqual(
        events.filter(([event]) => event === 'restart'),
        []
      );
      assert.equal(outcome.stopped, false);
      assert.equal(frames.length, row.frames ?? 0);
      assert.equal(plan.starts().length, row.starts ?? 1);
      if (row.error) assert.match(outcome.error?.message ?? '', row.error);
      else assert.equal(outcome.error, undefined);
      if (row.streamError) assert.match(outcome.streamError?.message ?? '', row.streamError);
      else assert.equal(outcome.streamError, undefined);
    });
  }
});

describe('restarts', () => {
  const changed = 'device-changed: default output device changed';

  test('after status 75 the tool starts again and frames go on', async () => {
    const { capture, plan, events } = startFake(
      [
        { lines: [tapLine], frames: 3, lastLines: [changed], end: { exit: 75 } },
        { lines: [tapLine], frames: 2, startMs: 30 },
      ],
      { restart: fast }
    );
    const { times: frames } = await readAll(capture);
    const outcome = await capture.outcome;
    assert.deepEqual(frames, [0, 10, 20, 30, 40]);
    assert.deepEqual(events, [
      ['backend', 'tap'],
      ['restart', 1, 10, { tag: 'device-changed', message: 'default output device changed' }, 'restartable'],
      ['backend', 'tap'],
    ]);
    assert.deepEqual([outcome.kind, outcome.status, outcome.restarts], ['ended', 0, 1]);
    assert.deepEqual(plan.starts(), [['--mode=tap'], ['--mode=tap']]);
  });

  test('a tool that keeps asking ends as restartable once the budget is spent', async () => {
    // A stall's teardown may still report after the line that tells why the tool ended.
    const stalled = [
      'stalled: no audio callback for 10 s',
      'teardown-timeout: callback still running, leaving the tap to the system',
    ];
    const { capture, plan, events } = startFake([{ lastLines: stalled, end: { exit: 75 } }], {
      restart: { ...fast, maxRestarts: 3 },
    });
    const { error } = await readAll(capture);
    const outcome = await capture.outcome;
    const reason = { tag: 'stalled', message: 'no audio callback for 10 s' };
    assert.equal(error.code, 'RESTARTS_EXHAUSTED');
    assert.deepEqual(
      events.map((e) => e.slice(0, 4)),
      [
        ['restart', 1, 10, reason],
        ['restart', 2, 20, reason],
        ['restart', 3, 40, reason],
      ]
    );
    assert.deepEqual([outcome.kind, outcome.status, outcome.restarts, outcome.stopped], ['restartable', 75, 3, false]);
    assert.deepEqual(outcome.report, reason);
    assert.equal(plan.starts().length, 4);
  });

  test('an abort while waiting to restart ends at once, with no new start', async () => {
    const controller = new AbortController();
    const { capture, plan } = startFake([{ lastLines: [changed], end: { exit: 75 } }], {
      restart: { initialDelayMs: 600_000 },
      signal: controller.signal,
    });
    capture.resume();
    await once(capture, 'restart');
    controller.abort();
    const outcome = await capture.outcome;
    assert.deepEqual([outcome.kind, outcome.status, outcome.restarts, outcome.stopped], ['stopped', 75, 0, true]);
    assert.equal(plan.starts().length, 1);
  });
});

describe('stopping', () => {
  // Each row: how the double ends, and the waits of the stop; a double that ignores a step costs
  // only its short wait. An AbortSignal must stop the tool through the same steps as stop().
  const rows = [
    { name: 'the tool ends when its input closes', end: 'on-stdin-close', stopTimeouts: {}, status: 0, signal: null },
    {
      name: 'a tool deaf to its input gets SIGTERM',
      end: 'on-sigterm',
      stopTimeouts: { afterStdinMs: 200 },
      status: 0,
      signal: null,
    },
    {
      name: 'a tool deaf to both gets SIGKILL',
      end: 'never',
      stopTimeouts: { afterStdinMs: 200, afterTermMs: 200 },
      status: null,
      signal: 'SIGKILL',
    },
  ];
  const ways = [
    { name: 'stop()', stop: (capture) => capture.stop() },
    {
      name: 'an AbortSignal',
      stop: (capture, controller) => {
        controller.abort();
        return capture.outcome;
      },
    },
  ];
  for (const row of rows) {
    for (const way of ways) {
      test(`${row.name} (${way.name})`, async () => {
        const controller = new AbortController();
        const { capture } = startFake([{ lines: [tapLine], frames: 1, end: row.end }], {
          stopTimeouts: row.stopTimeouts,
          signal: controller.signal,
        });
        capture.resume();
        await once(capture, 'backend');
        const { pid } = capture;
        const outcome = await way.stop(capture, controller);
        assert.deepEqual(
          [outcome.kind, outcome.status, outcome.signal, outcome.stopped, outcome.restarts],
          ['stopped', row.status, row.signal, true, 0]
        );
        assert.equal(isRunning(pid), false, `process ${pid} is still there`);
        assert.equal(capture.pid, null);
      });
    }
  }

  test('an AbortSignal aborted before the start starts nothing', async () => {
    const { capture, plan } = startFake([{ end: 'on-stdin-close' }], { signal: AbortSignal.abort() });
    assert.deepEqual(await readAll(capture), { times: [], error: null });
    const outcome = await capture.outcome;
    assert.deepEqual([outcome.kind, outcome.status, outcome.stopped], ['stopped', null, true]);
    assert.deepEqual(plan.starts(), []);
  });

  // Killed from outside: no restart for a signal, whatever the budget; a SIGTERM from outside is
  // the tool's orderly stop.
  const outside = [
    { signal: 'SIGKILL', kind: 'killed', status: null, exitSignal: 'SIGKILL' },
    { signal: 'SIGTERM', kind: 'ended', status: 0, exitSignal: null },
  ];
  for (const row of outside) {
    test(`a tool sent ${row.signal} from outside`, async () => {
      const { capture, plan } = startFake([{ lines: [tapLine], end: 'on-stdin-close' }], { restart: fast });
      capture.resume();
      await once(capture, 'backend');
      process.kill(capture.pid, row.signal);
      const outcome = await capture.outcome;
      assert.deepEqual(
        [outcome.kind, outcome.status, outcome.signal, outcome.stopped, outcome.restarts],
        [row.kind, row.status, row.exitSignal, false, 0]
      );
      assert.equal(plan.starts().length, 1);
    });
  }
});

describe('failures and listeners', () => {
  test('a program that reads only the outcome never dies of an unhandled error', async () => {
    const { capture } = startFake([{ lastLines: ['permission-denied: not granted'], end: { exit: 77 } }]);
    const frames = [];
    capture.on('data', (frame) => frames.push(frame));
    const outcome = await capture.outcome;
    await once(capture, 'end');
    assert.deepEqual([outcome.kind, frames.length], ['permission-denied', 0]);
  });

  test('an error listener gets the failure after the frames before it', async () => {
    const { capture } = startFake([{ frames: 3, lastLines: ['start-failed: gone'], end: { exit: 1 } }]);
    const frames = [];
    capture.on('data', (frame) => frames.push(frame.timestampMs));
    const [error] = await once(capture, 'error');
    assert.deepEqual([error.code, error.line, frames], ['FAILED', 'start-failed: gone', [0, 10, 20]]);
  });

  test('leaving the loop early is a stop, not an error', async () => {
    const { capture } = startFake([{ lines: [tapLine], frames: 5, end: 'on-stdin-close' }]);
    for await (const frame of capture) {
      assert.equal(frame.timestampMs, 0);
      break;
    }
    const outcome = await capture.outcome;
    assert.deepEqual([outcome.kind, outcome.stopped], ['stopped', true]);
  });
});
