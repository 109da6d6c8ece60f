// What the capture and the microphone watch share: a tool run (or a run of restarts) read as an
// object stream, with back-pressure, stop(), an AbortSignal, and a typed outcome.
//
// A subclass gives _createDecoder() (bytes to items, throwing on a corrupt stream) and may give
// _restartDelay(runOutcome) (milliseconds before the next run, or null to end there).
import { Readable } from 'node:stream';
import { outcomeOf } from './exit_status.mjs';
import { defaultStopTimeouts, ToolProcess } from './tool_process.mjs';

export class ToolStream extends Readable {
  #binary;
  #args;
  #env;
  #stopTimeouts;
  #signal;
  #onAbort = () => { this.stop(); };
  #run = null;
  #stopRequested = false;
  #wakeFromRestartWait = null;
  #restarts = 0;
  #resolveOutcome;
  // Resolves with the final outcome once the last run has ended and its output has been read.
  outcome;

  constructor({ binary, args = [], env, signal, stopTimeouts, highWaterMark }) {
    super({ objectMode: true, highWaterMark });
    this.#binary = binary;
    this.#args = args;
    this.#env = env;
    this.#stopTimeouts = { ...defaultStopTimeouts, ...stopTimeouts };
    this.#signal = signal;
    this.outcome = new Promise((resolve) => { this.#resolveOutcome = resolve; });
    if (signal?.aborted) this.#stopRequested = true;
    else signal?.addEventListener('abort', this.#onAbort, { once: true });
    // Started once the subclass has finished constructing; output only arrives later anyway.
    queueMicrotask(() => this.#loop());
  }

  // The process id of the tool that runs now, or null between runs and after the end.
  get pid() { return this.#run?.pid ?? null; }

  // Ends the capture: the running tool is stopped (standard input closed, then SIGTERM, then
  // SIGKILL, each after a bounded wait) and no restart follows. Frames it wrote before it ended
  // stay readable. Resolves with the final outcome.
  stop() {
    if (!this.#stopRequested) {
      this.#stopRequested = true;
      this.#run?.stop(this.#stopTimeouts);
      this.#wakeFromRestartWait?.();
    }
    return this.outcome;
  }

  _restartDelay() { return null; }

  // Called before each run of the tool.
  _runStarting() {}

  // Every report line of the tool, as a 'report' event.
  _report(line) { this.emit('report', line); }

  _read() { this.#run?.resumeOutput(); }

  _destroy(error, callback) {
    this.stop();
    callback(error);
  }

  async #loop() {
    if (this.#stopRequested) {
      // Stopped (or aborted) before the first run: nothing was started.
      this.#finish({ kind: 'ended', status: null, signal: null, report: null });
      return;
    }
    for (;;) {
      const outcome = await this.#runOnce();
      const delayMs = this.#stopRequested ? null : this._restartDelay(outcome);
      if (delayMs === null) {
        this.#finish(outcome);
        return;
      }
      this.#restarts += 1;
      this.emit('restart', { attempt: this.#restarts, delayMs, reason: outcome.report, outcome });
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, delayMs);
        this.#wakeFromRestartWait = () => { clearTimeout(timer); resolve(); };
      });
      this.#wakeFromRestartWait = null;
      if (this.#stopRequested) {
        this.#finish(outcome);
        return;
      }
    }
  }

  async #runOnce() {
    this._runStarting();
    const decoder = this._createDecoder();
    let corruption = null;
    let truncation = null;
    const run = new ToolProcess(this.#binary, this.#args, {
      env: this.#env,
      onReport: (line) => this._report(line),
      onStdout: (chunk) => {
        if (corruption) return;
        let items;
        try {
          items = decoder.push(chunk);
        } catch (error) {
          corruption = error;
          items = error.decoded ?? [];
        }
        let full = false;
        for (const item of items) {
          if (!this.destroyed && !this.push(item)) full = true;
        }
        if (corruption) run.stop(this.#stopTimeouts);
        else if (full && !this.destroyed) run.pauseOutput();
      },
      onStdoutEnd: () => {
        if (corruption) return;
        try {
          decoder.end();
        } catch (error) {
          truncation = error;
        }
      },
    });
    this.#run = run;
    const exit = await run.closed;
    this.#run = null;
    const outcome = outcomeOf(exit, run.lastReport);
    if (corruption) {
      outcome.kind = 'corrupt-stream';
      outcome.error = corruption;
    } else if (truncation) {
      outcome.streamError = truncation;
    }
    return outcome;
  }

  #finish(outcome) {
    const final = { ...outcome, restarts: this.#restarts, stopped: this.#stopRequested };
    this.#signal?.removeEventListener('abort', this.#onAbort);
    this.#resolveOutcome(final);
    this.emit('outcome', final);
    if (!this.destroyed) this.push(null);
  }
}
