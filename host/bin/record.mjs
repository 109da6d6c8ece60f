#!/usr/bin/env node
// Records what the Mac plays to a WAV file through the host library. See usage below.
//
// The recording stays aligned with the time it ran: each hole in the audio (cycles lost at the
// source, the moment of a restart, audio dropped behind a stalled disk) is filled with silence
// and said on the status line. The file is a valid WAV file at every moment (its sizes are
// brought up to date every second, and count only what the disk took), so a recording cut short
// by a kill, a hang-up or a full disk plays up to where it stopped. A file that never got any
// audio because the capture or the file failed is removed, so that trying again needs no --force.
//
// main() is the whole command, given its arguments and its standard output and error, so that a
// test runs it without a process of its own; run as a program (also through the tovrin-record
// link that npm makes), the file calls it with the process's own.
import { realpathSync, statSync } from 'node:fs';
import { dirname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { captureModes, captureSystemAudio, defaultSilenceMs, LevelMeter, reportTag, sampleRateHz } from '../index.mjs';
import { maxDataBytes, WavFileWriter } from '../lib/wav_file.mjs';

// The longest recording a WAV file can hold, 16-bit mono: about 37 hours.
const maxSeconds = Math.floor(maxDataBytes / 2 / sampleRateHz);

const usage = `usage: record.mjs [options] OUT.wav

Records what the Mac plays (16 kHz mono, 16-bit) to OUT.wav until the time is up or Ctrl-C.

options:
  -s, --seconds N   how long to record (default 10; a positive number, at most ${maxSeconds})
  -m, --mode MODE   auto (default), tap or sck: the capture's back-end
  -b, --binary PATH the tovrin-audio-tap to run (default: found as the library finds it)
  -f, --force       replace OUT.wav if it exists
  -h, --help        print this and exit

Prints the back-end, a level line per second (with any gap in the audio), and each restart.
Exits 0 when the recording ended as asked, 1 when the capture or the file failed, 2 on a bad
argument.`;

const optionSpecs = {
  seconds: { type: 'string', short: 's', default: '10' },
  mode: { type: 'string', short: 'm', default: 'auto' },
  binary: { type: 'string', short: 'b' },
  force: { type: 'boolean', short: 'f', default: false },
  help: { type: 'boolean', short: 'h', default: false },
};

// The arguments as {seconds, mode, binary, force, outPath}, {help: true}, or {problem} in one
// line. Node's parser runs without its own checks, which would refuse "--seconds -1" as an
// ambiguous option in words of its own; every check is made here on its tokens instead.
function parseArguments(argv) {
  const { values, positionals, tokens } = parseArgs({
    args: argv,
    options: optionSpecs,
    allowPositionals: true,
    strict: false,
    tokens: true,
  });
  for (const token of tokens) {
    if (token.kind !== 'option') continue;
    const spec = optionSpecs[token.name];
    if (spec === undefined) return { problem: `unknown option ${token.rawName}` };
    if (spec.type === 'boolean' && token.value !== undefined)
      return { problem: `--${token.name} takes no value; got "${token.value}"` };
    if (spec.type === 'string' && token.value === undefined) return { problem: `--${token.name} needs a value` };
  }
  if (values.help) return { help: true };
  const secondsText = values.seconds;
  const seconds = /^\s*[0-9.eE+]+\s*$/.test(secondsText) ? Number(secondsText) : NaN;
  if (!(seconds > 0) || !Number.isFinite(seconds))
    return { problem: `--seconds must be a positive number of seconds; got "${secondsText}"` };
  // Less than one sample would never end: the recording stops once a sample is written.
  if (Math.round(seconds * sampleRateHz) < 1)
    return { problem: `--seconds must be at least one sample (1/${sampleRateHz} s); got "${secondsText}"` };
  if (seconds > maxSeconds)
    return { problem: `--seconds must be at most ${maxSeconds}, what a WAV file holds; got "${secondsText}"` };
  if (!captureModes.includes(values.mode))
    return { problem: `--mode must be one of ${captureModes.join(', ')}; got "${values.mode}"` };
  if (positionals.length === 0) return { problem: 'no output file given' };
  if (positionals.length > 1)
    return { problem: `one output file only; got ${positionals.map((p) => `"${p}"`).join(', ')}` };
  return { seconds, mode: values.mode, binary: values.binary, force: values.force, outPath: positionals[0] };
}

const isFolder = (path) => {
  try {
    return statSync(path).isDirectory();
  } catch {
    return false;
  }
};

// The file's problems in one line each, as a person would fix them.
function fileProblem(outPath, error) {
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

const meterWidth = 40;
const floorDb = -60;
function meterLine(second, { rmsDb, peakDb }, notes) {
  const filled = Math.round(meterWidth * Math.max(0, Math.min(1, 1 - rmsDb / floorDb)));
  const bar = '#'.repeat(filled) + '.'.repeat(meterWidth - filled);
  const db = (value) => (Number.isFinite(value) ? value.toFixed(1).padStart(6) : '  -inf');
  const extra = notes.length > 0 ? `  ${notes.join(', ')}` : '';
  return `${String(second).padStart(4)} s [${bar}] rms ${db(rmsDb)} dBFS  peak ${db(peakDb)} dBFS${extra}`;
}

const stopSignals = ['SIGINT', 'SIGTERM', 'SIGHUP'];

// Runs the command with `argv` (the arguments after the program's name) and answers its exit
// status: 0 when the recording ended as asked, 1 when the capture or the file failed, 2 on a bad
// argument.
//   stdout, stderr: where its lines go (writable streams).
//   env: the capture tool's environment.
//   signals: what says SIGINT, SIGTERM and SIGHUP (the process; a test passes an emitter).
//   openFile: opens the WAV file (fs/promises' open; a test passes a disk of its own).
export async function main(
  argv,
  { stdout = process.stdout, stderr = process.stderr, env = process.env, signals = process, openFile } = {}
) {
  // A line for the person at the terminal; once standard output is gone (| head -1), nothing.
  let stdoutOpen = true;
  const say = (line) => {
    if (stdoutOpen) stdout.write(`${line}\n`);
  };
  const complain = (line) => stderr.write(`record: ${line}\n`);

  const options = parseArguments(argv);
  if (options.problem !== undefined) {
    complain(`${options.problem} (--help for the options)`);
    return 2;
  }
  if (options.help) {
    say(usage);
    return 0;
  }
  const { seconds, mode, binary, force, outPath } = options;

  let wav;
  try {
    wav = await WavFileWriter.create(outPath, { sampleRateHz, flag: force ? 'w' : 'wx', open: openFile });
  } catch (error) {
    complain(fileProblem(outPath, error));
    return 1;
  }

  const controller = new AbortController();
  const stop = (why) => {
    if (!controller.signal.aborted && why) say(why);
    controller.abort();
  };
  const onSignal = () => stop('stopping...');
  // A reader that went away (| head -1) ends the recording as Ctrl-C would, with the file finished.
  const onStdoutError = (error) => {
    stdoutOpen = false;
    if (error.code !== 'EPIPE') complain(`standard output: ${error.message}`);
    stop();
  };
  for (const name of stopSignals) signals.on(name, onSignal);
  stdout.on('error', onStdoutError);
  try {
    return await record({ seconds, mode, binary, outPath, env, wav, signal: controller.signal, stop, say, complain });
  } finally {
    for (const name of stopSignals) signals.off(name, onSignal);
    stdout.off('error', onStdoutError);
  }
}

async function record({ seconds, mode, binary, outPath, env, wav, signal, stop, say, complain }) {
  const capture = captureSystemAudio({ mode, binary, env, signal, fillGaps: true });
  // Gaps and silence of the second being recorded, said on its level line.
  const notes = [];
  capture.on('backend', (backend) => say(`back-end: ${backend}`));
  capture.on('report', ({ tag, message }) => {
    if (tag !== reportTag.capture) say(`tool: ${tag === null ? '' : `${tag}: `}${message}`);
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
        failure = fileProblem(outPath, error);
        break;
      }
      written += kept.length;
      meter.add(kept, (level) => say(meterLine(++second, level, notes.splice(0))));
      if (written >= wantedSamples) stop();
    }
  } catch (error) {
    failure = `${error.message}${error.hint ? `\nhint: ${error.hint}` : ''}`;
  }

  // A failure before any audio reached the file leaves nothing worth keeping.
  let removed = false;
  if (failure !== null && wav.dataBytes === 0) {
    try {
      await wav.discard();
      removed = true;
    } catch {
      // The failure already said is the one that matters; the empty recording stays.
    }
  } else {
    try {
      await wav.close();
    } catch (error) {
      failure ??= fileProblem(outPath, error);
    }
  }
  await capture.outcome;

  if (notes.length > 0) say(`       ${notes.join(', ')}`);
  if (removed) say(`nothing recorded; removed ${outPath}`);
  else say(`wrote ${(wav.dataBytes / 2 / sampleRateHz).toFixed(2)} s to ${outPath}`);
  if (failure === null) return 0;
  complain(failure);
  return 1;
}

// Run as a program: Node gives the module's real path, and argv[1] may be a link to it (npm's
// tovrin-record in node_modules/.bin), so both are compared as real paths.
function isEntryModule() {
  if (!process.argv[1]) return false;
  try {
    return import.meta.url === pathToFileURL(realpathSync(process.argv[1])).href;
  } catch {
    return false;
  }
}

if (isEntryModule()) process.exit(await main(process.argv.slice(2)));
