#!/usr/bin/env node
// Records what the Mac plays to a WAV file through the host library. See usage below.
//
// The recording stays aligned with the time it ran: each hole in the audio (cycles lost at the
// source, the moment of a restart, audio dropped behind a stalled disk) is filled with silence
// and said on the status line. The file is a valid WAV file at every moment (its sizes are
// brought up to date every second), so a recording cut short by a kill, a hang-up or a full disk
// plays up to where it stopped.
import { statSync } from 'node:fs';
import { dirname } from 'node:path';
import { parseArgs } from 'node:util';
import { captureModes, captureSystemAudio, defaultSilenceMs, LevelMeter, sampleRateHz } from '../index.mjs';
import { WavFileWriter } from '../lib/wav_file.mjs';

const usage = `usage: record.mjs [options] OUT.wav

Records what the Mac plays (16 kHz mono, 16-bit) to OUT.wav until the time is up or Ctrl-C.

options:
  -s, --seconds N   how long to record (default 10; a positive number)
  -m, --mode MODE   auto (default), tap or sck: the capture's back-end
  -b, --binary PATH the tovrin-audio-tap to run (default: the build directory's)
  -f, --force       replace OUT.wav if it exists
  -h, --help        print this and exit

Prints the back-end, a level line per second (with any gap in the audio), and each restart.
Exits 0 when the recording ended as asked, 1 when the capture or the file failed, 2 on a bad
argument.`;

// A line for the person at the terminal; once standard output is gone (| head -1), nothing.
let stdoutOpen = true;
const say = (line) => {
  if (stdoutOpen) process.stdout.write(`${line}\n`);
};
const fail = (line, status) => {
  process.stderr.write(`record: ${line}\n`);
  process.exit(status);
};
const badArgument = (line) => fail(`${line}\n${usage.split('\n')[0]} (--help for more)`, 2);

let options;
try {
  options = parseArgs({
    allowPositionals: true,
    options: {
      seconds: { type: 'string', short: 's', default: '10' },
      mode: { type: 'string', short: 'm', default: 'auto' },
      binary: { type: 'string', short: 'b' },
      force: { type: 'boolean', short: 'f', default: false },
      help: { type: 'boolean', short: 'h', default: false },
    },
  });
} catch (error) {
  badArgument(error.message);
}
if (options.values.help) {
  say(usage);
  process.exit(0);
}
const secondsText = options.values.seconds;
const seconds = /^\s*[0-9.eE+]+\s*$/.test(secondsText) ? Number(secondsText) : NaN;
if (!(seconds > 0) || !Number.isFinite(seconds))
  badArgument(`--seconds must be a positive number of seconds; got "${secondsText}"`);
if (!captureModes.includes(options.values.mode))
  badArgument(`--mode must be one of ${captureModes.join(', ')}; got "${options.values.mode}"`);
if (options.positionals.length === 0) badArgument('no output file given');
if (options.positionals.length > 1)
  badArgument(`one output file only; got ${options.positionals.map((p) => `"${p}"`).join(', ')}`);
const outPath = options.positionals[0];

const isFolder = (path) => {
  try {
    return statSync(path).isDirectory();
  } catch {
    return false;
  }
};

// The file's problems in one line each, as a person would fix them.
function fileProblem(error) {
  switch (error.code) {
    case 'EEXIST':
      return isFolder(outPath)
        ? `cannot write ${outPath}: it is a folder`
        : `${outPath} exists; pass --force to replace it`;
    case 'ENOENT':
      return `cannot write ${outPath}: there is no folder ${dirname(outPath)}`;
    case 'ENOTDIR':
      return `cannot write ${outPath}: ${dirname(outPath)} is not a folder`;
    case 'EISDIR':
      return `cannot write ${outPath}: it is a folder`;
    case 'EACCES':
    case 'EPERM':
    case 'EROFS':
      return `cannot write ${outPath}: not allowed`;
    case 'ENOSPC':
    case 'EDQUOT':
      return `cannot write ${outPath}: the disk is full`;
    default:
      return `cannot write ${outPath}: ${error.message}`;
  }
}

let wav;
try {
  wav = await WavFileWriter.create(outPath, { sampleRateHz, flag: options.values.force ? 'w' : 'wx' });
} catch (error) {
  fail(fileProblem(error), 1);
}

const meterWidth = 40;
const floorDb = -60;
function meterLine(second, { rmsDb, peakDb }, notes) {
  const filled = Math.round(meterWidth * Math.max(0, Math.min(1, 1 - rmsDb / floorDb)));
  const bar = '#'.repeat(filled) + '.'.repeat(meterWidth - filled);
  const db = (value) => (Number.isFinite(value) ? value.toFixed(1).padStart(6) : '  -inf');
  const extra = notes.length > 0 ? `  ${notes.join(', ')}` : '';
  return `${String(second).padStart(4)} s [${bar}] rms ${db(rmsDb)} dBFS  peak ${db(peakDb)} dBFS${extra}`;
}

const controller = new AbortController();
const stop = (why) => {
  if (!controller.signal.aborted && why) say(why);
  controller.abort();
};
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => stop('stopping...'));
// A reader that went away (| head -1) ends the recording as Ctrl-C would, with the file finished.
process.stdout.on('error', (error) => {
  stdoutOpen = false;
  if (error.code !== 'EPIPE') process.stderr.write(`record: standard output: ${error.message}\n`);
  stop();
});

const capture = captureSystemAudio({
  mode: options.values.mode,
  binary: options.values.binary,
  signal: controller.signal,
  fillGaps: true,
});
// Gaps and silence of the second being recorded, said on its level line.
const notes = [];
capture.on('backend', (backend) => say(`back-end: ${backend}`));
capture.on('report', ({ tag, message }) => {
  if (tag !== 'capture') say(`tool: ${tag === null ? '' : `${tag}: `}${message}`);
});
capture.on('restart', ({ attempt, delayMs, reason }) => {
  const why = reason ? `${reason.tag}: ${reason.message}` : 'status 75';
  say(`restart ${attempt} ${delayMs === 0 ? 'at once' : `in ${delayMs} ms`} (${why})`);
});
capture.on('gap', ({ lostMs, cause }) => notes.push(`gap ${Math.round(lostMs)} ms (${cause}), filled with silence`));
capture.on('overrun', ({ lostMs }) => notes.push(`${Math.round(lostMs)} ms dropped: the file is written too slowly`));
capture.on('silence', () =>
  notes.push(
    `digital silence for ${defaultSilenceMs / 1000} s: nothing plays, or the permission to record was withdrawn`
  )
);
capture.on('sound', () => notes.push('sound again'));

const wantedSamples = Math.round(seconds * sampleRateHz);
const meter = new LevelMeter(sampleRateHz);
let written = 0;
let second = 0;
let failure = null;
try {
  for await (const { samples } of capture) {
    if (written >= wantedSamples) continue; // the rest of the stop's frames
    const kept = samples.subarray(0, wantedSamples - written);
    try {
      await wav.write(kept);
    } catch (error) {
      failure = fileProblem(error);
      break;
    }
    written += kept.length;
    meter.add(kept, (level) => say(meterLine(++second, level, notes.splice(0))));
    if (written >= wantedSamples) stop();
  }
} catch (error) {
  failure = `${error.message}${error.hint ? `\nhint: ${error.hint}` : ''}`;
}
try {
  await wav.close();
} catch (error) {
  failure ??= fileProblem(error);
}
await capture.outcome;

if (notes.length > 0) say(`       ${notes.join(', ')}`);
say(`wrote ${(written / sampleRateHz).toFixed(2)} s to ${outPath}`);
if (failure !== null) fail(failure, 1);
process.exit(0);
