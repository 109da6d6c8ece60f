// The capture's frames between the tool's pipe and the consumer. The pipe is read as fast as
// the tool writes, so the tool is never held back (a blocked tool loses its IO cycles); what the
// consumer has not taken waits here, bounded in seconds of audio. Past the bound the oldest
// audio is dropped; each episode of drops is said once ('overrun', with its total) when the
// consumer has caught up, that is when no more than half the bound waits.
//
// Every hole in the audio is measured and said once ('gap', and as `gap` on the first frame
// handed out after it, or on the first frame of the silence that fills it). Within a run the
// hole is a balance, not a frame-by-frame difference: the time the stamps have covered since
// the last hole said, minus the audio delivered in that time. Stamps that jitter move it both
// ways and it returns to zero; what a later frame overlaps is set against an earlier hole; only
// audio lost before the tool wrote it moves it up for good, and a hole is said once it passes
// gapToleranceMs. So jitter never adds up to a gap, and filled silence never makes the audio
// longer than the time its stamps cover. Its cause is 'device' (cycles lost before the tool
// wrote them), 'restart' (the time between two runs of the tool) or 'overrun' (dropped here).
// With fillGaps, silence of the hole's length is handed out before the frame after it, so that
// the audio stays aligned with the time it covers.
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
// A balance up to this is jitter, not lost audio: the smallest cycle a device loses is well above
// it (512 frames at 48 kHz are 10.7 ms), and stamps taken when a cycle arrived rather than when
// it was captured stray by a few milliseconds.
export const gapToleranceMs = 4;
// How far the audio delivered may run ahead of the stamps and still be set against a later
// hole. Stamps that run slow for good would otherwise build a credit that hides a loss; this
// keeps a lost stretch said within 2 ms of its length, with room for the stamps' own drift.
const maxCreditMs = 1.5;
// Filled silence comes in frames of at most a second, never as one huge allocation for a long
// hole.
const maxSilenceFrameSamples = sampleRateHz;

// The audio of a frame, in milliseconds.
export const durationMs = (frame) => (frame.samples.length * 1000) / sampleRateHz;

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
  // The current run's balance (see above), in milliseconds: above zero, stamps ahead of audio.
  #balanceMs = 0;
  // The episode of drops not yet said: {atMs, lostMs}.
  #overrun = null;
  // Audio already handed out that the consumer has not read yet (the object stream's buffer).
  #aheadMs;

  constructor({
    maxBufferedMs = defaultMaxBufferedMs,
    fillGaps = false,
    silenceMs = defaultSilenceMs,
    aheadMs = () => 0,
  } = {}) {
    this.#maxBufferedMs = maxBufferedMs;
    this.#aheadMs = aheadMs;
    this.#fillGaps = fillGaps;
    this.#silence = new SilenceDetector(silenceMs);
  }

  // Audio waiting here, in milliseconds.
  get bufferedMs() {
    return this.#bufferedMs;
  }
  get empty() {
    return this.#entries.length === 0 && this.#pending.length === 0 && this.#overrun === null;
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
    this.#balanceMs = 0;
  }

  // The clock of the current run, once known (the back-end's report line may come after the
  // first frames; a hole at the restart is then measured on this process's clock).
  setClock(clock) {
    if (this.#run !== null && this.#run.clock === null && this.#firstOfRun) this.#run.clock = clock;
  }

  // Adds the frames of one pipe read, which arrived at `nowMs` (performance.now()). Answers the
  // events to emit at once: 'silence', 'sound'.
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
    this.#dropOverflow();
    return events;
  }

  // The next thing to hand out: {item} (a frame), {event, value} (a 'gap' or the 'overrun' of
  // an episode the consumer has caught up with), or null when empty.
  take() {
    if (this.#pending.length > 0) return this.#takePending();
    if (this.#overrun !== null && this.#bufferedMs + this.#aheadMs() <= this.#maxBufferedMs / 2) {
      const value = this.#overrun;
      this.#overrun = null;
      return { event: 'overrun', value };
    }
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
    if (this.#firstOfRun) {
      const sameClock = this.#run.clock !== null && this.#run.clock === this.#lastRun.clock;
      const lostMs = sameClock
        ? frame.timestampMs - this.#lastEnd
        : frame.timestampMs + this.#run.wallOffsetMs - (this.#lastEnd + this.#lastRun.wallOffsetMs);
      return lostMs > gapToleranceMs ? { atMs: this.#lastEnd, lostMs, cause: 'restart' } : null;
    }
    this.#balanceMs = Math.max(this.#balanceMs + frame.timestampMs - this.#lastEnd, -maxCreditMs);
    if (this.#balanceMs <= gapToleranceMs) return null;
    const lostMs = this.#balanceMs;
    this.#balanceMs = 0;
    return { atMs: this.#lastEnd, lostMs, cause: 'device' };
  }

  // Drops the oldest frames while more than maxBufferedMs waits, here and in the object stream
  // (the newest frame always stays); their audio, and any hole before them, becomes one
  // 'overrun' hole before the first frame kept, and counts to the episode of drops.
  #dropOverflow() {
    let dropped = 0;
    let hole = null;
    const aheadMs = this.#aheadMs();
    while (this.#bufferedMs + aheadMs > this.#maxBufferedMs && this.#entries.length > 1) {
      const { frame, gap } = this.#entries.shift();
      const duration = durationMs(frame);
      this.#bufferedMs -= duration;
      dropped += duration;
      hole ??= { atMs: gap?.atMs ?? frame.timestampMs, lostMs: 0, cause: 'overrun' };
      hole.lostMs += (gap?.lostMs ?? 0) + duration;
    }
    if (hole === null) return;
    const next = this.#entries.peek();
    next.gap = { ...hole, lostMs: hole.lostMs + (next.gap?.lostMs ?? 0) };
    this.#overrun ??= { atMs: hole.atMs, lostMs: 0 };
    this.#overrun.lostMs += dropped;
  }
}
