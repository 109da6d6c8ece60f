// An application's own test, run in a folder that installed @tovrin/host from its tarball (see
// ../host_package.test.mjs): it imports the package by name, with no checkout and no
// TOVRIN_BUILD_DIR to fall back on, so every binary it runs comes from the installed package.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { captureSystemAudio, LevelMeter, loadPanel, sampleRateHz } from '@tovrin/host';
import { startSimulatedMac } from '@tovrin/host/testing';

// A 440 Hz sine at half of full scale has an RMS of -9 dBFS; silence has none at all.
const soundDb = -30;

let mac;
before(async () => {
  assert.equal(process.env.TOVRIN_BUILD_DIR, undefined, 'the binaries must come from the package');
  mac = await startSimulatedMac({ world: { osVersion: '15.1.0' } });
  await mac.playTone({ hz: 440, level: 0.5 });
});
after(() => mac?.stop());

test('a capture through the test kit delivers the tone that plays', async () => {
  const capture = captureSystemAudio({ mode: 'tap', env: mac.env });
  const meter = new LevelMeter(sampleRateHz / 2);
  const levels = [];
  for await (const { samples } of capture) {
    meter.add(samples, (level) => levels.push(level.rmsDb));
    if (levels.length === 2) break;
  }
  assert.equal((await capture.outcome).kind, 'stopped');
  assert.ok(
    levels.every((db) => db > soundDb),
    `levels ${levels.join(', ')} dBFS`
  );
});

test('tovrin-record writes a WAV file of the tone', async () => {
  const out = path.join(process.cwd(), 'tone.wav');
  const record = path.join(process.cwd(), 'node_modules', '.bin', 'tovrin-record');
  await promisify(execFile)(record, ['--seconds', '1', '--mode', 'tap', '--force', out], { env: mac.env });
  const wav = readFileSync(out);
  assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
  assert.equal(wav.readUInt32LE(4), wav.length - 8);
  assert.equal(wav.toString('latin1', 8, 16), 'WAVEfmt ');
  const format = {
    encoding: wav.readUInt16LE(20),
    channels: wav.readUInt16LE(22),
    rate: wav.readUInt32LE(24),
    bits: wav.readUInt16LE(34),
  };
  assert.deepEqual(format, { encoding: 1, channels: 1, rate: sampleRateHz, bits: 16 });
  assert.equal(wav.toString('latin1', 36, 40), 'data');
  const dataBytes = wav.readUInt32LE(40);
  assert.equal(dataBytes, wav.length - 44);
  // Every gap is filled with silence, so one second is exactly one second of samples.
  assert.equal(dataBytes, sampleRateHz * 2);
  const samples = new Int16Array(wav.buffer.slice(wav.byteOffset + 44, wav.byteOffset + wav.length));
  const meter = new LevelMeter(samples.length);
  let rmsDb = -Infinity;
  meter.add(samples, (level) => (rmsDb = level.rmsDb));
  assert.ok(rmsDb > soundDb, `the recording's level is ${rmsDb} dBFS`);
});

test("the package's panel addon loads into this node", () => {
  const panel = loadPanel();
  // A handle with no view behind it is refused, not a crash.
  assert.equal(panel.preventActivation(Buffer.alloc(8)), false);
});
