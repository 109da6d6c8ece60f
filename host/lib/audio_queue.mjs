// The capture's frames between the tool's pipe and the consumer. The pipe is read as fast as
// the tool writes, so the tool is never held back (a blocked tool loses its IO cycles); what the
// consumer has not taken waits here, bounded in seconds of audio. Past the bound the oldest
// audio is dropped and said ('overrun').
//
// Every hole in the audio is measured and said once ('gap', and as `gap` on the first frame
// handed out after it, or on the first frame of the silence that fills it): a frame that starts
// later than the previous one ended, by more than gapToleranceMs. Its cause is
// 'device' (cycles lost before the tool wrote them), 'restart' (the time between two runs of the
// tool) or 'overrun' (dropped here). With fillGaps, silence of the hole's length is handed out
// before the frame after it, so that the audio stays aligned with the time it covers.
//
// Time stamps of one run are on one clock. Across a restart they are compared directly when both
// runs are known to use the same clock (the same back-end: a process tap stamps with the host
// clock, a screen-capture stream with the monotonic clock); otherwise, as after auto mode fell
// back to the other back-end, the hole is measured on this process's clock, from when each run's
// frames arrived (each run's stamps are mapped to it by their smallest arrival delay).
import { Fifo } from './fifo.mjs';
import { sampleRateHz } from './frame_format.mjs';
import { SilenceDetector, defaultSilenceMs } from './silence_detector.mjs';

export const defaultMaxBufferedMs = 60_000;
// Holes up to this are jitter, not lost audio: the converter hands a tap cycle's samples out in
// uneven pieces, so a frame's stamp and the end of the one before it differ by up to about 2 ms;
// a lost cycle is 10.7 ms.
export const gapToleranceMs = 4;
// Filled silence comes in frames of at most a second, never as one huge allocation for a long
// hole.
const maxSilenceFrameSamples = sampleRateHz;

const durationMs = (frame) => (frame.samples.length * 1000) / sampleRateHz;

export class AudioQueue {
  #entries = new Fifo();
  #bufferedMs = 0;
  #maxBufferedMs;
  #fillGaps;
  #silence;
  // Frames and events to hand out before the next entry: a gap, then its silence.
  #pending = new Fifo();
  // The run whose frames are being added now: {clock, wallOffsetMs, audioMs}.
  #run = null;
  // The last frame added, across runs: where it ended, and the run it came from.
  #lastEnd = null;
  #lastRun = null;
  #firstOfRun = false;

  constructor({ maxBufferedMs = defaultMaxBufferedMs, fillGaps = false, silenceMs = defaultSilenceMs } = {}) {
    this.#maxBufferedMs = maxBufferedMs;
    this.#fillGaps = fillGaps;
    this.#silence = new SilenceDetector(silenceMs);
  }

  // Audio waiting here, in milliseconds.
  get bufferedMs() {
    return this.#bufferedMs;
  }
  get empty() {
    return this.#entries.length === 0 && this.#pending.length === 0;
  }
  // Audio the current (or last) run has delivered into the queue, in milliseconds.
  get runAudioMs() {
    return this.#run?.audioMs ?? 0;
  }
  // Whether the current (or last) run has delivered a sample other than zero.
  get runHeardSound() {
    return this.#run?.heardSound ?? false;
  }

  // A new run of the tool starts; `clock` names its stamps' clock when known (null otherwise).
  runStarted(clock = null) {
    this.#run = { clock, wallOffsetMs: Infinity, audioMs: 0, heardSound: false };
    this.#firstOfRun = true;
  }

  // The clock of the current run, once known (the back-end's report line may come after the
  // first frames; a hole at the restart is then measured on this process's clock).
  setClock(clock) {
    if (this.#run !== null && this.#run.clock === null && this.#firstOfRun) this.#run.clock = clock;
  }

  // Adds the frames of one pipe read, which arrived at `nowMs` (performance.now()). Answers the
  // events to emit at once: 'overrun', 'silence', 'sound'.
  add(frames, nowMs) {
    if (this.#run === null) this.runStarted();
    const run = this.#run;
    for (const frame of frames) {
      run.wallOffsetMs = Math.min(run.wallOffsetMs, nowMs - (frame.timestampMs + durationMs(frame)));
    }
    const events = [];
    for (const frame of frames) {
      const entry = { frame, gap: this.#holeBefore(frame) };
      const duration = durationMs(frame);
      this.#lastEnd = frame.timestampMs + duration;
      this.#lastRun = run;
      this.#firstOfRun = false;
      run.audioMs += duration;
      this.#entries.push(entry);
      this.#bufferedMs += duration;
      const heard = this.#silence.add(frame);
      if (heard !== null) events.push(heard);
      if (this.#silence.lastHadSound) run.heardSound = true;
    }
    const lostMs = this.#dropOverflow();
    if (lostMs > 0) events.unshift({ event: 'overrun', value: { lostMs } });
    return events;
  }

  // The next thing to hand out: {item} (a frame), {event, value} (a 'gap'), or null when empty.
  take() {
    if (this.#pending.length > 0) return this.#takePending();
    const entry = this.#entries.shift();
    if (entry === undefined) return null;
    this.#bufferedMs -= durationMs(entry.frame);
    if (entry.gap === null) return { item: entry.frame };
    // The first frame handed out after the hole carries it too, since the event comes as that
    // frame enters the stream's own buffer, which may be ahead of the consumer.
    const samples = this.#fillGaps ? Math.round((entry.gap.lostMs * sampleRateHz) / 1000) : 0;
    if (samples > 0) this.#pending.push({ silence: { atMs: entry.gap.atMs, done: 0, samples, gap: entry.gap } });
    else entry.frame.gap = entry.gap;
    this.#pending.push({ item: entry.frame });
    return { event: 'gap', value: entry.gap };
  }

  // Filled silence is made a frame at a time as it is taken, so that a long hole never holds
  // more than a second of it.
  #takePending() {
    const next = this.#pending.peek();
    if (next.silence === undefined) return this.#pending.shift();
    const fill = next.silence;
    const count = Math.min(fill.samples - fill.done, maxSilenceFrameSamples);
    const frame = { timestampMs: fill.atMs + (fill.done * 1000) / sampleRateHz, samples: new Int16Array(count) };
    if (fill.done === 0) frame.gap = fill.gap;
    fill.done += count;
    if (fill.done === fill.samples) this.#pending.shift();
    return { item: frame };
  }

  #holeBefore(frame) {
    if (this.#lastEnd === null) return null;
    let lostMs;
    let cause = 'device';
    if (this.#firstOfRun) {
      cause = 'restart';
      const sameClock = this.#run.clock !== null && this.#run.clock === this.#lastRun.clock;
      lostMs = sameClock
        ? frame.timestampMs - this.#lastEnd
        : frame.timestampMs + this.#run.wallOffsetMs - (this.#lastEnd + this.#lastRun.wallOffsetMs);
    } else {
      lostMs = frame.timestampMs - this.#lastEnd;
    }
    return lostMs > gapToleranceMs ? { atMs: this.#lastEnd, lostMs, cause } : null;
  }

  // Drops the oldest frames while more than maxBufferedMs waits (the newest frame always stays);
  // their audio, and any hole before them, becomes one 'overrun' hole before the first frame
  // kept. Answers the audio dropped in milliseconds.
  #dropOverflow() {
    let dropped = 0;
    let hole = null;
    while (this.#bufferedMs > this.#maxBufferedMs && this.#entries.length > 1) {
      const { frame, gap } = this.#entries.shift();
      const duration = durationMs(frame);
      this.#bufferedMs -= duration;
      dropped += duration;
      hole ??= { atMs: gap?.atMs ?? frame.timestampMs, lostMs: 0, cause: 'overrun' };
      hole.lostMs += (gap?.lostMs ?? 0) + duration;
    }
    if (hole !== null) {
      const next = this.#entries.peek();
      next.gap = { ...hole, lostMs: hole.lostMs + (next.gap?.lostMs ?? 0) };
    }
    return dropped;
  }
}
