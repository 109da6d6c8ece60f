// The microphone watch's queue of lists: a consumer that falls behind by more than the bound
// loses the oldest lists, never the newest, since each list is the whole state and the newest
// is the one a late consumer needs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ItemQueue } from '../../../host/lib/item_queue.mjs';

test('past the bound the oldest items go, the newest stay in order, and the loss is said', () => {
  const queue = new ItemQueue(3);
  assert.deepEqual(queue.add([1, 2]), []);
  assert.deepEqual(queue.add([3, 4, 5]), [{ event: 'overrun', value: { lost: 2 } }]);
  const taken = [];
  for (let next = queue.take(); next !== null; next = queue.take()) taken.push(next.item);
  assert.deepEqual(taken, [3, 4, 5]);
  assert.equal(queue.empty, true);
});
