// Captures what the Mac plays through tovrin-audio-tap: frames as an object stream (async
// iteration, 'data' events, back-pressure), the back-end it runs, restarts on status 75, and a
// typed outcome. See the README's "Host library" section for an example.
import { FrameDecoder } from './frame_decoder.mjs';
import { RestartBudget } from './restart_budget.mjs';
import { toolBinary } from './tool_binary.mjs';
import { ToolStream } from './tool_stream.mjs';

export const captureModes = Object.freeze(['auto', 'tap', 'sck']);

// Frames held for a consumer that falls behind before the tool is paused (one pipe read may come
// on top). The pipe already holds seconds of audio, so there is no need for more here.
const defaultHighWaterMarkFrames = 16;

export class SystemAudioCapture extends ToolStream {
  #budget;
  // The back-end of the current run ('tap' or 'sck') once its "capture" report line came.
  backend = null;

  constructor({ mode = 'auto', binary = toolBinary('tovrin-audio-tap'), env, signal, restart = {}, stopTimeouts,
    highWaterMark = defaultHighWaterMarkFrames } = {}) {
    if (!captureModes.includes(mode)) throw new TypeError(`mode must be one of ${captureModes.join(', ')}; got ${mode}`);
    super({ binary, args: [`--mode=${mode}`], env, signal, stopTimeouts, highWaterMark });
    this.#budget = restart === false ? null : new RestartBudget(restart);
  }

  _createDecoder() { return new FrameDecoder(); }

  _runStarting() { this.backend = null; }

  _restartDelay(outcome) {
    if (outcome.kind !== 'restartable' || this.#budget === null) return null;
    return this.#budget.next();
  }

  _report(line) {
    super._report(line);
    if (line.tag === 'capture') {
      this.backend = line.message;
      this.emit('backend', line.message);
    }
  }
}

export function captureSystemAudio(options) {
  return new SystemAudioCapture(options);
}
