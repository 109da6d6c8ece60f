// The record command: the WAV file it writes (header sizes, the samples in order across a
// restart with the hole filled), what it prints, its arguments and file problems, and how it
// stops (signals, a reader that went away, a kill, a full disk). The tool here is the test
// double, whose samples count up; a recording of the real tool is in host_capture.test.mjs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, test } from 'node:test';
import { fakeAudioTap, fakeToolPlan } from './support/fake_tool_plan.mjs';
import { within } from './support/within.mjs';

const record = fileURLToPath(new URL('../../../host/bin/record.mjs', import.meta.url));
const directory = mkdtempSync(path.join(os.tmpdir(), 'tovrin-record-'));
const plans = [];
after(() => {
  rmSync(directory, { recursive: true, force: true });
  for (const plan of plans) plan.remove();
});

function startRecord(runs, args) {
  const plan = fakeToolPlan(runs);
  plans.push(plan);
  const child = spawn(process.execPath, [record, '--binary', fakeAudioTap, ...args], { env: plan.env });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => {
    run.stdout += chunk;
  });
  child.stderr.on('data', (chunk) => {
    run.stderr += chunk;
  });
  run.exited = new Promise((resolve) => child.once('close', (code) => resolve(code)));
  run.untilOutput = (pattern) =>
    within(
      new Promise((resolve) => {
        const check = () => {
          if (pattern.test(run.stdout)) resolve();
        };
        child.stdout.on('data', check);
        check();
      }),
      `output ${pattern}`
    );
  return run;
}

// The header of a 16 kHz mono 16-bit WAV file and the samples it says it holds. The header must
// be valid and say no more than the file has; `whole` asks that it say exactly what it has.
function readWav(file, { whole = true } = {}) {
  const bytes = readFileSync(file);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.toString('latin1', 8, 16), 'WAVEfmt ');
  assert.deepEqual(
    [bytes.readUInt16LE(20), bytes.readUInt16LE(22), bytes.readUInt32LE(24), bytes.readUInt16LE(34)],
    [1, 1, 16000, 16]
  );
  assert.equal(bytes.toString('latin1', 36, 40), 'data');
  const dataBytes = bytes.readUInt32LE(40);
  assert.equal(bytes.readUInt32LE(4), 36 + dataBytes, 'RIFF size');
  if (whole) assert.equal(dataBytes, bytes.length - 44, 'data size');
  else
    assert.ok(dataBytes <= bytes.length - 44, `the header says ${dataBytes} bytes; the file has ${bytes.length - 44}`);
  const data = bytes.subarray(44, 44 + dataBytes);
  return Array.from({ length: data.length / 2 }, (_, i) => data.readInt16LE(2 * i));
}

const countingUp = (from, count) => Array.from({ length: count }, (_, i) => from + i);

test('records the asked seconds across a restart, the hole filled, with level lines and the restart', async () => {
  const out = path.join(directory, 'restart.wav');
  const run = startRecord(
    [
      {
        lines: ['capture: tap'],
        frames: 100,
        lastLines: ['device-changed: default output device changed'],
        end: { exit: 75 },
      },
      { lines: ['capture: tap'], startMs: 1250, flood: true, end: 'on-stdin-close' },
    ],
    ['--seconds', '2.5', out]
  );
  assert.equal(await within(run.exited, 'the end of the recording'), 0, run.stderr);
  // The double's samples count up from 0 in each run: 100 frames of 160, 250 ms of silence where
  // the restart was, then the second run.
  assert.deepEqual(readWav(out), [...countingUp(0, 16000), ...Array(4000).fill(0), ...countingUp(0, 20000)]);
  const lines = run.stdout.split('\n');
  assert.deepEqual(
    lines.filter((l) => /^(back-end|restart)/.test(l)),
    ['back-end: tap', 'restart 1 at once (device-changed: default output device changed)', 'back-end: tap']
  );
  assert.equal(
    lines.filter((l) => /^ +1 s \[#+\.*\] rms +-?\d+\.\d dBFS +peak +-?\d+\.\d dBFS$/.test(l)).length,
    1,
    run.stdout
  );
  assert.match(run.stdout, /^ +2 s \[.*\] rms .* dBFS {2}gap 250 ms \(restart\), filled with silence$/m);
  assert.match(run.stdout, /wrote 2\.50 s to /);
});

describe('stopping', () => {
  for (const signal of ['SIGINT', 'SIGHUP', 'SIGTERM']) {
    test(`${signal} stops the recording and keeps a whole file`, async () => {
      const out = path.join(directory, `${signal}.wav`);
      const run = startRecord(
        [{ lines: ['capture: tap'], frames: 20, end: 'on-stdin-close' }],
        ['--seconds', '3600', out]
      );
      await run.untilOutput(/back-end: tap/);
      run.child.kill(signal);
      assert.equal(await within(run.exited, `the end after ${signal}`), 0, run.stderr);
      const samples = readWav(out);
      assert.deepEqual(samples, countingUp(0, samples.length));
      assert.ok(samples.length <= 20 * 160);
    });
  }

  test('a reader that goes away (| head -1) stops it cleanly with the file finished', async () => {
    const out = path.join(directory, 'epipe.wav');
    const run = startRecord(
      [{ lines: ['capture: tap'], frames: 3000, paced: true, end: 'on-stdin-close' }],
      ['--seconds', '3600', out]
    );
    await run.untilOutput(/back-end: tap/);
    run.child.stdout.destroy();
    assert.equal(await within(run.exited, 'the end after the reader left'), 0, run.stderr);
    assert.equal(run.stderr, '');
    const samples = readWav(out);
    assert.deepEqual(samples, countingUp(0, samples.length));
  });

  test('a recording killed outright plays up to the last second before the kill', async () => {
    const out = path.join(directory, 'killed.wav');
    const run = startRecord(
      [{ lines: ['capture: tap'], frames: 3000, paced: true, end: 'on-stdin-close' }],
      ['--seconds', '3600', out]
    );
    await run.untilOutput(/^ +2 s \[/m);
    run.child.kill('SIGKILL');
    await within(run.exited, 'the end after SIGKILL');
    const samples = readWav(out, { whole: false });
    assert.ok(samples.length >= 16000, `${samples.length} samples said in the header`);
    assert.deepEqual(samples, countingUp(0, samples.length));
  });
});

test("a capture that fails ends the command with status 1, the tool's reason and a hint", async () => {
  const out = path.join(directory, 'failed.wav');
  const run = startRecord(
    [{ lastLines: ['permission-denied: read tap description 560492391'], end: { exit: 77 } }],
    [out]
  );
  assert.equal(await within(run.exited, 'the end'), 1);
  assert.equal(
    run.stderr,
    'record: tovrin-audio-tap ended permission-denied (status 77): permission-denied: read tap description 560492391\n' +
      'hint: Allow this application to record system audio in System Settings > Privacy & Security > Screen & System Audio Recording ' +
      '(or its "System Audio Recording Only" list), then start the capture again.\n'
  );
  assert.deepEqual(readWav(out), []);
});

describe('arguments', () => {
  const wav = () => path.join(directory, `args-${Math.random().toString(36).slice(2)}.wav`);
  const rows = [
    { args: ['--seconds', '0', wav()], error: /--seconds must be a positive number of seconds; got "0"/ },
    { args: ['--seconds', 'abc', wav()], error: /--seconds must be a positive number of seconds; got "abc"/ },
    { args: ['--seconds=-3', wav()], error: /--seconds must be a positive number of seconds; got "-3"/ },
    { args: ['--seconds', '0x10', wav()], error: /--seconds must be a positive number of seconds; got "0x10"/ },
    { args: ['--mode', 'mic', wav()], error: /--mode must be one of auto, tap, sck; got "mic"/ },
    { args: [], error: /no output file given/ },
    { args: [wav(), wav()], error: /one output file only/ },
    { args: ['--loud', wav()], error: /Unknown option '--loud'/ },
  ];
  for (const row of rows) {
    test(`${row.args.join(' ').replaceAll(directory, 'DIR')}: says what is wrong, status 2`, async () => {
      const run = startRecord([{}], row.args);
      assert.equal(await within(run.exited, 'the refusal'), 2);
      assert.match(run.stderr, row.error);
      assert.doesNotMatch(run.stderr, /\n\s+at /, 'a stack trace');
    });
  }

  for (const flag of ['--help', '-h']) {
    test(`${flag} prints the usage and exits 0`, async () => {
      const run = startRecord([{}], [flag]);
      assert.equal(await within(run.exited, 'the usage'), 0);
      assert.match(run.stdout, /^usage: record\.mjs \[options\] OUT\.wav$/m);
      assert.match(run.stdout, /--force/);
    });
  }
});

describe('the output file', () => {
  const file = path.join(directory, 'a-file');
  writeFileSync(file, 'keep me');
  const folder = path.join(directory, 'a-folder');
  mkdirSync(folder);
  const locked = path.join(directory, 'locked');
  mkdirSync(locked);
  chmodSync(locked, 0o500);
  // A superuser writes anywhere it has permission bits for; sysfs refuses new files to anyone.
  const unwritable = process.getuid?.() === 0 ? '/sys/tovrin.wav' : path.join(locked, 'x.wav');
  const rows = [
    {
      name: 'a missing folder',
      out: path.join(directory, 'nowhere', 'x.wav'),
      error: `cannot write ${path.join(directory, 'nowhere', 'x.wav')}: there is no folder ${path.join(directory, 'nowhere')}`,
    },
    { name: 'a folder', out: folder, error: `cannot write ${folder}: it is a folder` },
    { name: 'a folder, forced', out: folder, force: true, error: `cannot write ${folder}: it is a folder` },
    {
      name: 'a path under a file',
      out: path.join(file, 'x.wav'),
      error: `cannot write ${path.join(file, 'x.wav')}: ${file} is not a folder`,
    },
    { name: 'a path nobody may write', out: unwritable, error: `cannot write ${unwritable}: not allowed` },
    { name: 'an existing file', out: file, error: `${file} exists; pass --force to replace it` },
    { name: 'a full disk', out: '/dev/full', force: true, error: 'cannot write /dev/full: the disk is full' },
  ];
  for (const row of rows) {
    test(`${row.name}: one line, status 1`, async () => {
      const run = startRecord(
        [{ lines: ['capture: tap'], frames: 200 }],
        [...(row.force ? ['--force'] : []), '--seconds', '1', row.out]
      );
      assert.equal(await within(run.exited, 'the refusal'), 1);
      assert.equal(run.stderr, `record: ${row.error}\n`);
    });
  }

  test('an existing file is kept without --force', () => {
    assert.equal(readFileSync(file, 'utf8'), 'keep me');
  });

  test('--force replaces an existing file', async () => {
    const out = path.join(directory, 'replaced.wav');
    writeFileSync(out, 'old');
    const run = startRecord([{ lines: ['capture: tap'], frames: 200 }], ['--force', '--seconds', '1', out]);
    assert.equal(await within(run.exited, 'the recording'), 0, run.stderr);
    assert.deepEqual(readWav(out), countingUp(0, 16000));
  });
});
