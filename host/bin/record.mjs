#!/usr/bin/env node
// Records what the Mac plays to a WAV file through the host library:
//
//   node host/bin/record.mjs [--seconds N] [--mode auto|tap|sck] [--binary PATH] out.wav
//
// Prints the back-end, a level line per second of audio and each restart; Ctrl-C stops the
// capture cleanly and keeps what was recorded. Exits 0 when the recording ended as asked.
import { parseArgs } from 'node:util';
import { captureSystemAudio, sampleRateHz } from '../index.mjs';
import { LevelMeter } from '../lib/level_meter.mjs';
import { WavFileWriter } from '../lib/wav_file.mjs';

const usage = 'usage: record.mjs [--seconds N] [--mode auto|tap|sck] [--binary PATH] out.wav';
let options;
try {
  options = parseArgs({
    allowPositionals: true,
    options: { seconds: { type: 'string', default: '10' }, mode: { type: 'string', default: 'auto' }, binary: { type: 'string' } },
  });
} catch (error) {
  console.error(`${error.message}\n${usage}`);
  process.exit(2);
}
const seconds = Number(options.values.seconds);
if (options.positionals.length !== 1 || !(seconds > 0)) {
  console.error(usage);
  process.exit(2);
}
const outPath = options.positionals[0];

const meterWidth = 40;
const floorDb = -60;
function meterLine(second, { rmsDb, peakDb }) {
  const filled = Math.round(meterWidth * Math.max(0, Math.min(1, 1 - rmsDb / floorDb)));
  const bar = '#'.repeat(filled) + '.'.repeat(meterWidth - filled);
  const db = (value) => (Number.isFinite(value) ? value.toFixed(1).padStart(6) : '  -inf');
  return `${String(second).padStart(4)} s [${bar}] rms ${db(rmsDb)} dBFS  peak ${db(peakDb)} dBFS`;
}

const controller = new AbortController();
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    if (!controller.signal.aborted) console.log('stopping...');
    controller.abort();
  });
}

let capture;
try {
  capture = captureSystemAudio({ mode: options.values.mode, binary: options.values.binary, signal: controller.signal });
} catch (error) {
  console.error(`${error.message}\n${usage}`);
  process.exit(2);
}
capture.on('backend', (backend) => console.log(`back-end: ${backend}`));
capture.on('report', ({ tag, message }) => {
  if (tag !== 'capture') console.log(`tool: ${tag === null ? '' : `${tag}: `}${message}`);
});
capture.on('restart', ({ attempt, delayMs, reason }) => {
  const why = reason ? `${reason.tag}: ${reason.message}` : 'status 75';
  console.log(`restart ${attempt} in ${delayMs} ms (${why})`);
});

const wav = await WavFileWriter.create(outPath, { sampleRateHz });
const wantedSamples = Math.round(seconds * sampleRateHz);
const meter = new LevelMeter(sampleRateHz);
let written = 0;
let second = 0;
for await (const { samples } of capture) {
  const kept = samples.subarray(0, wantedSamples - written);
  await wav.write(kept);
  written += kept.length;
  meter.add(kept, (level) => console.log(meterLine(++second, level)));
  if (written >= wantedSamples) controller.abort();
}
await wav.close();
const outcome = await capture.outcome;

console.log(`wrote ${(written / sampleRateHz).toFixed(2)} s to ${outPath}`);
const asked = outcome.stopped && (outcome.kind === 'ended' || outcome.kind === 'restartable');
if (!asked) {
  const report = outcome.report ? `: ${outcome.report.tag ?? ''}${outcome.report.tag ? ': ' : ''}${outcome.report.message}` : '';
  const how = outcome.signal ? ` by ${outcome.signal}` : outcome.status !== null ? ` with status ${outcome.status}` : '';
  console.error(`the capture ended ${outcome.kind}${how}${report}${outcome.error ? ` (${outcome.error.message})` : ''}`);
}
process.exit(asked || outcome.kind === 'ended' ? 0 : 1);
