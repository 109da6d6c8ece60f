// Captures what the Mac plays through tovrin-audio-tap: frames as an object stream (async
// iteration, 'data' events, pipe), the back-end it runs, restarts on status 75, every hole in the
// audio said ('gap', and silence in its place with fillGaps), a consumer that falls too far
// behind said ('overrun'), long digital silence said ('silence', 'sound'), and a typed outcome.
// See the README's "Host library" section for an example.
//
// A tap that delivers only zeros while something it captures plays ends its run ("tap-silent").
// A restart cannot mend what usually causes that (the permission withdrawn, the application's
// audio-capture usage description missing), so it is never free: it spends the restart budget
// however long the run was. When the next run is silent too, auto mode goes on with the stream
// back-end for the rest of the capture ('fallback'); tap mode, or a stream that hears only zeros
// for silenceMs as well, ends the capture as 'silent' (SILENT_CAPTURE).
import { AudioQueue, defaultMaxBufferedMs, durationMs } from './audio_queue.mjs';
import { FrameDecoder } from './frame_decoder.mjs';
import { reportTag } from './report_line.mjs';
import { RestartBudget } from './restart_budget.mjs';
import { defaultSilenceMs } from './silence_detector.mjs';
import { toolBinary } from './tool_binary.mjs';
import { ToolStream } from './tool_stream.mjs';

export const captureModes = Object.freeze(['auto', 'tap', 'sck']);

// Audio the object stream itself holds ahead of the consumer, in milliseconds: a few of the
// tap's 10 ms frames or a few of the stream's longer ones. It counts to maxBufferedMs.
export const defaultHighWaterMarkMs = 200;

export class SystemAudioCapture extends ToolStream {
  #budget;
  #mode;
  #queueOptions;
  #queue = null;
  // The back-end of the current run ('tap' or 'sck') once its "capture" report line came.
  backend = null;
  // Runs in a row that ended because the tap delivered only zeros while something played.
  #silentRuns = 0;
  // Auto mode went on with the stream back-end; its first run must hear sound within silenceMs.
  #fellBack = false;
  #streamMustHearSound = false;
  #silenceMs;

  constructor({
    mode = 'auto',
    binary = toolBinary('tovrin-audio-tap'),
    env,
    signal,
    restart = {},
    stopTimeouts,
    highWaterMark,
    highWaterMarkMs = defaultHighWaterMarkMs,
    maxBufferedMs = defaultMaxBufferedMs,
    fillGaps = false,
    silenceMs = defaultSilenceMs,
  } = {}) {
    // A count of frames meant a different time for each back-end; the bound is time now.
    if (highWaterMark !== undefined)
      throw new TypeError('highWaterMark (frames) is gone: give highWaterMarkMs, milliseconds of audio');
    if (!captureModes.includes(mode))
      throw new TypeError(`mode must be one of ${captureModes.join(', ')}; got ${mode}`);
    if (!(maxBufferedMs > 0)) throw new TypeError(`maxBufferedMs must be a positive number; got ${maxBufferedMs}`);
    if (!(silenceMs > 0)) throw new TypeError(`silenceMs must be a positive number; got ${silenceMs}`);
    if (!(highWaterMarkMs > 0))
      throw new TypeError(`highWaterMarkMs must be a positive number; got ${highWaterMarkMs}`);
    super({ binary, args: [`--mode=${mode}`], env, signal, stopTimeouts, highWaterMark: highWaterMarkMs });
    this.#mode = mode;
    this.#budget = restart === false ? null : new RestartBudget(restart);
    this.#queueOptions = { maxBufferedMs, fillGaps: Boolean(fillGaps), silenceMs, aheadMs: () => this._heldAhead() };
    this.#silenceMs = silenceMs;
  }

  // Audio waiting for the consumer, in milliseconds: in the queue and in the object stream's
  // own buffer.
  get bufferedMs() {
    return (this.#queue?.bufferedMs ?? 0) + this._heldAhead();
  }

  _itemWeight(frame) {
    return durationMs(frame);
  }

  _createQueue() {
    this.#queue = new AudioQueue(this.#queueOptions);
    return this.#queue;
  }

  _createDecoder() {
    return new FrameDecoder();
  }

  #runMode() {
    return this.#fellBack ? 'sck' : this.#mode;
  }

  _runArgs() {
    return [`--mode=${this.#runMode()}`];
  }

  // A fixed mode names its clock; in auto mode the back-end's report line does.
  _runStarting() {
    this.backend = null;
    const mode = this.#runMode();
    this.#queue.runStarted(mode === 'auto' ? null : mode);
  }

  _restartDelay(outcome) {
    if (outcome.kind !== 'restartable' || this.#budget === null) return null;
    if (outcome.report?.tag !== reportTag.tapSilent) {
      this.#silentRuns = 0;
      return this.#budget.next({ audioMs: this.#queue.runAudioMs });
    }
    this.#silentRuns += 1;
    if (this.#silentRuns < 2) return this.#budget.next({ audioMs: 0 });
    if (this.#mode !== 'auto') {
      outcome.kind = 'silent';
      return null;
    }
    this.#fellBack = true;
    this.#streamMustHearSound = true;
    this.emit('fallback', { from: 'tap', to: 'sck', reason: outcome.report.tag });
    return 0;
  }

  _framesAdded() {
    if (!this.#streamMustHearSound) return;
    if (this.#queue.runHeardSound) {
      this.#streamMustHearSound = false;
    } else if (this.#queue.runAudioMs >= this.#silenceMs) {
      this.#streamMustHearSound = false;
      this._endRunAs('silent');
    }
  }

  _failureContext() {
    return { tool: 'tovrin-audio-tap', backend: this.backend, restartsOff: this.#budget === null };
  }

  _report(line) {
    super._report(line);
    if (line.tag === reportTag.capture) {
      this.backend = line.message;
      this.#queue.setClock(line.message);
      this.emit('backend', line.message);
    }
  }
}

export function captureSystemAudio(options) {
  return new SystemAudioCapture(options);
}
