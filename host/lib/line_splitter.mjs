// Splits a byte stream into UTF-8 text lines, whatever the chunking (a character or a line may be
// cut anywhere). A line longer than `maxLineLength` characters is handed out in pieces of that length, so a
// child that never writes a line feed cannot make us hold its output without bound.
import { StringDecoder } from 'node:string_decoder';

export class LineSplitter {
  #decoder = new StringDecoder('utf8');
  #pending = '';
  #maxLineLength;

  constructor({ maxLineLength = 64 * 1024 } = {}) {
    this.#maxLineLength = maxLineLength;
  }

  // The lines that `chunk` completes, without their line feeds.
  push(chunk) {
    const text = this.#pending + this.#decoder.write(chunk);
    const lines = text.split('\n');
    this.#pending = lines.pop();
    while (this.#pending.length > this.#maxLineLength) {
      lines.push(this.#pending.slice(0, this.#maxLineLength));
      this.#pending = this.#pending.slice(this.#maxLineLength);
    }
    return lines;
  }

  // The last line when the stream ended without a line feed after it.
  end() {
    const rest = this.#pending + this.#decoder.end();
    this.#pending = '';
    return rest.length > 0 ? [rest] : [];
  }
}
