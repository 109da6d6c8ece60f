// Waits on an event or a promise with a generous deadline, so that a test that would hang fails
// with a message instead.
import { once } from 'node:events';

export async function within(promise, what, timeoutMs = 30_000) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`)), timeoutMs);
  });
  try {
    return await Promise.race([promise, deadline]);
  } finally {
    clearTimeout(timer);
  }
}

export function onceWithin(emitter, event, timeoutMs) {
  return within(once(emitter, event), `'${event}'`, timeoutMs);
}

// The next item of an async iterator, which must come.
export async function nextWithin(iterator, what, timeoutMs) {
  const { value, done } = await within(iterator.next(), what, timeoutMs);
  if (done) throw new Error(`the stream ended while waiting for ${what}`);
  return value;
}
