#!/usr/bin/env node
// A test double of tovrin-audio-tap for the host library's process handling only: it writes the
// frames, bytes and report lines a plan asks for and ends the way the plan says, so that tests can
// reach exit statuses, restarts and stop escalation at will. Capture itself is tested against the
// real tool.
//
// FAKE_TOOL_PLAN names a JSON file {"log": PATH, "runs": [RUN, ...]}. Each start appends its
// arguments as one line to the log and follows runs[n] (the last run repeats). A RUN has, all
// optional, in the order they happen:
//   lines: report lines to write first ("capture: tap")
//   frames: how many frames to write (samples 0, 1, 2, ... across the run), samplesPerFrame
//           (default 160: 10 ms); each frame is stamped startMs (default 0) plus the time of the
//           samples before it, as a real capture's host clock would
//   paced: true to write each frame when its time has come (10 ms apart), as the real tool does
//   holes: [[AFTER, COUNT], ...] leaves out COUNT frames after the AFTER-th written frame (their
//          time passes: the next frame's stamp jumps), as cycles lost at the source
//   zeros: [FROM, COUNT] makes frames FROM .. FROM+COUNT-1 all zeros
//   flood: true to write frames without end, as fast as the reader takes them, with a line
//          "written: BYTES" on standard error after each 256 KiB
//   bytes: hex to write to standard output after the frames
//   lastLines: report lines to write next
//   end: {"exit": STATUS} | {"signal": NAME} (sent to itself) | "on-stdin-close" (the tool's own
//        way: end of standard input, SIGTERM or SIGINT end it with 0) | "on-sigterm" (standard
//        input is ignored) | "never" (only SIGKILL ends it). Default {"exit": 0}.
import { appendFileSync, readFileSync } from 'node:fs';
import { encodeFrame } from '../../../../host/lib/frame_format.mjs';

const plan = JSON.parse(readFileSync(process.env.FAKE_TOOL_PLAN, 'utf8'));
let started = 0;
try {
  started = readFileSync(plan.log, 'utf8').split('\n').length - 1;
} catch {}
appendFileSync(plan.log, `${JSON.stringify(process.argv.slice(2))}\n`);
const run = plan.runs[Math.min(started, plan.runs.length - 1)];
const end = run.end ?? { exit: 0 };

// Ends the way the real tool does on its own signals and end of input.
if (end === 'on-stdin-close' || end === 'on-sigterm') {
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
} else if (end === 'never') {
  process.on('SIGTERM', () => {});
  process.on('SIGINT', () => {});
}
if (end === 'on-stdin-close') process.stdin.on('end', () => process.exit(0));
process.stdin.resume(); // consumed and ignored, as the tool does
// Signal handlers do not keep Node running; this does, until one of the ends above.
if (typeof end === 'string') setInterval(() => {}, 1 << 30);

const write = (stream, bytes) =>
  new Promise((resolve) => {
    if (stream.write(bytes)) resolve();
    else stream.once('drain', resolve);
  });
let sequence = 0;
let written = 0;
let slot = 0; // frames of time passed, written or left out
const samplesPerFrame = run.samplesPerFrame ?? 160;
const holes = new Map(run.holes ?? []);
function nextFrame() {
  const samples = new Int16Array(samplesPerFrame);
  const [zeroFrom, zeroCount] = run.zeros ?? [0, 0];
  const silent = written >= zeroFrom && written < zeroFrom + zeroCount;
  for (let i = 0; i < samplesPerFrame; i += 1) samples[i] = silent ? 0 : (sequence * samplesPerFrame + i) & 0x7fff;
  const frame = encodeFrame((run.startMs ?? 0) + (slot * samplesPerFrame) / 16, samples);
  sequence += 1;
  written += 1;
  slot += 1 + (holes.get(written) ?? 0);
  return frame;
}

for (const line of run.lines ?? []) await write(process.stderr, `${line}\n`);
const startedAt = performance.now();
for (let i = 0; i < (run.frames ?? 0); i += 1) {
  if (run.paced) {
    const due = startedAt + (slot * samplesPerFrame) / 16 - performance.now();
    if (due > 0) await new Promise((resolve) => setTimeout(resolve, due));
  }
  await write(process.stdout, nextFrame());
}
if (run.flood) {
  let bytes = 0;
  let reported = 0;
  for (;;) {
    const frame = nextFrame();
    await write(process.stdout, frame);
    bytes += frame.length;
    if (bytes - reported >= 256 * 1024) {
      reported = bytes;
      await write(process.stderr, `written: ${bytes}\n`);
    }
  }
}
if (run.bytes) await write(process.stdout, Buffer.from(run.bytes, 'hex'));
for (const line of run.lastLines ?? []) await write(process.stderr, `${line}\n`);
// Exits only once the pipe has taken every byte written: an exit with writes still queued would
// lose them, which the real tool, writing synchronously, never does.
const flushed = (stream) => new Promise((resolve) => stream.write('', resolve));
if (end.exit !== undefined) {
  await flushed(process.stdout);
  await flushed(process.stderr);
  process.exit(end.exit);
}
if (end.signal !== undefined) process.kill(process.pid, end.signal);
