// The record command: the WAV file it writes (header sizes, the samples in order across a
// restart), what it prints, and a clean stop on SIGINT. The tool here is the test double, whose
// samples count up; a recording of the real tool is in host_capture.test.mjs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fakeAudioTap, fakeToolPlan } from './support/fake_tool_plan.mjs';
import { within } from './support/within.mjs';

const record = path.resolve(import.meta.dirname, '../../host/bin/record.mjs');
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
  child.stdout.on('data', (chunk) => { run.stdout += chunk; });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exited = new Promise((resolve) => child.once('close', (code) => resolve(code)));
  return run;
}

// The header of a 16 kHz mono 16-bit WAV file and its samples; the sizes must agree with the file.
function readWav(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8, 'RIFF size');
  assert.equal(bytes.toString('latin1', 8, 16), 'WAVEfmt ');
  assert.deepEqual([bytes.readUInt16LE(20), bytes.readUInt16LE(22), bytes.readUInt32LE(24), bytes.readUInt16LE(34)], [1, 1, 16000, 16]);
  assert.equal(bytes.toString('latin1', 36, 40), 'data');
  assert.equal(bytes.readUInt32LE(40), bytes.length - 44, 'data size');
  const data = bytes.subarray(44);
  return Array.from({ length: data.length / 2 }, (_, i) => data.readInt16LE(2 * i));
}

const countingUp = (from, count) => Array.from({ length: count }, (_, i) => from + i);

test('records the asked seconds across a restart, with level lines and the restart', async () => {
  const out = path.join(directory, 'restart.wav');
  const run = startRecord([
    { lines: ['capture: tap'], frames: 100, lastLines: ['device-changed: default output device changed'], end: { exit: 75 } },
    { lines: ['capture: tap'], flood: true, end: 'on-stdin-close' },
  ], ['--seconds', '1.5', out]);
  assert.equal(await within(run.exited, 'the end of the recording'), 0, run.stderr);
  // The double's samples count up from 0 in each run: 100 frames of 160, then the rest.
  assert.deepEqual(readWav(out), [...countingUp(0, 16000), ...countingUp(0, 8000)]);
  const lines = run.stdout.split('\n');
  assert.deepEqual(lines.filter((l) => /^(back-end|restart)/.test(l)), [
    'back-end: tap',
    'restart 1 in 250 ms (device-changed: default output device changed)',
    'back-end: tap',
  ]);
  assert.equal(lines.filter((l) => /^ +1 s \[#+\.*\] rms +-?\d+\.\d dBFS +peak +-?\d+\.\d dBFS$/.test(l)).length, 1, run.stdout);
  assert.match(run.stdout, /wrote 1\.50 s to /);
});

test('SIGINT stops the recording and keeps a whole file', async () => {
  const out = path.join(directory, 'interrupted.wav');
  const run = startRecord([{ lines: ['capture: tap'], frames: 20, end: 'on-stdin-close' }], ['--seconds', '3600', out]);
  await within(new Promise((resolve) => {
    run.child.stdout.on('data', () => { if (run.stdout.includes('back-end: tap')) resolve(); });
  }), 'the back-end line');
  run.child.kill('SIGINT');
  assert.equal(await within(run.exited, 'the end after SIGINT'), 0, run.stderr);
  const samples = readWav(out);
  assert.deepEqual(samples, countingUp(0, samples.length));
  assert.ok(samples.length <= 20 * 160);
});

test('a capture that fails ends the command with status 1 and the tool\'s reason', async () => {
  const out = path.join(directory, 'failed.wav');
  const run = startRecord([{ lastLines: ['permission-denied: not granted'], end: { exit: 77 } }], [out]);
  assert.equal(await within(run.exited, 'the end'), 1);
  assert.match(run.stderr, /the capture ended permission-denied with status 77: permission-denied: not granted/);
  assert.deepEqual(readWav(out), []);
});
