// Cost of one call of each tovrin-panel function from script, as a ratio to a reference call
// measured in the same run: the test fixture's handleOnly, which makes the same Node-API calls as
// a panel call (argument count, buffer info, boolean result) and sends no message. The ratio is
// then the whole panel call over its Node-API part alone, so what the window runtime adds shows
// up whatever the machine's speed.
//
// The panel keeps nothing between calls, so every timed call reads the handle, finds the view's
// window, makes the selector by name and releases the window again.
//
//   node bench/panel_bench.mjs [--build DIR] [--calls N] [--rounds R] [--json]
//
// DIR defaults to $TOVRIN_BUILD_DIR, else the checkout's build/ (beside this script's directory):
// the library's one rule, buildDirectory in host/lib/tool_binary.mjs.
import { createRequire } from 'node:module';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { buildDirectory } from '../host/lib/tool_binary.mjs';

const { values: options } = parseArgs({
  options: {
    build: { type: 'string' },
    calls: { type: 'string', default: '200000' },
    rounds: { type: 'string', default: '15' },
    json: { type: 'boolean', default: false },
  },
});
const buildDir = path.resolve(options.build ?? buildDirectory());
const callsPerRound = Number(options.calls);
const rounds = Number(options.rounds);

const require = createRequire(import.meta.url);
const panel = require(path.join(buildDir, 'lib', 'tovrin-panel.node'));
const fixture = require(path.join(buildDir, 'tests', 'tovrin-panel-fixture.node'));

const normal = fixture.viewHandle(fixture.createView('normal'));
const withoutMethod = fixture.viewHandle(fixture.createView('withoutPrivateMethod'));
const inNoWindow = fixture.viewHandle(fixture.createView('noWindow'));
const zeroHandle = Buffer.alloc(8);

// Each case is called with its handle; `expect` is what every call must answer, which also keeps
// the result alive so the call cannot be dropped.
const reference = {
  name: 'handleOnly (Node-API part alone)',
  call: fixture.handleOnly,
  handle: normal,
  expect: true,
};
const panelCase = (name, call, handle, expect) => ({ name, call, handle, expect });
const cases = [
  reference,
  panelCase('preventActivation, normal window', panel.preventActivation, normal, true),
  panelCase('keepOnAppHide, normal window', panel.keepOnAppHide, normal, true),
  panelCase('preventActivation, window without the method', panel.preventActivation, withoutMethod, false),
  panelCase('preventActivation, view in no window', panel.preventActivation, inNoWindow, false),
  panelCase('keepOnAppHide, 8 zero bytes', panel.keepOnAppHide, zeroHandle, false),
];

function timeRound({ call, handle, expect }) {
  let matching = 0;
  const start = process.hrtime.bigint();
  for (let i = 0; i < callsPerRound; i++) {
    if (call(handle) === expect) matching++;
  }
  const elapsed = process.hrtime.bigint() - start;
  if (matching !== callsPerRound) throw new Error(`a call answered other than ${expect}`);
  return Number(elapsed) / callsPerRound;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// A warm-up round lets the JIT settle; after it, the cases take turns in every round so that a
// slow patch of the machine touches all of them alike.
for (const c of cases) timeRound(c);
const samples = new Map(cases.map((c) => [c, []]));
for (let round = 0; round < rounds; round++) {
  for (const c of cases) samples.get(c).push(timeRound(c));
}

const referenceNs = median(samples.get(reference));
const results = cases.map((c) => {
  const ns = median(samples.get(c));
  return {
    name: c.name,
    nsPerCall: Number(ns.toFixed(1)),
    ratioToReference: Number((ns / referenceNs).toFixed(2)),
  };
});

if (options.json) {
  console.log(JSON.stringify({ node: process.version, callsPerRound, rounds, results }, null, 2));
} else {
  console.log(`node ${process.version}: median of ${rounds} rounds of ${callsPerRound} calls`);
  for (const r of results) {
    const ns = r.nsPerCall.toFixed(1).padStart(8);
    console.log(`${r.name.padEnd(48)} ${ns} ns  x${r.ratioToReference.toFixed(2)}`);
  }
}
