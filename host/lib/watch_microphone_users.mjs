// Watches which other applications use the microphone through tovrin-mic-watch: each change is
// one list of {pid, bundleId, name, output}, read as an object stream. The first list always
// comes; the watch ends as 'unsupported' on a macOS older than 14.0.
import { ItemQueue } from './item_queue.mjs';
import { LineSplitter } from './line_splitter.mjs';
import { toolBinary } from './tool_binary.mjs';
import { ToolStream } from './tool_stream.mjs';

// A line names every application that uses the microphone; even hundreds fit well below this.
const maxLineLength = 1024 * 1024;
// Lists held for a consumer that does not read; each list is the whole state, so past this the
// oldest are dropped ('overrun' {lost}).
const maxBufferedLists = 1000;

export class MicWatchStreamError extends Error {
  constructor(message, line) {
    super(message);
    this.name = 'MicWatchStreamError';
    this.code = 'CORRUPT_STREAM';
    this.line = line; // 1-based number of the offending line
    this.decoded = [];
  }
}

function micApp(entry) {
  const { pid, bundleId, name, output } = entry ?? {};
  if (
    !Number.isInteger(pid) ||
    typeof bundleId !== 'string' ||
    typeof name !== 'string' ||
    typeof output !== 'boolean'
  ) {
    return null;
  }
  return { pid, bundleId, name, output };
}

class MicListDecoder {
  #lines = new LineSplitter({ maxLineLength });
  #count = 0;

  push(chunk) {
    const lists = [];
    for (const line of this.#lines.push(chunk)) {
      try {
        lists.push(this.#parse(line));
      } catch (error) {
        error.decoded = lists;
        throw error;
      }
    }
    return lists;
  }

  end() {
    const rest = this.#lines.end();
    if (rest.length > 0) throw new MicWatchStreamError(`output ended inside line ${this.#count + 1}`, this.#count + 1);
  }

  #parse(line) {
    this.#count += 1;
    let apps;
    try {
      ({ apps } = JSON.parse(line));
    } catch {
      apps = undefined;
    }
    const list = Array.isArray(apps) ? apps.map(micApp) : null;
    if (list === null || list.includes(null)) {
      throw new MicWatchStreamError(
        `line ${this.#count} is not a list of applications: ${line.slice(0, 200)}`,
        this.#count
      );
    }
    return list;
  }
}

export class MicrophoneWatch extends ToolStream {
  constructor({ binary = toolBinary('tovrin-mic-watch'), env, signal, stopTimeouts } = {}) {
    super({ binary, env, signal, stopTimeouts, highWaterMark: 16 });
  }

  _failureContext() {
    return { tool: 'tovrin-mic-watch', restartsOff: true };
  }

  _createQueue() {
    return new ItemQueue(maxBufferedLists);
  }

  _createDecoder() {
    return new MicListDecoder();
  }
}

export function watchMicrophoneUsers(options) {
  return new MicrophoneWatch(options);
}
