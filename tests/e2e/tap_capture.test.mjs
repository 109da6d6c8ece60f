// tovrin-audio-tap recording through a simulated process tap, run as the host runs it: what it
// captures and leaves out, the frames' rate and time stamps, every failure of the preparation
// and every trip with its exact line and status, the clean stops, and nothing of a run left
// alive in the simulator afterwards.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  assertLeftNothing,
  callNames,
  FOUR_CC,
  productBundle,
  SECOND,
  sources,
  startCapture,
  startSimulator,
  tapTeardownOrder,
  toneLevelDb,
  toolClient,
} from './support/capture_support.mjs';

describe('a capture', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  test('records what plays at 16 kHz, minus the product, and stops in order on SIGTERM', async () => {
    const run = startCapture(sim);
    await run.untilSamples(3 * SECOND);
    assert.equal(run.stderr, 'capture: tap\n');
    run.child.kill('SIGTERM');
    assert.deepEqual(await run.exited, { code: 0, signal: null });

    const frames = run.frames();
    const samples = run.samples();
    // A 48 kHz tap in 512-frame cycles: one frame per cycle, a third as many samples as the
    // cycle's frames on the whole, less the converter's delay (at most 15 ms), and never more
    // than a frame's capacity.
    const expected = frames.length * (512 / 3);
    assert.ok(
      samples.length <= expected && samples.length > expected - 0.015 * SECOND,
      `${samples.length} samples in ${frames.length} frames`
    );
    for (const frame of frames) assert.ok(frame.samples.length <= 171 + 32, `${frame.samples.length}`);
    const steady = samples.subarray(SECOND / 2);
    const heard = Object.fromEntries(sources.map((s) => [s.sound.tone, toneLevelDb(steady, s.sound.tone)]));
    const included = Math.min(...sources.filter((s) => s.expect === 'captured').map((s) => heard[s.sound.tone]));
    assert.ok(included > -20, `included tones at ${JSON.stringify(heard)}`);
    for (const source of sources.filter((s) => s.expect === 'left out')) {
      assert.ok(heard[source.sound.tone] < included - 60, `${source.bundleId}: ${JSON.stringify(heard)}`);
    }
    const client = await assertLeftNothing(sim, run.child.pid);
    const order = callNames(client).filter((op) => /^ca\.(remove|stop|destroy)/.test(op));
    assert.deepEqual(order, tapTeardownOrder);
  });

  test('frames follow the host clock, never go backwards, with or without a valid host time', async () => {
    for (const hostTimeValid of [true, false]) {
      await sim.merge({ hostTimebase: { numer: 125, denom: 3 }, io: { framesPerCycle: 512, hostTimeValid } });
      const started = Number(process.hrtime.bigint()) / 1e6;
      const run = startCapture(sim);
      await run.untilSamples(SECOND);
      const ended = Number(process.hrtime.bigint()) / 1e6;
      run.closeStdin();
      assert.deepEqual(await run.exited, { code: 0, signal: null });
      const times = run.frames().map((f) => f.timestampMs);
      for (let i = 1; i < times.length; i++) assert.ok(times[i] > times[i - 1], `frame ${i}`);
      // The host clock is the monotonic clock whatever the timebase: stamps fall within the run.
      assert.ok(times[0] >= started - 50 && times.at(-1) <= ended + 50, `${times[0]}..${times.at(-1)}`);
      await assertLeftNothing(sim, run.child.pid);
    }
    await sim.merge({ hostTimebase: { numer: 1, denom: 1 }, io: { framesPerCycle: 512, hostTimeValid: true } });
  });

  // A closed standard output ends the tool at once on its next frame: no teardown, the system
  // reclaims what it held.
  const stops = [
    ['SIGINT', (run) => run.child.kill('SIGINT'), true],
    ['closed standard input', (run) => run.closeStdin(), true],
    ['closed standard output', (run) => run.child.stdout.destroy(), false],
  ];
  for (const [name, stop, tornDown] of stops) {
    test(`ends with 0 and releases everything on ${name}`, { timeout: 30_000 }, async () => {
      const run = startCapture(sim);
      await run.untilLine(/^capture: tap\n/);
      await run.untilSamples(SECOND / 4);
      stop(run);
      const { code } = await run.exited;
      assert.equal(code, 0);
      await assertLeftNothing(sim, run.child.pid, { tornDown });
    });
  }

  test('a helper of the product started during the capture leaves it after one description write', async () => {
    const run = startCapture(sim);
    await run.untilSamples(SECOND / 2);
    await sim.do('add-process', {
      pid: 5005,
      bundleId: `${productBundle}.renderer`,
      runningOutput: true,
      sound: { tone: 2500, level: 0.2 },
    });
    const writes = async () =>
      (await toolClient(sim, run.child.pid)).calls.filter(
        (c) => c.op === 'ca.set' && c.args.selector === FOUR_CC('tdsc') >>> 0
      );
    const deadline = Date.now() + 5000;
    while ((await writes()).length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    // One write from the permission probe at the start, one for the new helper.
    assert.equal((await writes()).length, 2);
    const before = run.samples().length;
    await run.untilSamples(before + SECOND);
    assert.ok(toneLevelDb(run.samples().subarray(before + SECOND / 4), 2500) < -70);
    await sim.do('remove-process', { pid: 5005 });
    run.closeStdin();
    assert.equal((await run.exited).code, 0);
    await assertLeftNothing(sim, run.child.pid);
  });

  test('a description write that fails is reported with its status; a new helper of the product then ends the run', async () => {
    const run = startCapture(sim);
    try {
      await run.untilSamples(SECOND / 4);
      await sim.merge({ faults: { writeTapDescription: 'nope' } });
      await sim.do('add-process', {
        pid: 5006,
        bundleId: `${productBundle}.gpu`,
        runningOutput: true,
        sound: { tone: 3000, level: 0.2 },
      });
      // The tap would go on recording the helper: a new run leaves it out from its start.
      assert.equal((await run.exited).code, 75);
      assert.equal(
        run.stderr,
        `capture: tap\nexclude-update-failed: ${FOUR_CC('nope')}\n` +
          'product-not-excluded: the tap cannot leave out a new process of the product\n'
      );
      await assertLeftNothing(sim, run.child.pid);
    } finally {
      run.child.kill('SIGKILL');
      await sim.merge({ faults: null });
      await sim.do('remove-process', { pid: 5006 });
    }
  });

  test('a convertible format change writes one line and frames go on at 16 kHz', async () => {
    const run = startCapture(sim);
    await run.untilSamples(SECOND / 2);
    await sim.do('set-sample-rate', { sampleRate: 44100 });
    await run.untilLine(/format-changed: 44100 Hz, 1 ch\n/);
    const framesBefore = run.frames().length;
    await run.untilSamples(run.samples().length + 2 * SECOND);
    // Each 512-frame cycle at 44.1 kHz is 185.8 samples at 16 kHz; skip the frames of the
    // change itself.
    const after = run.frames().slice(framesBefore + 5);
    const perFrame = after.reduce((n, f) => n + f.samples.length, 0) / after.length;
    assert.ok(Math.abs(perFrame - (512 * 16000) / 44100) < 2, `${perFrame} samples per frame`);
    assert.equal(run.stderr, 'capture: tap\nformat-changed: 44100 Hz, 1 ch\n');
    run.closeStdin();
    assert.equal((await run.exited).code, 0);
    await sim.do('set-sample-rate', { sampleRate: 48000 });
    await assertLeftNothing(sim, run.child.pid);
  });
});

// Every failure of the preparation: its exact line and status, and nothing left alive.
describe('a preparation that fails', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  const status = (code) => String(FOUR_CC(code));
  const rows = [
    {
      name: 'tap',
      world: { faults: { createProcessTap: 'nope' } },
      line: `tap-unavailable: create-process-tap ${status('nope')}`,
      code: 1,
    },
    { name: 'tap format', world: { faults: { readTapFormat: 'what' } }, line: 'tap-unavailable: tap-format', code: 1 },
    {
      name: 'aggregate device',
      world: { faults: { createAggregateDevice: '!dev' } },
      line: `tap-unavailable: create-aggregate-device ${status('!dev')}`,
      code: 1,
    },
    {
      name: 'device never alive',
      world: { faults: { aggregateNeverAlive: true } },
      line: 'tap-unavailable: aggregate-device not alive',
      code: 1,
    },
    {
      name: 'device rate',
      world: { faults: { setNominalSampleRate: 'nope' } },
      line: 'tap-unavailable: aggregate-device rate',
      code: 1,
    },
    {
      name: 'no converter',
      world: { io: { framesPerCycle: 512, hostTimeValid: true, tapFormatId: 'aac ' } },
      line: 'tap-unavailable: converter for 48000 Hz, 1 ch',
      code: 1,
    },
    {
      name: 'IO block',
      world: { faults: { createIOProc: 'nope' } },
      line: `tap-unavailable: create-io-proc ${status('nope')}`,
      code: 1,
    },
    {
      name: 'permission refused',
      world: { permissions: { systemAudio: 'denied' } },
      line: `permission-denied: read tap description ${status('!hog')}`,
      code: 77,
    },
    {
      name: 'description write',
      world: { faults: { writeTapDescription: '!hog' } },
      line: `permission-denied: write tap description ${status('!hog')}`,
      code: 77,
    },
    {
      name: 'device start',
      world: { faults: { deviceStart: 'stop' } },
      line: `capture: tap\nstart-failed: audio-device-start ${status('stop')}`,
      code: 1,
    },
  ];
  // Null removes a key: the world falls back to its default for it.
  const clean = { faults: null, permissions: null, io: null };
  for (const row of rows) {
    test(row.name, { timeout: 30_000 }, async () => {
      await sim.merge(clean);
      await sim.merge(row.world);
      const run = startCapture(sim);
      const { code } = await run.exited;
      assert.equal(run.stderr, `${row.line}\n`);
      assert.equal(code, row.code);
      assert.equal(run.stdout.length, 0);
      await assertLeftNothing(sim, run.child.pid);
    });
  }

  const probes = [
    { world: {}, line: 'probe: ok', code: 0 },
    {
      world: { permissions: { systemAudio: 'denied' } },
      line: `permission-denied: read tap description ${status('!hog')}`,
      code: 77,
    },
    {
      world: { faults: { createProcessTap: 'nope' } },
      line: `tap-unavailable: create-process-tap ${status('nope')}`,
      code: 1,
    },
  ];
  for (const row of probes) {
    test(`--probe: ${row.line}`, { timeout: 30_000 }, async () => {
      await sim.merge(clean);
      await sim.merge(row.world);
      const run = startCapture(sim, ['--probe']);
      const { code } = await run.exited;
      assert.equal(run.stderr, `${row.line}\n`);
      assert.equal(code, row.code);
      await assertLeftNothing(sim, run.child.pid);
    });
  }
});

// A capture that can no longer be trusted ends with one line and 75, releasing everything.
describe('a trip', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  const rows = [
    {
      name: 'default output changed',
      act: (s) => s.do('set-default-output', {}),
      line: 'device-changed: default output device changed',
    },
    {
      name: 'aggregate device gone',
      act: (s) => s.do('kill-aggregate', {}),
      line: 'device-changed: aggregate device is gone',
    },
    {
      name: 'format no converter takes',
      act: (s) => s.merge({ io: { framesPerCycle: 512, hostTimeValid: true, tapFormatId: 'aac ' } }),
      line: 'format-changed: 48000 Hz, 1 ch\ndevice-changed: no converter for 48000 Hz, 1 ch',
    },
  ];
  for (const row of rows) {
    test(row.name, { timeout: 30_000 }, async () => {
      await sim.merge({ io: { framesPerCycle: 512, hostTimeValid: true, tapFormatId: 'lpcm' } });
      const run = startCapture(sim);
      await run.untilSamples(SECOND / 4);
      await row.act(sim);
      const { code } = await run.exited;
      assert.equal(run.stderr, `capture: tap\n${row.line}\n`);
      assert.equal(code, 75);
      await assertLeftNothing(sim, run.child.pid);
    });
  }
});

// What changes while the permission prompt is open: the tool prepared the tap before the prompt
// and listens for changes only once it starts, so it must look again when it starts.
describe('a change while the permission prompt is open', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  // The prompt stays open 3 s; the change comes 1 s into it.
  const prompt = { permissions: { systemAudio: { ask: 'allow', afterMs: 3000 } } };
  const tdscWrites = async (pid) =>
    (await toolClient(sim, pid)).calls.filter((c) => c.op === 'ca.set' && c.args.selector === FOUR_CC('tdsc') >>> 0)
      .length;

  test('a new sample rate: one format line, frames at 16 kHz, tones at their pitch', { timeout: 30_000 }, async () => {
    await sim.merge(prompt);
    const run = startCapture(sim);
    try {
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(run.stderr, '', 'the prompt is still open');
      await sim.do('set-sample-rate', { sampleRate: 44100 });
      await run.untilLine(/^capture: tap\n/);
      await run.untilSamples(2 * SECOND);
      // Each 512-frame cycle at 44.1 kHz is 185.8 samples at 16 kHz; a converter left at 48 kHz
      // makes 170.7, and plays the browser's 1000 Hz tone at 1088 Hz.
      const frames = run.frames().slice(5);
      const perFrame = frames.reduce((n, f) => n + f.samples.length, 0) / frames.length;
      assert.ok(Math.abs(perFrame - (512 * 16000) / 44100) < 2, `${perFrame} samples per frame`);
      const steady = run.samples().subarray(SECOND / 2);
      assert.ok(toneLevelDb(steady, 1000) > -20, `1000 Hz at ${toneLevelDb(steady, 1000)} dB`);
      assert.ok(
        toneLevelDb(steady, 1088) < toneLevelDb(steady, 1000) - 30,
        `1088 Hz at ${toneLevelDb(steady, 1088)} dB`
      );
      assert.equal(run.stderr, 'capture: tap\nformat-changed: 44100 Hz, 1 ch\n');
      run.closeStdin();
      assert.equal((await run.exited).code, 0);
      await assertLeftNothing(sim, run.child.pid);
    } finally {
      run.child.kill('SIGKILL');
      await sim.do('set-sample-rate', { sampleRate: 48000 });
    }
  });

  test('a helper of the product is left out, with one description write for it', { timeout: 30_000 }, async () => {
    await sim.merge(prompt);
    const run = startCapture(sim);
    try {
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(run.stderr, '', 'the prompt is still open');
      await sim.do('add-process', {
        pid: 5005,
        bundleId: `${productBundle}.renderer`,
        runningOutput: true,
        sound: { tone: 2500, level: 0.2 },
      });
      await run.untilLine(/^capture: tap\n/);
      await run.untilSamples(SECOND);
      const steady = run.samples().subarray(SECOND / 4);
      assert.ok(toneLevelDb(steady, 2500) < -70, `the helper at ${toneLevelDb(steady, 2500)} dB`);
      assert.ok(toneLevelDb(steady, 1000) > -20, `the browser at ${toneLevelDb(steady, 1000)} dB`);
      // One write from the permission probe, one for the helper.
      assert.equal(await tdscWrites(run.child.pid), 2);
      assert.equal(run.stderr, 'capture: tap\n');
      run.closeStdin();
      assert.equal((await run.exited).code, 0);
      await assertLeftNothing(sim, run.child.pid);
    } finally {
      run.child.kill('SIGKILL');
      await sim.do('remove-process', { pid: 5005 });
    }
  });

  test("nothing changed: no line and no description write beyond the probe's", { timeout: 30_000 }, async () => {
    await sim.merge({ permissions: { systemAudio: { ask: 'allow', afterMs: 500 } } });
    const run = startCapture(sim);
    await run.untilSamples(SECOND / 2);
    assert.equal(run.stderr, 'capture: tap\n');
    assert.equal(await tdscWrites(run.child.pid), 1);
    run.closeStdin();
    assert.equal((await run.exited).code, 0);
    await assertLeftNothing(sim, run.child.pid);
  });
});
