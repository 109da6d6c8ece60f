// When the host library starts a tool again after status 75: the doubling delay, its cap, and
// the budget over a sliding window.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { RestartBudget } from '../../host/lib/restart_budget.mjs';

const policy = { maxRestarts: 3, windowMs: 1000, initialDelayMs: 100, maxDelayMs: 250 };

// Each row: the times at which restarts are asked for, and the answers (delay, or null: spent).
const rows = [
  { name: 'delays double up to the cap, then the budget is spent', times: [0, 1, 2, 3], answers: [100, 200, 250, null] },
  { name: 'a refused restart takes nothing from the budget', times: [0, 1, 2, 3, 4, 1000], answers: [100, 200, 250, null, null, 250] },
  { name: 'restarts leave the window one by one', times: [0, 500, 900, 999, 1000, 1499, 1500], answers: [100, 200, 250, null, 250, null, 250] },
  { name: 'after a quiet window the first delay again', times: [0, 10, 5000], answers: [100, 200, 100] },
];
for (const row of rows) {
  test(row.name, () => {
    let now = 0;
    const budget = new RestartBudget(policy, () => now);
    const answers = row.times.map((time) => {
      now = time;
      return budget.next();
    });
    assert.deepEqual(answers, row.answers);
  });
}
