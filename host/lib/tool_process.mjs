// One run of a tool as the host runs it: pipes on standard input, output and error; standard
// input stays open (the tool's sign that the host is alive) until stop().
import { spawn } from 'node:child_process';
import { LineSplitter } from './line_splitter.mjs';
import { parseReportLine, progressTags } from './report_line.mjs';

// How long stop() waits after closing standard input, then after SIGTERM, before SIGKILL. The
// tools bound their own stops (a tap teardown waits at most 2 s for its audio callback, a stream
// stop at most 1 s), so the first wait is theirs plus room for a loaded machine.
export const defaultStopTimeouts = Object.freeze({ afterStdinMs: 5000, afterTermMs: 3000 });

function waitAtMost(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(resolve, ms, false);
  });
  return Promise.race([promise.then(() => true), timeout]).finally(() => clearTimeout(timer));
}

export class ToolProcess {
  #child = null;
  #exited = false;
  #stopping = null;
  #exit;
  #lines = new LineSplitter();
  #lastLine = null;
  #lastReason = null;
  // Resolves with {status, signal, error} once the tool has ended and its output has been read to
  // the end; error is set when it could not be started at all.
  closed;

  // onStdout(chunk), onStdoutEnd() and onReport({tag, message}) are called as output arrives;
  // standard output is read as fast as the tool writes it (the caller queues what it keeps).
  constructor(binary, args, { env = process.env, onStdout, onStdoutEnd, onReport }) {
    let child;
    try {
      child = spawn(binary, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    } catch (error) {
      // A path Node refuses outright (an empty one) fails like a path that does not exist.
      this.#exited = true;
      this.closed = Promise.resolve({ status: null, signal: null, error });
      return;
    }
    this.#child = child;
    this.#exit = new Promise((resolve) => {
      child.once('exit', () => resolve());
      child.once('error', () => resolve());
    });
    this.closed = new Promise((resolve) => {
      child.once('close', (status, signal) => resolve({ status, signal }));
      // A tool that cannot be started gets no 'close' after its 'error' on every Node version.
      child.once('error', (error) => {
        if (child.pid === undefined) resolve({ status: null, signal: null, error });
      });
    });
    this.#exit.then(() => {
      this.#exited = true;
    });
    child.stdin.on('error', () => {}); // the tool may end before we close its input
    child.stdout.on('data', onStdout);
    child.stdout.on('end', onStdoutEnd);
    const report = (text) => {
      const line = parseReportLine(text);
      this.#lastLine = line;
      if (!progressTags.has(line.tag)) this.#lastReason = line;
      onReport(line);
    };
    child.stderr.on('data', (chunk) => {
      for (const line of this.#lines.push(chunk)) report(line);
    });
    child.stderr.on('end', () => {
      for (const line of this.#lines.end()) report(line);
    });
  }

  get pid() {
    return this.#child?.pid ?? null;
  }

  // The report line that explains how the tool ended: the last one that is not progress, else
  // the last one; null when it wrote none.
  get lastReport() {
    return this.#lastReason ?? this.#lastLine;
  }

  // Closes standard input, then sends SIGTERM, then SIGKILL, each after a bounded wait for the
  // exit; resolves once the tool has exited. Calling it again joins the first stop.
  stop({ afterStdinMs, afterTermMs } = defaultStopTimeouts) {
    this.#stopping ??= this.#stop(afterStdinMs, afterTermMs);
    return this.#stopping;
  }

  async #stop(afterStdinMs, afterTermMs) {
    if (this.#exited) return;
    this.#child.stdin.end();
    if (await waitAtMost(this.#exit, afterStdinMs)) return;
    this.#child.kill('SIGTERM');
    if (await waitAtMost(this.#exit, afterTermMs)) return;
    this.#child.kill('SIGKILL');
    await this.#exit;
  }
}
