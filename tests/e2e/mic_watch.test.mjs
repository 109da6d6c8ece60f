// tovrin-mic-watch started as the host starts it (pipes on 0, 1, 2; the test process is its
// parent), against a simulator of its own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { Simulator } from '../../simulator/node/sim_client.mjs';
import { runTool, runWithStandardErrorClosed, startTool } from './support/tool.mjs';

const browser = { pid: 4242, bundleId: 'com.example.browser', runningInput: true, runningOutput: false };
const browserApp = { pid: 4242, bundleId: 'com.example.browser', name: 'Browser' };

function jsonLines(run) {
  return run.stdout
    .toString('utf8')
    .split('\n')
    .filter((l) => l.length > 0);
}

async function waitForLines(run, count, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  while (jsonLines(run).length < count) {
    if (Date.now() > deadline) throw new Error(`expected ${count} lines, have ${JSON.stringify(jsonLines(run))}`);
    await sleep(20);
  }
  return jsonLines(run);
}

// The polls the tool has made, as the simulator's call log shows them: each one begins with the
// size of the process list, which nothing else of the monitor asks for.
async function pollsOf(sim, pid) {
  const [client] = await sim.toolClients(pid);
  return client ? client.calls.filter((call) => (call.op ?? call) === 'ca.getSize').length : 0;
}

async function waitForPolls(sim, pid, count, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const polls = await pollsOf(sim, pid);
    if (polls >= count) return polls;
    if (Date.now() > deadline) throw new Error(`expected ${count} polls, have ${polls}`);
    await sleep(50);
  }
}

describe('monitoring', () => {
  let sim;
  before(async () => {
    sim = await Simulator.start({ world: { osVersion: '14.0.0', processes: [], applications: [] } });
  });
  after(async () => {
    await sim.stop();
  });

  test('started line first, then exactly one empty list while nothing changes', async () => {
    const run = startTool('tovrin-mic-watch', [], { env: sim.env });
    assert.deepEqual(await run.lines(1), ['watch: started']);
    await waitForPolls(sim, run.child.pid, 3);
    run.closeStdin();
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    assert.deepEqual(jsonLines(run), ['{"apps":[]}'], 'three polls of an unchanged world, one line');
  });

  test('a line when an application starts, another when it plays, when it is renamed, one when it stops', async () => {
    const run = startTool('tovrin-mic-watch', [], { env: sim.env });
    await waitForLines(run, 1);
    await sim.merge({ processes: [browser], applications: [browserApp] });
    await waitForLines(run, 2);
    await sim.merge({ processes: [{ ...browser, runningOutput: true }] });
    await waitForLines(run, 3);
    // Same process, bundle and output; only the name the host shows has changed.
    await sim.merge({ applications: [{ ...browserApp, name: 'Browser Beta' }] });
    await waitForLines(run, 4);
    await sim.merge({ processes: [] });
    const lines = await waitForLines(run, 5);
    assert.deepEqual(lines, [
      '{"apps":[]}',
      '{"apps":[{"bundleId":"com.example.browser","name":"Browser","output":false,"pid":4242}]}',
      '{"apps":[{"bundleId":"com.example.browser","name":"Browser","output":true,"pid":4242}]}',
      '{"apps":[{"bundleId":"com.example.browser","name":"Browser Beta","output":true,"pid":4242}]}',
      '{"apps":[]}',
    ]);
    run.closeStdin();
    await run.exited;
  });

  test("the parent's own process tree is never listed", async () => {
    // A helper process of the "host" (this test process, the tool's parent), and one that is not.
    const helper = spawn('sleep', ['60']);
    try {
      await sim.merge({
        processes: [
          { pid: helper.pid, bundleId: 'com.tovrin.helper', runningInput: true, runningOutput: false },
          { pid: 3, bundleId: 'org.other.recorder', runningInput: true, runningOutput: false },
          { pid: process.pid, bundleId: 'com.tovrin.app', runningInput: true, runningOutput: true },
        ],
        applications: [],
      });
      const run = startTool('tovrin-mic-watch', [], { env: sim.env });
      const [line] = await waitForLines(run, 1);
      assert.equal(line, '{"apps":[{"bundleId":"org.other.recorder","name":"","output":false,"pid":3}]}');
      run.closeStdin();
      await run.exited;
    } finally {
      helper.kill();
      await sim.merge({ processes: [], applications: [] });
    }
  });

  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`${signal} ends it with status 0`, async () => {
      const run = startTool('tovrin-mic-watch', [], { env: sim.env });
      await waitForLines(run, 1);
      run.child.kill(signal);
      assert.deepEqual(await run.exited, { code: 0, signal: null });
    });
  }

  // That it does not wait for the next poll, even one in progress, is the monitor's unit test.
  test('closing standard input ends it with status 0', async () => {
    const run = startTool('tovrin-mic-watch', [], { env: sim.env });
    await waitForLines(run, 1);
    run.closeStdin();
    assert.deepEqual(await run.exited, { code: 0, signal: null });
  });

  test('a closed standard output ends it with status 0 at the next line', async () => {
    const run = startTool('tovrin-mic-watch', [], { env: sim.env });
    await waitForLines(run, 1);
    run.child.stdout.destroy();
    await waitForPolls(sim, run.child.pid, (await pollsOf(sim, run.child.pid)) + 2);
    assert.equal(run.child.exitCode, null, 'nothing to write yet, so it keeps running');
    await sim.merge({ processes: [browser], applications: [browserApp] });
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    await sim.merge({ processes: [], applications: [] });
  });
});

test('macOS 13 is unsupported', async () => {
  const sim = await Simulator.start({ world: { osVersion: '13.6.0' } });
  try {
    const run = await runTool('tovrin-mic-watch', [], { env: sim.env });
    assert.equal(run.code, 2);
    assert.equal(run.stderr, 'watch: unsupported\n');
    assert.equal(run.stdout.length, 0);
    // Its line to a closed standard error ends it with 0, as every failed write does.
    assert.deepEqual(await runWithStandardErrorClosed('tovrin-mic-watch', [], { env: sim.env }), {
      code: 0,
      signal: null,
    });
  } finally {
    await sim.stop();
  }
});
