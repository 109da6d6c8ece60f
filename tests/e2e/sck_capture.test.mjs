// tovrin-audio-tap recording through a simulated screen-capture stream, run as the host runs it:
// what it captures and leaves out, the frames, every failure of the start and of a running
// stream with its exact line and status, the automatic mode's choice and fallback, the stops
// (confirmed, unconfirmed, ending with an error), and no stream of a run alive afterwards.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  assertLeftNothing,
  FOUR_CC,
  SECOND,
  sources,
  startCapture,
  startSimulator,
  toneLevelDb,
  world,
} from './support/capture_support.mjs';

const SCK = ['--mode=sck'];
const domain = 'com.apple.ScreenCaptureKit.SCStreamErrorDomain';
// The tool never destroys its stream: the process ends and the system reclaims it.
const leftNothing = (sim, run) => assertLeftNothing(sim, run.child.pid, { tornDown: false });
// Null removes a key: the world falls back to its default for it.
const clean = { faults: null, permissions: null, displays: null, osVersion: '15.1.0' };

describe('a stream capture', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  test('records what plays at 16 kHz, minus the product and its helpers, and ends at once on SIGTERM', async () => {
    const run = startCapture(sim, SCK);
    await run.untilSamples(3 * SECOND);
    assert.equal(run.stderr, 'capture: sck\n');
    const started = Date.now();
    run.child.kill('SIGTERM');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    assert.ok(Date.now() - started < 900, 'a confirmed stop does not wait for the grace timer');

    const frames = run.frames();
    // One frame per 1024-frame buffer of the stream, stamped on the host clock, in order.
    for (const frame of frames) assert.equal(frame.samples.length, 1024);
    for (let i = 1; i < frames.length; i++) {
      const step = frames[i].timestampMs - frames[i - 1].timestampMs;
      assert.ok(Math.abs(step - 64) < 0.01, `frame ${i} comes ${step} ms after the one before`);
    }
    const steady = run.samples().subarray(SECOND / 2);
    const heard = Object.fromEntries(sources.map((s) => [s.sound.tone, toneLevelDb(steady, s.sound.tone)]));
    const included = Math.min(...sources.filter((s) => s.expect === 'captured').map((s) => heard[s.sound.tone]));
    assert.ok(included > -20, `included tones at ${JSON.stringify(heard)}`);
    for (const source of sources.filter((s) => s.expect === 'left out')) {
      assert.ok(heard[source.sound.tone] < included - 60, `${source.bundleId}: ${JSON.stringify(heard)}`);
    }
    await leftNothing(sim, run);
  });

  test('without a parent among the applications nothing is left out but the tool itself', async () => {
    await sim.merge({ applications: sources.map(({ pid, bundleId }) => ({ pid, bundleId, name: bundleId })) });
    try {
      const run = startCapture(sim, SCK);
      await run.untilSamples(2 * SECOND);
      run.closeStdin();
      assert.equal((await run.exited).code, 0);
      const steady = run.samples().subarray(SECOND / 2);
      for (const source of sources) {
        assert.ok(toneLevelDb(steady, source.sound.tone) > -20, `${source.bundleId} is heard`);
      }
      await leftNothing(sim, run);
    } finally {
      await sim.merge({ applications: world().applications });
    }
  });

  const stops = [
    ['SIGINT', (run) => run.child.kill('SIGINT')],
    ['closed standard input', (run) => run.closeStdin()],
    ['closed standard output', (run) => run.child.stdout.destroy()],
  ];
  for (const [name, stop] of stops) {
    test(`ends with 0 on ${name}`, { timeout: 30_000 }, async () => {
      const run = startCapture(sim, SCK);
      await run.untilSamples(SECOND / 4);
      stop(run);
      assert.equal((await run.exited).code, 0);
      assert.equal(run.stderr, 'capture: sck\n');
      await leftNothing(sim, run);
    });
  }

  test('a stop the system never confirms ends with 0 after the grace second', { timeout: 30_000 }, async () => {
    await sim.merge({ faults: { withholdStopConfirmation: true } });
    try {
      const run = startCapture(sim, SCK);
      await run.untilSamples(SECOND / 4);
      const started = Date.now();
      run.child.kill('SIGTERM');
      assert.equal((await run.exited).code, 0);
      const waited = Date.now() - started;
      // The grace is one second: an end before it did not wait, and one well after it (a grace
      // of 2 or 3 s) is not a loaded machine's delay.
      assert.ok(waited >= 950 && waited < 1500, `ended ${waited} ms after SIGTERM`);
      assert.equal(run.stderr, 'capture: sck\n');
      await leftNothing(sim, run);
    } finally {
      await sim.merge({ faults: null });
    }
  });

  test(
    'a stream that stops with an error while the tool stops ends with 0 and no line',
    { timeout: 30_000 },
    async () => {
      await sim.merge({ faults: { withholdStopConfirmation: true } });
      try {
        const run = startCapture(sim, SCK);
        await run.untilSamples(SECOND / 4);
        const started = Date.now();
        run.child.kill('SIGTERM');
        // Once the tool has asked for the stop, the system ends the stream with an error.
        const deadline = Date.now() + 5000;
        while (!(await stopCalled(sim, run)) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
        await sim.do('stop-stream', { code: -3805 });
        assert.equal((await run.exited).code, 0);
        assert.ok(Date.now() - started < 950, 'the error, not the grace timer, ended the run');
        assert.equal(run.stderr, 'capture: sck\n');
        await leftNothing(sim, run);
      } finally {
        await sim.merge({ faults: null });
      }
    }
  );
});

async function stopCalled(sim, run) {
  const [client] = await sim.toolClients(run.child.pid);
  return client?.calls.some((c) => (c.op ?? c) === 'sc.stop');
}

// Every way the start or a running stream fails: the exact lines, the status, no frame where
// none can come, and nothing of the run alive afterwards.
describe('a stream that fails', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  const declined = `${domain} -3801: `;
  const startRows = [
    {
      name: 'screen recording refused at the content query',
      world: { permissions: { screenRecording: 'denied' } },
      line: new RegExp(`^permission-denied: ${declined}.+\\n$`),
      code: 77,
    },
    { name: 'no display', world: { displays: [] }, line: /^no-display: no display to capture\n$/, code: 1 },
    {
      name: 'the audio output refused',
      world: { faults: { addStreamOutput: -3812 } },
      line: new RegExp(`^start-failed: ${domain} -3812: .+\\n$`),
      code: 1,
    },
    {
      name: 'the start refused by the user',
      world: { faults: { startStream: -3801 } },
      line: new RegExp(`^capture: sck\\npermission-denied: ${declined}.+\\n$`),
      code: 77,
    },
    {
      name: 'the start refused otherwise',
      world: { faults: { startStream: -3802 } },
      line: new RegExp(`^capture: sck\\nstart-failed: ${domain} -3802: .+\\n$`),
      code: 1,
    },
  ];
  for (const row of startRows) {
    test(row.name, { timeout: 30_000 }, async () => {
      await sim.merge(clean);
      await sim.merge(row.world);
      const run = startCapture(sim, SCK);
      const { code } = await run.exited;
      assert.match(run.stderr, row.line);
      assert.equal(code, row.code);
      assert.equal(run.stdout.length, 0);
      await leftNothing(sim, run);
    });
  }

  const runningRows = [
    {
      name: 'the user withdraws the permission',
      act: (s) => s.do('stop-stream', { code: -3801 }),
      line: new RegExp(`^permission-denied: ${declined}.+$`),
      code: 77,
    },
    {
      name: 'the system stops the stream',
      act: (s) => s.do('stop-stream', { code: -3805 }),
      line: new RegExp(`^stream-stopped: ${domain} -3805: .+$`),
      code: 1,
    },
    {
      name: '16-bit samples',
      act: (s) => s.merge({ faults: { streamSampleFormat: 'int16' } }),
      line: /^unexpected-format: not float32 pcm$/,
      code: 1,
    },
    {
      name: '48 kHz samples',
      act: (s) => s.merge({ faults: { streamSampleFormat: 'float48k' } }),
      line: /^unexpected-format: sample rate 48000\.0$/,
      code: 1,
    },
  ];
  for (const row of runningRows) {
    test(row.name, { timeout: 30_000 }, async () => {
      await sim.merge(clean);
      const run = startCapture(sim, SCK);
      await run.untilSamples(SECOND / 4);
      await row.act(sim);
      const { code } = await run.exited;
      const [first, second, ...rest] = run.stderr.split('\n');
      assert.equal(first, 'capture: sck');
      assert.match(second, row.line);
      assert.deepEqual(rest, ['']);
      assert.equal(code, row.code);
      await leftNothing(sim, run);
    });
  }

  // Buffers that cannot be read are dropped without a word; planar stereo is mixed down; a
  // channel without data is silence.
  const bufferRows = [
    { format: 'shortData', frames: false },
    { format: 'zeroSamples', frames: false },
    { format: 'nullData', frames: true, silent: true },
    { format: 'planar', frames: true, silent: false },
  ];
  for (const row of bufferRows) {
    test(`buffers of kind ${row.format}`, { timeout: 30_000 }, async () => {
      await sim.merge(clean);
      await sim.merge({ faults: { streamSampleFormat: row.format } });
      const run = startCapture(sim, SCK);
      await run.untilLine(/^capture: sck\n/);
      if (row.frames) {
        await run.untilSamples(SECOND);
        const level = toneLevelDb(run.samples(), 1000);
        assert.ok(row.silent ? run.samples().every((s) => s === 0) : level > -20, `1 kHz at ${level} dB`);
      } else {
        await new Promise((r) => setTimeout(r, 1000));
        assert.equal(run.stdout.length, 0);
      }
      run.closeStdin();
      assert.equal((await run.exited).code, 0);
      assert.equal(run.stderr, 'capture: sck\n');
      await leftNothing(sim, run);
    });
  }
});

// Which back-end the automatic mode takes, and the fallback when the tap cannot be prepared.
describe('the automatic mode', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  const rows = [
    { name: 'on macOS 13 goes straight to the stream', world: { osVersion: '13.6.0' }, lines: 'capture: sck\n' },
    { name: 'on macOS 14.3 goes straight to the stream', world: { osVersion: '14.3.0' }, lines: 'capture: sck\n' },
    {
      name: 'falls back to the stream when the tap cannot be made',
      world: { faults: { createProcessTap: 'nope' } },
      lines: `tap-unavailable: create-process-tap ${FOUR_CC('nope')}\ncapture: sck\n`,
    },
  ];
  for (const row of rows) {
    test(row.name, { timeout: 30_000 }, async () => {
      await sim.merge(clean);
      await sim.merge(row.world);
      const run = startCapture(sim, []);
      await run.untilSamples(SECOND / 2);
      assert.equal(run.stderr, row.lines);
      assert.ok(toneLevelDb(run.samples(), 1000) > -20);
      run.closeStdin();
      assert.equal((await run.exited).code, 0);
      const client = await leftNothing(sim, run);
      // The tap the fallback gave up on was destroyed by the tool, not reclaimed.
      assert.ok(
        client.reclaimed.every((o) => o.kind === 'stream'),
        JSON.stringify(client.reclaimed)
      );
    });
  }

  test('does not fall back when the tap is refused the permission', { timeout: 30_000 }, async () => {
    await sim.merge(clean);
    await sim.merge({ permissions: { systemAudio: 'denied' } });
    const run = startCapture(sim, []);
    const { code } = await run.exited;
    assert.equal(code, 77);
    assert.match(run.stderr, /^permission-denied: read tap description -?\d+\n$/);
    const [client] = await sim.toolClients(run.child.pid);
    assert.ok(!client.calls.some((c) => /^sc\./.test(c.op ?? c)), 'no stream was tried');
  });
});
