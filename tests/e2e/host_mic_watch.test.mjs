// watchMicrophoneUsers() against the real tovrin-mic-watch and a simulator of its own.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { watchMicrophoneUsers } from '../../host/index.mjs';
import { startSimulatedMac } from '../../host/testing.mjs';
import { nextWithin, within } from '../unit/host/support/within.mjs';

let sim;
before(async () => {
  sim = await startSimulatedMac({ world: { osVersion: '14.0.0', processes: [], applications: [] } });
});
after(async () => {
  await sim.stop();
});

const browser = { pid: 4242, bundleId: 'com.example/browser', runningInput: true, runningOutput: false };

test('the lists as an application starts recording, plays, and stops', async () => {
  await sim.merge({
    osVersion: '14.0.0',
    processes: [],
    applications: [{ pid: 4242, bundleId: 'com.example/browser', name: 'Br\u00f6wser' }],
  });
  const watch = watchMicrophoneUsers({ env: sim.env });
  const lists = watch[Symbol.asyncIterator]();
  const app = { pid: 4242, bundleId: 'com.example/browser', name: 'Br\u00f6wser' };
  assert.deepEqual(await nextWithin(lists, 'the first list'), []);
  await sim.merge({ processes: [browser] });
  assert.deepEqual(await nextWithin(lists, 'the recording browser'), [{ ...app, output: false }]);
  await sim.merge({ processes: [{ ...browser, runningOutput: true }] });
  assert.deepEqual(await nextWithin(lists, 'the playing browser'), [{ ...app, output: true }]);
  await sim.merge({ processes: [] });
  assert.deepEqual(await nextWithin(lists, 'the empty list'), []);

  const { pid } = watch;
  const outcome = await within(watch.stop(), 'the stop');
  assert.deepEqual([outcome.kind, outcome.status, outcome.stopped], ['stopped', 0, true]);
  assert.deepEqual(outcome.report, { tag: 'watch', message: 'started' });
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' }, 'the watch is still running');
});

test('macOS 13 ends the watch as unsupported, with no list', async () => {
  await sim.merge({ osVersion: '13.6.0' });
  const watch = watchMicrophoneUsers({ env: sim.env });
  const lists = [];
  await assert.rejects(
    (async () => {
      for await (const list of watch) lists.push(list);
    })(),
    { name: 'ToolError', code: 'UNSUPPORTED', hint: /too old for tovrin-mic-watch, which needs macOS 14\.0 or later/ }
  );
  const outcome = await watch.outcome;
  assert.deepEqual(lists, []);
  assert.deepEqual([outcome.kind, outcome.status, outcome.stopped], ['unsupported', 2, false]);
  assert.deepEqual(outcome.report, { tag: 'watch', message: 'unsupported' });
});
