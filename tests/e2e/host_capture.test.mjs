// captureSystemAudio() and the record command against the real tovrin-audio-tap and a simulated
// Mac of its own: a tone playing, the default output device changed under the capture, a stop from
// the host, and a consumer that falls behind. After each stop the simulator must hold nothing of
// the tool's. The library's own process handling (outcomes by exit status, the restart budget,
// aborts, signals from outside) is tested against a test double in
// unit/host/capture_process.test.mjs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { captureSystemAudio, probeSystemAudio } from '../../host/index.mjs';
import { startSimulatedMac } from '../../host/testing.mjs';
import { isRunning } from '../support/waits.mjs';
import { nextWithin, onceWithin, within } from '../unit/host/support/within.mjs';

const toneLevel = 0.5;
const world = {
  osVersion: '15.1.0',
  processes: [
    { pid: 4242, bundleId: 'com.example.player', runningOutput: true, sound: { tone: 440, level: toneLevel } },
  ],
  permissions: { systemAudio: 'granted' },
};
// A full-scale sine of amplitude a has an RMS of a/√2.
const toneRms = (toneLevel / Math.SQRT2) * 32768;

function rmsOf(samples) {
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / samples.length);
}

let sim;
before(async () => {
  sim = await startSimulatedMac({ world });
});
after(async () => {
  await sim.stop();
});

// Reads frames from an iterator until `count` samples have come; returns them.
async function samplesFrom(frames, count, what) {
  const samples = [];
  while (samples.length < count) samples.push(...(await nextWithin(frames, what)).samples);
  return samples;
}

// The simulator's record of the tool once it has gone: nothing of it may be left alive.
async function assertNothingLeft(pid) {
  const client = await within(
    (async () => {
      for (;;) {
        const record = (await sim.inspect()).clients.find((c) => c.role === 'tool' && c.pid === pid);
        if (record && !record.connected) return record;
        await sleep(50);
      }
    })(),
    `the simulator to see tool ${pid} go`
  );
  assert.deepEqual(client.live, [], 'objects left alive');
  assert.deepEqual(client.reclaimed, [], 'objects the tool did not destroy itself');
}

describe('capture', () => {
  test('the tone is heard; stop() ends the tool with status 0 and leaves nothing behind', async () => {
    await sim.load(world);
    const capture = captureSystemAudio({ mode: 'tap', env: sim.env });
    const backend = onceWithin(capture, 'backend');
    const frames = capture[Symbol.asyncIterator]();
    const samples = await samplesFrom(frames, 16000, 'a second of audio');
    assert.deepEqual(await backend, ['tap']);
    const rms = rmsOf(samples.slice(4000));
    assert.ok(Math.abs(rms - toneRms) < 0.1 * toneRms, `rms ${rms}, the tone's ${toneRms}`);

    const { pid } = capture;
    const outcome = await within(capture.stop(), 'the stop');
    assert.deepEqual(
      [outcome.kind, outcome.status, outcome.signal, outcome.stopped, outcome.restarts],
      ['stopped', 0, null, true, 0]
    );
    assert.equal(isRunning(pid), false);
    await assertNothingLeft(pid);
  });

  test('a device change ends the run with 75; the capture starts again and frames go on', async () => {
    await sim.load(world);
    const capture = captureSystemAudio({ mode: 'tap', env: sim.env, restart: { initialDelayMs: 50 } });
    const frames = capture[Symbol.asyncIterator]();
    await nextWithin(frames, 'a first frame');
    const firstPid = capture.pid;
    const restart = onceWithin(capture, 'restart');
    await sim.switchOutputDevice();
    const [{ attempt, reason, outcome: ended }] = await restart;
    const secondRun = onceWithin(capture, 'backend'); // before anything else is awaited
    assert.equal(attempt, 1);
    assert.deepEqual(reason, { tag: 'device-changed', message: 'default output device changed' });
    assert.deepEqual([ended.kind, ended.status], ['restartable', 75]);
    await assertNothingLeft(firstPid);

    // Frames of the new run: a second run's pid, and the tone again.
    await secondRun;
    const samples = await samplesFrom(frames, 8000, 'audio after the restart');
    assert.notEqual(capture.pid, firstPid);
    assert.ok(rmsOf(samples.slice(-4000)) > toneRms / 2);
    const outcome = await within(capture.stop(), 'the stop');
    assert.deepEqual([outcome.kind, outcome.status, outcome.restarts], ['stopped', 0, 1]);
  });

  test('a consumer that pauses 5 s loses nothing, and the tool never stalls', async () => {
    await sim.load(world);
    const capture = captureSystemAudio({ mode: 'tap', env: sim.env });
    const said = [];
    for (const event of ['restart', 'overrun', 'gap']) capture.on(event, (value) => said.push([event, value]));
    const frames = capture[Symbol.asyncIterator]();
    const first = await nextWithin(frames, 'a first frame');
    await sleep(5000); // reads nothing; the library keeps reading the tool's pipe
    assert.ok(capture.bufferedMs > 4000, `${capture.bufferedMs} ms waiting`);
    // Reading again: every sample of the pause is there, end to end.
    let samples = first.samples.length;
    let last = first;
    while (last.timestampMs - first.timestampMs < 6000) {
      last = await nextWithin(frames, 'a frame after the pause');
      samples += last.samples.length;
    }
    const spanMs = last.timestampMs + last.samples.length / 16 - first.timestampMs;
    // The library drops nothing and never restarts; cycles the simulated audio server lost on a
    // loaded machine are said as device gaps, and make up the rest of the time exactly.
    assert.deepEqual(
      said.filter(([event, value]) => event !== 'gap' || value.cause !== 'device'),
      []
    );
    const deviceMs = said.reduce((sum, [, gap]) => sum + gap.lostMs, 0);
    // One lost cycle would be 10.7 ms. The converter's start holds back about 2 ms for good, and
    // its output jitters by up to about 2 ms against the stamps, which each gap measures too.
    assert.ok(
      Math.abs(samples / 16 + deviceMs - spanMs) < 5 + 2.5 * said.length,
      `${samples / 16} ms of samples and ${deviceMs} ms of device gaps over ${spanMs} ms of stamps`
    );
    const outcome = await within(capture.stop(), 'the stop');
    assert.deepEqual([outcome.kind, outcome.status], ['stopped', 0]);
  });

  test('a permission withdrawn while capturing is said as silence, and its return as sound', async () => {
    await sim.load(world);
    const capture = captureSystemAudio({ mode: 'tap', env: sim.env, silenceMs: 500 });
    const said = [];
    capture.on('silence', (value) => said.push(['silence', value]));
    capture.on('sound', (value) => said.push(['sound', value]));
    capture.resume();
    await onceWithin(capture, 'backend');
    await sleep(300);
    // Each wait is set before the change that causes it: the event may come before the
    // simulator's reply to the change does.
    const silenced = onceWithin(capture, 'silence');
    await sim.withdrawPermission('systemAudio');
    const [silence] = await silenced;
    const sounded = onceWithin(capture, 'sound');
    await sim.grantPermission('systemAudio');
    const [sound] = await sounded;
    assert.ok(sound.atMs - silence.sinceMs >= 500, JSON.stringify(said));
    assert.deepEqual(
      said.map(([event]) => event),
      ['silence', 'sound']
    );
    await within(capture.stop(), 'the stop');
  });
});

// Cycles lost on purpose at the source: the capture says one gap of their length where they
// were, and fillGaps puts silence of that length there. The simulator's drop actions are newer
// than this test; without them it skips.
describe('losses at the source', () => {
  const rows = [
    { backend: 'tap', osVersion: '15.1.0', action: 'drop-io', args: { cycles: 5 }, lost: 5 },
    { backend: 'sck', osVersion: '13.6.0', action: 'drop-stream-buffers', args: { buffers: 2 }, lost: 2 },
  ];
  for (const row of rows) {
    test(`${row.action} ${JSON.stringify(row.args)}: one device gap of their length, filled with silence`, async (t) => {
      await sim.load({
        ...world,
        osVersion: row.osVersion,
        applications: [{ pid: 4242, bundleId: 'com.example.player', name: 'Player' }],
      });
      const capture = captureSystemAudio({ mode: row.backend, env: sim.env, fillGaps: true });
      const frames = capture[Symbol.asyncIterator]();
      const gaps = [];
      capture.on('gap', (gap) => gaps.push(gap));
      // A second of audio, from which the period of a cycle is read.
      const read = [];
      while (read.length < 2 || read.at(-1).timestampMs - read[0].timestampMs < 1000)
        read.push(await nextWithin(frames, 'audio before the loss'));
      // Frames follow one another without a hole, so their mean spacing is the period; one frame
      // may be shorter or longer than a cycle, as the converter hands the samples out.
      const periodMs = (read.at(-1).timestampMs - read[0].timestampMs) / (read.length - 1);
      const before = read.at(-1).timestampMs;
      try {
        await sim.do(row.action, row.args);
      } catch (error) {
        await capture.stop();
        if (/unknown operation/.test(error.message)) return t.skip(`the simulator has no ${row.action} yet`);
        throw error;
      }
      const expectedMs = row.lost * periodMs;
      let filled = null;
      const deadline = Date.now() + 10_000;
      while (filled === null) {
        assert.ok(Date.now() < deadline, `no gap of ${expectedMs} ms; gaps ${JSON.stringify(gaps)}`);
        const frame = await nextWithin(frames, 'the frames after the loss');
        if (frame.gap && Math.abs(frame.gap.lostMs - expectedMs) < 3) filled = frame;
      }
      const { gap } = filled;
      assert.equal(gap.cause, 'device');
      assert.ok(gap.atMs >= before, `the hole at ${gap.atMs}, before the loss was asked for at ${before}`);
      assert.equal(filled.timestampMs, gap.atMs);
      assert.ok(filled.samples.every((sample) => sample === 0));
      assert.equal(filled.samples.length, Math.round(gap.lostMs * 16));
      assert.ok(gaps.includes(gap));
      await within(capture.stop(), 'the stop');
    });
  }
});

describe('probe', () => {
  const rows = [
    { name: 'permission granted', world: {}, answer: 'ok', message: 'ok' },
    { name: 'permission denied', world: { permissions: { systemAudio: 'denied' } }, answer: 'permission-denied' },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      await sim.load({ ...world, ...row.world });
      const { answer, message } = await within(probeSystemAudio({ env: sim.env }), 'the probe');
      assert.equal(answer, row.answer);
      if (row.message) assert.equal(message, row.message);
      else assert.ok(message.length > 0);
    });
  }

  test('aborting a probe that waits for the prompt stops the tool', async () => {
    await sim.load({ ...world, permissions: { systemAudio: { ask: 'never' } } });
    const controller = new AbortController();
    const probe = probeSystemAudio({ env: sim.env, signal: controller.signal });
    await sleep(500);
    controller.abort();
    await within(assert.rejects(probe, { name: 'AbortError' }), 'the aborted probe');
  });
});

describe('record command', () => {
  const directory = mkdtempSync(path.join(os.tmpdir(), 'tovrin-record-real-'));
  after(() => rmSync(directory, { recursive: true, force: true }));

  test('records two seconds of the tone', async () => {
    await sim.load(world);
    const out = path.join(directory, 'tone.wav');
    const record = fileURLToPath(new URL('../../host/bin/record.mjs', import.meta.url));
    const child = spawn(process.execPath, [record, '--mode', 'tap', '--seconds', '2', out], { env: sim.env });
    let stdout = '';
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
    });
    const code = await within(new Promise((resolve) => child.once('close', resolve)), 'the recording');
    assert.equal(code, 0, stdout);
    const bytes = readFileSync(out);
    assert.equal(bytes.readUInt32LE(40), 2 * 16000 * 2);
    const samples = new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44 + 16000 * 2));
    const rms = rmsOf(samples);
    assert.ok(Math.abs(rms - toneRms) < 0.1 * toneRms, `rms ${rms}`);
    assert.match(stdout, /^back-end: tap$/m);
    // -9 dBFS RMS for a sine of half of full scale.
    assert.match(stdout, /^ +2 s \[#+\.*\] rms +-9\.\d dBFS/m);
  });
});
