// How long the host library's stop waits at each step: after closing the tool's standard input,
// then after SIGTERM, before SIGKILL. Each row gives the two waits different lengths, so that a
// stop that used one wait in place of the other ends visibly early or late. Against the test
// double of the tool, which ends exactly as asked.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { after, test } from 'node:test';
import { captureSystemAudio } from '../../../host/index.mjs';
import { fakeAudioTap, fakeToolPlan } from './support/fake_tool_plan.mjs';

const plans = [];
after(() => {
  for (const plan of plans) plan.remove();
});

// Room for a loaded machine to deliver the signals and report the exit; far less than the
// difference between the two waits of each row.
const slackMs = 400;

const rows = [
  {
    name: 'a tool deaf to both: the SIGTERM wait is the longer',
    end: 'never',
    afterStdinMs: 150,
    afterTermMs: 900,
    signal: 'SIGKILL',
    status: null,
    tookMs: 1050,
  },
  {
    name: 'a tool deaf to both: the SIGTERM wait is the shorter',
    end: 'never',
    afterStdinMs: 900,
    afterTermMs: 150,
    signal: 'SIGKILL',
    status: null,
    tookMs: 1050,
  },
  {
    name: 'a tool deaf to its input ends at the SIGTERM',
    end: 'on-sigterm',
    afterStdinMs: 600,
    afterTermMs: 3000,
    signal: null,
    status: 0,
    tookMs: 600,
  },
];
for (const row of rows) {
  test(row.name, async () => {
    const plan = fakeToolPlan([{ lines: ['capture: tap'], end: row.end }]);
    plans.push(plan);
    const stopTimeouts = { afterStdinMs: row.afterStdinMs, afterTermMs: row.afterTermMs };
    const capture = captureSystemAudio({ mode: 'tap', binary: fakeAudioTap, env: plan.env, stopTimeouts });
    capture.resume();
    await once(capture, 'backend'); // the double has set up its signal handling
    const started = Date.now();
    const outcome = await capture.stop();
    const took = Date.now() - started;
    // An intended stop ends as 'stopped'; the last run's status and signal say how it ended.
    assert.equal(outcome.kind, 'stopped');
    assert.deepEqual([outcome.signal, outcome.status], [row.signal, row.status]);
    assert.ok(
      took >= row.tookMs - 20 && took < row.tookMs + slackMs,
      `stopped after ${took} ms, expected ${row.tookMs}`
    );
  });
}
