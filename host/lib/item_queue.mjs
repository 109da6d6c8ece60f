// Items of a tool's output that the consumer has not taken yet, up to a count. The pipe is read
// as fast as the tool writes, so the tool is never held back; past the bound the oldest items
// are dropped and said ('overrun' {lost}). The microphone watch queues its lists here: each
// list is the whole state, so the newest ones are those worth keeping.
import { Fifo } from './fifo.mjs';

export class ItemQueue {
  #items = new Fifo();
  #maxItems;

  constructor(maxItems) {
    this.#maxItems = maxItems;
  }

  get empty() {
    return this.#items.length === 0;
  }

  runStarted() {}

  // Adds the items of one read; answers the events to emit at once.
  add(items) {
    for (const item of items) this.#items.push(item);
    let lost = 0;
    while (this.#items.length > this.#maxItems) {
      this.#items.shift();
      lost += 1;
    }
    return lost > 0 ? [{ event: 'overrun', value: { lost } }] : [];
  }

  // The next item as {item}, or null when empty.
  take() {
    return this.#items.length > 0 ? { item: this.#items.shift() } : null;
  }
}
