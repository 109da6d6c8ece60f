// When the host library starts a tool again after status 75: at once after a healthy run; after
// a quick failure, the doubling delay, its cap, and the budget over a sliding window.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { RestartBudget } from '../../../host/lib/restart_budget.mjs';

const policy = { maxRestarts: 3, windowMs: 1000, initialDelayMs: 100, maxDelayMs: 250, healthyRunMs: 500 };
const quick = 0;
const healthy = 500;

// Each row: the restarts asked for as [time, audio the run delivered in ms], and the answers
// (delay, or null: spent).
const rows = [
  {
    name: 'delays double up to the cap, then the budget is spent',
    asks: [
      [0, quick],
      [1, quick],
      [2, quick],
      [3, quick],
    ],
    answers: [100, 200, 250, null],
  },
  {
    name: 'a refused restart takes nothing from the budget',
    asks: [
      [0, quick],
      [1, quick],
      [2, quick],
      [3, quick],
      [4, quick],
      [1000, quick],
    ],
    answers: [100, 200, 250, null, null, 250],
  },
  {
    name: 'restarts leave the window one by one',
    asks: [
      [0, quick],
      [500, quick],
      [900, quick],
      [999, quick],
      [1000, quick],
      [1499, quick],
      [1500, quick],
    ],
    answers: [100, 200, 250, null, 250, null, 250],
  },
  {
    name: 'after a quiet window the first delay again',
    asks: [
      [0, quick],
      [10, quick],
      [5000, quick],
    ],
    answers: [100, 200, 100],
  },
  {
    name: 'a healthy run starts again at once, any number of times',
    asks: Array.from({ length: 20 }, (_, i) => [i, healthy]),
    answers: Array(20).fill(0),
  },
  {
    name: 'a healthy run takes nothing from the budget of quick failures',
    asks: [
      [0, quick],
      [1, healthy],
      [2, quick],
      [3, healthy],
      [4, quick],
      [5, quick],
    ],
    answers: [100, 0, 200, 0, 250, null],
  },
  {
    name: 'a budget spent by quick failures still lets a healthy run restart',
    asks: [
      [0, quick],
      [1, quick],
      [2, quick],
      [3, quick],
      [4, healthy],
    ],
    answers: [100, 200, 250, null, 0],
  },
  { name: 'a run just short of healthy is a quick failure', asks: [[0, healthy - 1]], answers: [100] },
];
for (const row of rows) {
  test(row.name, () => {
    let now = 0;
    const budget = new RestartBudget(policy, () => now);
    const answers = row.asks.map(([time, audioMs]) => {
      now = time;
      return budget.next({ audioMs });
    });
    assert.deepEqual(answers, row.answers);
  });
}
