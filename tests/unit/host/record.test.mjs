// The record command: the WAV file it writes (header sizes, the samples in order across a
// restart with the hole filled), what it prints, its arguments and file problems, and how it
// stops (signals, a reader that went away, a kill, a full disk). The tool here is the test
// double, whose samples count up; a recording of the real tool is in host_capture.test.mjs.
// What needs a process of its own (signals, a kill, a closed pipe) runs the command as one;
// the rest calls its main() in this process, where a disk that fills up can be made.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { open } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { Writable } from 'node:stream';
import { fileURLToPath } from 'node:url';
import { after, describe, test } from 'node:test';
import { main } from '../../../host/bin/record.mjs';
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

// Runs the command in this process against the test double; answers its status and what it
// printed. `openFile` stands for the file system's open (see diskOf).
async function runMain(runs, args, { openFile } = {}) {
  const plan = fakeToolPlan(runs);
  plans.push(plan);
  const printed = { stdout: '', stderr: '' };
  const collect = (name) =>
    new Writable({
      write(chunk, _encoding, callback) {
        printed[name] += chunk;
        callback();
      },
    });
  const status = await within(
    main(['--binary', fakeAudioTap, ...args], {
      stdout: collect('stdout'),
      stderr: collect('stderr'),
      env: plan.env,
      signals: new EventEmitter(),
      openFile,
    }),
    `record ${args.join(' ')}`
  );
  return { status, ...printed };
}

// Opens files on a disk of the test's own: each file holds at most `capacity` bytes (a write
// that reaches past it lands what fits, and a write with no room left fails with ENOSPC, as on
// a full disk), and each write lands at most `mostPerWrite` bytes (a short write with room to
// spare, which the file system may make at any time).
function diskOf({ capacity = Infinity, mostPerWrite = Infinity }) {
  return async (file, flag) => {
    const handle = await open(file, flag);
    return {
      async write(buffer, offset, length, position) {
        const room = capacity - position;
        if (room <= 0) throw Object.assign(new Error('ENOSPC: no space left on device, write'), { code: 'ENOSPC' });
        return handle.write(buffer, offset, Math.min(length, room, mostPerWrite), position);
      },
      stat: () => handle.stat(),
      close: () => handle.close(),
    };
  };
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
  assert.match(run.stdout, /^nothing recorded; removed .*failed\.wav$/m);
  assert.equal(existsSync(out), false, 'a file with no audio is left behind');
  const retry = await runMain([{ lines: ['capture: tap'], frames: 100 }], ['--seconds', '1', out]);
  assert.equal(retry.status, 0, retry.stderr);
  assert.deepEqual(readWav(out), countingUp(0, 16000));
});

describe('arguments', () => {
  const rows = [
    { args: ['--seconds', '0'], error: '--seconds must be a positive number of seconds; got "0"' },
    { args: ['--seconds', '-1'], error: '--seconds must be a positive number of seconds; got "-1"' },
    { args: ['-s', '-1'], error: '--seconds must be a positive number of seconds; got "-1"' },
    { args: ['--seconds=-3'], error: '--seconds must be a positive number of seconds; got "-3"' },
    { args: ['--seconds', 'abc'], error: '--seconds must be a positive number of seconds; got "abc"' },
    { args: ['--seconds', '0x10'], error: '--seconds must be a positive number of seconds; got "0x10"' },
    { args: ['--seconds', '1e400'], error: '--seconds must be a positive number of seconds; got "1e400"' },
    // Shorter than a sample would never end; longer than a WAV file holds would end in a failure.
    { args: ['--seconds', '0.00001'], error: '--seconds must be at least one sample (1/16000 s); got "0.00001"' },
    { args: ['--seconds', '134218'], error: '--seconds must be at most 134217, what a WAV file holds; got "134218"' },
    { args: ['--mode', 'mic'], error: '--mode must be one of auto, tap, sck; got "mic"' },
    { args: ['--mode'], error: '--mode needs a value', noFile: true },
    { args: ['--force=yes'], error: '--force takes no value; got "yes"' },
    { args: ['--loud'], error: 'unknown option --loud' },
    { args: ['-x'], error: 'unknown option -x' },
    { args: [], error: 'no output file given', noFile: true },
    { args: ['other.wav'], error: 'one output file only; got "DIR/other.wav", "DIR/out.wav"' },
  ];
  for (const row of rows) {
    test(`${row.args.join(' ') || 'no arguments'}: one line of what is wrong, status 2, no file`, async () => {
      const folder = mkdtempSync(path.join(directory, 'args-'));
      const out = path.join(folder, 'out.wav');
      const args = row.args.map((arg) => (arg.endsWith('.wav') ? path.join(folder, arg) : arg));
      const { status, stdout, stderr } = await runMain([{}], row.noFile ? args : [...args, out]);
      assert.equal(status, 2);
      assert.equal(stderr, `record: ${row.error.replaceAll('DIR', folder)} (--help for the options)\n`);
      assert.equal(stdout, '');
      assert.equal(existsSync(out), false);
    });
  }

  for (const flag of ['--help', '-h']) {
    test(`${flag} prints the usage and exits 0`, async () => {
      const { status, stdout } = await runMain([{}], [flag]);
      assert.equal(status, 0);
      assert.match(stdout, /^usage: record\.mjs \[options\] OUT\.wav$/m);
      assert.match(stdout, /--force/);
    });
  }

  test('runs as a program through a link to it, as npm installs tovrin-record', async () => {
    const link = path.join(directory, 'tovrin-record');
    symlinkSync(record, link);
    const child = spawn(process.execPath, [link, '--help']);
    let stdout = '';
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
    });
    const status = await within(new Promise((resolve) => child.once('close', resolve)), 'the usage');
    assert.equal(status, 0);
    assert.match(stdout, /^usage: record\.mjs/);
  });
});

describe('a disk that fills up', () => {
  // Two seconds of the double's samples (64,000 bytes) for a recording of one second. `claims`:
  // the data size the header must say, null when the file must be gone.
  const rows = [
    { name: 'no room for the header', capacity: 20, claims: null },
    { name: 'no room for the first samples', capacity: 44, claims: null },
    { name: 'room for half a sample', capacity: 45, claims: null },
    { name: 'the first write cut short, inside a sample', capacity: 44 + 1001, claims: 1000 },
    { name: 'a later write cut short', capacity: 44 + 20_000, claims: 20_000 },
    { name: 'short writes with room to spare', mostPerWrite: 333, claims: 32_000, status: 0 },
  ];
  for (const row of rows) {
    test(`${row.name}: the header says what the file holds`, async () => {
      const out = path.join(directory, `disk-${row.capacity ?? row.mostPerWrite}.wav`);
      const { status, stderr } = await runMain([{ lines: ['capture: tap'], frames: 200 }], ['--seconds', '1', out], {
        openFile: diskOf(row),
      });
      assert.equal(status, row.status ?? 1, stderr);
      assert.equal(stderr, row.status === 0 ? '' : `record: cannot write ${out}: the disk is full\n`);
      if (row.claims === null) {
        assert.equal(existsSync(out), false, 'a file with no audio is left behind');
        return;
      }
      const samples = readWav(out, { whole: false });
      assert.equal(samples.length * 2, row.claims);
      assert.deepEqual(samples, countingUp(0, samples.length));
      assert.equal(statSync(out).size, Math.min(row.capacity ?? Infinity, 44 + 32_000));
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
    test(`${row.name}: one line, status 1, and what was there stays`, async () => {
      const existed = existsSync(row.out);
      const run = startRecord(
        [{ lines: ['capture: tap'], frames: 200 }],
        [...(row.force ? ['--force'] : []), '--seconds', '1', row.out]
      );
      assert.equal(await within(run.exited, 'the refusal'), 1);
      assert.equal(run.stderr, `record: ${row.error}\n`);
      assert.equal(existsSync(row.out), existed);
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
