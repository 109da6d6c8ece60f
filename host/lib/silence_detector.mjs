// Tells when a capture has delivered nothing but zero samples for a while, and when sound comes
// back. Digital silence this long is rarely real: nothing plays, or (on a Mac) the permission to
// record was withdrawn while capturing and the system now hands out zeros.
import { sampleRateHz } from './frame_format.mjs';

export const defaultSilenceMs = 10_000;

export class SilenceDetector {
  #silenceSamples;
  #zeroRun = 0;
  #since = null;
  #reported = false;
  // Whether the last frame taken held a sample other than zero.
  lastHadSound = false;

  constructor(silenceMs = defaultSilenceMs) {
    this.#silenceSamples = Math.ceil((silenceMs * sampleRateHz) / 1000);
  }

  // Takes one frame; answers {event: 'silence', value: {sinceMs}} once the zeros have lasted
  // silenceMs (sinceMs: the time stamp of the first zero frame), {event: 'sound', value: {atMs}}
  // for the first frame with a non-zero sample after that, else null. Gaps between frames do not
  // count as silence: only samples delivered do.
  add(frame) {
    const { samples } = frame;
    this.lastHadSound = false;
    if (samples.length === 0) return null;
    if (samples.some((s) => s !== 0)) {
      this.lastHadSound = true;
      const wasReported = this.#reported;
      this.#zeroRun = 0;
      this.#since = null;
      this.#reported = false;
      return wasReported ? { event: 'sound', value: { atMs: frame.timestampMs } } : null;
    }
    this.#since ??= frame.timestampMs;
    this.#zeroRun += samples.length;
    if (this.#reported || this.#zeroRun < this.#silenceSamples) return null;
    this.#reported = true;
    return { event: 'silence', value: { sinceMs: this.#since } };
  }
}
