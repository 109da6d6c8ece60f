// A first-in first-out queue whose shift is O(1): the array is compacted only once its dead
// front outgrows the live part. The host's queues hold up to a minute of frames (about 6,000)
// and drop from the front while a consumer falls behind.
export class Fifo {
  #items = [];
  #head = 0;

  get length() {
    return this.#items.length - this.#head;
  }

  push(item) {
    this.#items.push(item);
  }

  peek() {
    return this.length > 0 ? this.#items[this.#head] : undefined;
  }

  shift() {
    if (this.length === 0) return undefined;
    const item = this.#items[this.#head];
    this.#items[this.#head] = undefined;
    this.#head += 1;
    if (this.#head > 1024 && this.#head * 2 > this.#items.length) {
      this.#items = this.#items.slice(this.#head);
      this.#head = 0;
    }
    return item;
  }
}
