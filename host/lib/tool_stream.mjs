// What the capture and the microphone watch share: a tool run (or a run of restarts) read as an
// object stream, with stop(), an AbortSignal, a typed outcome, and failures thrown as ToolError.
//
// The tool's standard output is read as fast as it comes, whatever the consumer does: a tool
// blocked in its write would lose what it captures meanwhile. What the consumer has not taken
// waits in the subclass's queue (bounded, dropping the oldest), and the Readable's own buffer
// holds items up to highWaterMark on top, weighed by _itemWeight(item) (1 each unless the
// subclass says otherwise: the capture weighs a frame by its milliseconds of audio, so that
// its bound is the same time whatever length the back-end's frames have).
//
// A subclass gives _createQueue() (an object with runStarted(), add(items, nowMs) answering
// events to emit at once, take() answering {item}, {event, value} or null, and empty),
// _createDecoder() (bytes to items, throwing on a corrupt stream), and may give
// _restartDelay(runOutcome) (milliseconds before the next run, or null to end there; it may set
// the outcome's kind to end otherwise than the run did), _runArgs() (the arguments of the next
// run), _framesAdded() (called after each read of the tool's output reached the queue),
// _itemWeight(item), and _failureContext() (what the error of a failure needs to say).
// _heldAhead() answers the weight of what the Readable holds that the consumer has not read. _endRunAs(kind) stops the run
// and ends the capture with that kind.
import path from 'node:path';
import { Readable } from 'node:stream';
import { outcomeOf } from './exit_status.mjs';
import { Fifo } from './fifo.mjs';
import { toolErrorOf } from './tool_error.mjs';
import { defaultStopTimeouts, ToolProcess } from './tool_process.mjs';

export class ToolStream extends Readable {
  #binary;
  #args;
  #env;
  #stopTimeouts;
  #signal;
  #onAbort = () => {
    this.stop();
  };
  #run = null;
  #stopRequested = false;
  #wakeFromRestartWait = null;
  #restarts = 0;
  // The kind the capture ends with once the current run has ended, set by _endRunAs().
  #endAs = null;
  #resolveOutcome;
  #queue = null;
  #highWaterMark;
  // The weight of each item pushed into the Readable, oldest first, while it may still hold
  // it, and their sum: the Readable holds the newest readableLength of them.
  #pushedWeights = new Fifo();
  #pushedWeight = 0;
  #final = null;
  #failure = null;
  // The end has been pushed (or the error is on its way); #endOnceRead: a failure waits for
  // the consumer to read what the Readable still holds.
  #ended = false;
  #endOnceRead = false;
  // Resolves with the final outcome once the last run has ended and its output has been read.
  outcome;

  constructor({ binary, args = [], env, signal, stopTimeouts, highWaterMark }) {
    // The Readable's own count bound is one item, so that it asks for more (_read) once it is
    // empty; how much it holds is bounded here, by weight.
    super({ objectMode: true, highWaterMark: 1 });
    this.#highWaterMark = highWaterMark;
    this.#binary = binary;
    this.#args = args;
    this.#env = env;
    this.#stopTimeouts = { ...defaultStopTimeouts, ...stopTimeouts };
    this.#signal = signal;
    this.outcome = new Promise((resolve) => {
      this.#resolveOutcome = resolve;
    });
    if (signal?.aborted) this.#stopRequested = true;
    else signal?.addEventListener('abort', this.#onAbort, { once: true });
    // Started once the subclass has finished constructing; output only arrives later anyway.
    queueMicrotask(() => {
      this.#queue = this._createQueue();
      this.#loop();
    });
  }

  // The process id of the tool that runs now, or null between runs and after the end.
  get pid() {
    return this.#run?.pid ?? null;
  }

  // Ends the capture: the running tool is stopped (standard input closed, then SIGTERM, then
  // SIGKILL, each after a bounded wait) and no restart follows. Frames it wrote before it ended
  // stay readable. Resolves with the final outcome, whose kind is then 'stopped'.
  stop() {
    if (!this.#stopRequested) {
      this.#stopRequested = true;
      this.#run?.stop(this.#stopTimeouts);
      this.#wakeFromRestartWait?.();
    }
    return this.outcome;
  }

  // Iterating yields every item, then throws the ToolError of a failure; an intended stop ends
  // the iteration quietly. Leaving the loop early stops the tool.
  async *[Symbol.asyncIterator]() {
    yield* super[Symbol.asyncIterator]();
    await this.outcome;
    if (this.#failure !== null) throw this.#failure;
  }

  _runArgs() {
    return this.#args;
  }

  _framesAdded() {}

  _itemWeight() {
    return 1;
  }

  _heldAhead() {
    // An item read (or handed straight to a 'data' listener) has left the Readable's buffer;
    // it holds the newest readableLength items pushed.
    while (this.#pushedWeights.length > this.readableLength) this.#pushedWeight -= this.#pushedWeights.shift();
    return this.#pushedWeight;
  }

  // Stops the current run; the capture then ends with `kind`, without a restart.
  _endRunAs(kind) {
    this.#endAs = kind;
    this.#run?.stop(this.#stopTimeouts);
  }

  _restartDelay() {
    return null;
  }

  // Called before each run of the tool.
  _runStarting() {}

  _failureContext() {
    return {};
  }

  // Every report line of the tool, as a 'report' event.
  _report(line) {
    this.emit('report', line);
  }

  // The Readable asks while it still holds the item it is about to hand out (it asks once it
  // will hold fewer than its bound of one), so that item's weight does not count against the
  // ones pushed now: an item heavier than highWaterMark would otherwise leave nothing pushed,
  // and the Readable waits for a push that never comes.
  _read() {
    this._heldAhead();
    this.#drain(this.readableLength > 0 ? this.#pushedWeights.peek() : 0);
  }

  // A failure is emitted as 'error' only once the consumer has read everything before it.
  read(size) {
    const item = super.read(size);
    if (this.#endOnceRead && this.readableLength === 0) {
      this.#endOnceRead = false;
      process.nextTick(() => this.destroy(this.#failure));
    }
    return item;
  }

  _destroy(error, callback) {
    this.stop();
    callback(error);
  }

  // Hands queued items to the Readable while it holds less than highWaterMark (besides the
  // weight `leaving` that it is handing out now), and the end once all are out.
  #drain(leaving = 0) {
    if (this.#queue === null || this.destroyed) return;
    while (this._heldAhead() - leaving < this.#highWaterMark) {
      const next = this.#queue.take();
      if (next === null) break;
      if (next.event !== undefined) {
        this.emit(next.event, next.value);
        continue;
      }
      const weight = this._itemWeight(next.item);
      this.#pushedWeights.push(weight);
      this.#pushedWeight += weight;
      this.push(next.item);
    }
    if (this.#final !== null && !this.#ended && this.#queue.empty) this.#end();
  }

  // The end of the items: a plain end, or the failure. The failure is an 'error' only where
  // someone listens for one (an iteration, a pipeline, a listener of the caller's own), so that
  // a program that reads `outcome` never dies of an unhandled 'error'; iterating throws it anyway.
  #end() {
    this.#ended = true;
    if (this.#failure === null || this.listenerCount('error') === 0) {
      this.push(null);
    } else if (this.readableLength === 0) {
      process.nextTick(() => this.destroy(this.#failure));
    } else {
      this.#endOnceRead = true;
    }
  }

  async #loop() {
    if (this.#stopRequested) {
      // Stopped (or aborted) before the first run: nothing was started.
      this.#finish({ kind: 'stopped', status: null, signal: null, report: null });
      return;
    }
    for (;;) {
      const outcome = await this.#runOnce();
      if (this.#endAs !== null) outcome.kind = this.#endAs;
      const delayMs = this.#stopRequested || this.#endAs !== null ? null : this._restartDelay(outcome);
      if (delayMs === null) {
        this.#finish(outcome);
        return;
      }
      // A restart counts once its run starts: a stop during the wait leaves it unmade.
      this.emit('restart', { attempt: this.#restarts + 1, delayMs, reason: outcome.report, outcome });
      if (delayMs > 0) {
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, delayMs);
          this.#wakeFromRestartWait = () => {
            clearTimeout(timer);
            resolve();
          };
        });
        this.#wakeFromRestartWait = null;
      }
      if (this.#stopRequested) {
        this.#finish(outcome);
        return;
      }
      this.#restarts += 1;
    }
  }

  async #runOnce() {
    this._runStarting();
    const decoder = this._createDecoder();
    let corruption = null;
    let truncation = null;
    const run = new ToolProcess(this.#binary, this._runArgs(), {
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
        if (!this.destroyed) {
          for (const { event, value } of this.#queue.add(items, performance.now())) this.emit(event, value);
          this._framesAdded();
          this.#drain();
        }
        if (corruption) run.stop(this.#stopTimeouts);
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
    if (final.stopped) final.kind = 'stopped';
    this.#signal?.removeEventListener('abort', this.#onAbort);
    this.#failure = toolErrorOf(final, {
      tool: path.basename(this.#binary || 'tool'),
      binary: this.#binary,
      ...this._failureContext(),
    });
    this.#final = final;
    this.#resolveOutcome(final);
    this.emit('outcome', final);
    this.#drain();
  }
}
