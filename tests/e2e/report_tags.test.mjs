// The host library's one list of progress tags (host/lib/report_line.mjs) held against the real
// capture tool: each row drives the tool into a situation that makes it write one report line,
// and checks both what the tool did after the line (went on until it was asked to stop, or
// ended by itself) and that the host library counts the line as progress exactly when the tool
// went on. A tag missing from the list, or one there that does end the tool, fails its row.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { parseReportLine, progressTags } from '../../host/lib/report_line.mjs';
import {
  FOUR_CC,
  productBundle,
  SECOND,
  sources,
  startCapture,
  startSimulator,
  toolClient,
} from './support/capture_support.mjs';

// The product's helper of the simulated Mac, left out from the start.
const { expect: _helperExpectation, ...helper } = sources[1];
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The cycles that the tool's platform layer dropped because its IO queue was still busy, as the
// simulator counts them; 0 before the first drop.
async function droppedByTool(sim, pid) {
  const client = await toolClient(sim, pid);
  return (client?.live ?? []).reduce((sum, object) => sum + (object.detail?.droppedByClient ?? 0), 0);
}

// Resolves once the tool's IO queue is held in a frame write to standard output that nobody
// reads: cycles keep being dropped behind it, poll after poll, where a passing hiccup of a
// loaded machine would drop some and then stop.
async function untilIoQueueIsBlocked(sim, pid, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  let growingPolls = 0;
  let last = await droppedByTool(sim, pid);
  while (growingPolls < 3) {
    if (Date.now() > deadline) throw new Error(`the IO queue of ${pid} never blocked; ${last} cycles dropped`);
    await pause(400);
    const now = await droppedByTool(sim, pid);
    growingPolls = now > last ? growingPolls + 1 : 0;
    last = now;
  }
}

// Each row: the arguments, what is done before the start, during the capture and after it, the
// line it makes the tool write, whether the tool goes on after it, and the status it ends with.
const rows = [
  { name: 'a tap capture starts', args: ['--mode=tap'], line: 'capture: tap', goesOn: true },
  { name: 'a stream capture starts', args: ['--mode=sck'], line: 'capture: sck', goesOn: true },
  {
    name: 'the default output changes its rate',
    during: async (sim, run) => {
      await sim.do('set-sample-rate', { sampleRate: 44100 });
      await run.untilLine(/^format-changed: /m);
    },
    cleanUp: (sim) => sim.do('set-sample-rate', { sampleRate: 48000 }),
    line: 'format-changed: 44100 Hz, 1 ch',
    goesOn: true,
  },
  {
    name: 'a listener cannot be added',
    before: (sim) => sim.merge({ faults: { 'addListener:dOut': 'nope' } }),
    cleanUp: (sim) => sim.merge({ faults: null }),
    line: `listener-failed: ${FOUR_CC('dOut') >>> 0}`,
    goesOn: true,
  },
  {
    name: 'a helper of the product quits and the tap cannot be told',
    during: async (sim, run) => {
      await sim.merge({ faults: { writeTapDescription: 'nope' } });
      await sim.do('remove-process', { pid: helper.pid });
      try {
        await run.untilLine(/^exclude-update-failed: /m, 30_000);
      } catch (error) {
        // What the tool asked of the audio server, to tell a missed change from a lost line.
        const calls = (await toolClient(sim, run.child.pid))?.calls ?? [];
        const names = calls.slice(-20).map((c) => (c.op === undefined ? c : `${c.op} ${JSON.stringify(c.args)}`));
        throw new Error(`${error.message}\nthe tool's last calls:\n${names.join('\n')}`);
      }
    },
    cleanUp: async (sim) => {
      await sim.merge({ faults: null });
      await sim.do('add-process', helper);
    },
    line: `exclude-update-failed: ${FOUR_CC('nope')}`,
    goesOn: true,
  },
  {
    name: 'a new helper of the product cannot be left out',
    during: async (sim) => {
      await sim.merge({ faults: { writeTapDescription: 'nope' } });
      await sim.do('add-process', {
        pid: 5101,
        bundleId: `${productBundle}.gpu`,
        runningOutput: true,
        sound: { tone: 3000, level: 0.2 },
      });
    },
    cleanUp: async (sim) => {
      await sim.merge({ faults: null });
      await sim.do('remove-process', { pid: 5101 });
    },
    line: 'product-not-excluded: the tap cannot leave out a new process of the product',
    goesOn: false,
    status: 75,
  },
  {
    name: 'the audio server restarts',
    during: (sim) => sim.do('restart-audio-server'),
    line: 'audio-server-restarted: the audio server restarted',
    goesOn: false,
    status: 75,
  },
  {
    name: 'the tap delivers only zeros while an application plays',
    before: (sim) => sim.merge({ permissions: { systemAudio: 'deniedSilently' } }),
    cleanUp: (sim) => sim.merge({ permissions: { systemAudio: 'granted' } }),
    line: 'tap-silent: com.example.browser is playing but the tap delivers silence',
    goesOn: false,
    status: 75,
  },
  {
    // The host stops reading: the IO queue blocks in a frame write, so the stop's teardown
    // cannot drain it and leaves the tap to the system. The stop comes by SIGTERM, since the
    // standard-input reader would see nothing different.
    name: 'the stop finds an IO cycle that does not end',
    during: async (sim, run) => {
      run.child.stdout.pause();
      await untilIoQueueIsBlocked(sim, run.child.pid);
    },
    stop: async (run) => {
      run.child.kill('SIGTERM');
      await run.untilLine(/^teardown-timeout: /m);
      run.child.stdout.resume();
    },
    line: 'teardown-timeout: callback still running, leaving the tap to the system',
    goesOn: true,
  },
  {
    name: 'the default output device changes',
    during: (sim) => sim.do('set-default-output', { sampleRate: 48000 }),
    line: 'device-changed: default output device changed',
    goesOn: false,
    status: 75,
  },
  {
    name: 'no process tap can be made',
    before: (sim) => sim.merge({ faults: { createProcessTap: 'nope' } }),
    cleanUp: (sim) => sim.merge({ faults: null }),
    line: `tap-unavailable: create-process-tap ${FOUR_CC('nope')}`,
    goesOn: false,
    status: 1,
  },
];

describe('report tags of the capture tool', () => {
  let sim;
  before(async () => {
    sim = await startSimulator();
  });
  after(async () => {
    await sim.stop();
  });

  for (const row of rows) {
    test(`${row.name}: "${row.line}"`, { timeout: 60_000 }, async () => {
      await row.before?.(sim);
      const run = startCapture(sim, row.args ?? ['--mode=tap']);
      try {
        // What happens during the capture waits for its frames: a change made while the tool
        // still prepares reaches no listener.
        if (row.goesOn || row.during) await run.untilSamples(SECOND / 4);
        await row.during?.(sim, run);
        if (row.goesOn) {
          // Still running after the line: the line did not end it.
          assert.equal(run.child.exitCode, null, run.stderr);
          await (row.stop ?? ((r) => r.closeStdin()))(run);
        }
        const { code } = await run.exited;
        const lines = run.stderr.split('\n').slice(0, -1);
        assert.ok(lines.includes(row.line), `no line "${row.line}" in ${JSON.stringify(run.stderr)}`);
        assert.equal(code, row.goesOn ? 0 : row.status, run.stderr);
        if (!row.goesOn) assert.equal(lines.at(-1), row.line, 'the line that ends the tool is its last');
        const { tag } = parseReportLine(row.line);
        assert.equal(
          progressTags.has(tag),
          row.goesOn,
          `the host library counts "${tag}" as ${progressTags.has(tag) ? 'progress' : 'the end'}`
        );
      } finally {
        run.child.kill('SIGKILL');
        await row.cleanUp?.(sim);
      }
    });
  }
});
