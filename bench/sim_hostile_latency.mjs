// A bystander's ping to the simulated Mac while a hostile client makes the daemon work as hard as
// its bounds allow: a world of 500 processes, as many of them playing a tone as may sound at
// once, and one client running as many screen-capture streams as one client may hold, each
// excluding as many processes as a list may name. The reference is the same bystander's pings in the same run with nothing else
// running; the figures are the percentiles of both and their ratio.
//
//   node bench/sim_hostile_latency.mjs [--build DIR] [--pings N] [--streams N]
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    build: { type: 'string' },
    pings: { type: 'string', default: '1000' },
    streams: { type: 'string', default: '16' },
  },
});
if (values.build) process.env.TOVRIN_BUILD_DIR = values.build;
const { Connection, Simulator, streamSettings } = await import('../simulator/node/sim_client.mjs');

// The bounds the hostile client works at: a list of processes (platform/wire/limits.h) and the
// processes that may sound at once (simulator/daemon/limits.h).
const listedProcesses = 4096;
const soundingProcesses = 16;
const pings = Number(values.pings);
const streams = Number(values.streams);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function percentiles(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { p50Ms: at(0.5), p99Ms: at(0.99), maxMs: sorted.at(-1) };
}

async function pingTimes(client) {
  const times = [];
  for (let i = 0; i < pings; i++) {
    const started = performance.now();
    await client.call('ping');
    times.push(performance.now() - started);
    await sleep(5);
  }
  return percentiles(times);
}

const world = {
  processes: Array.from({ length: 500 }, (_, i) => ({
    pid: 10_000 + i,
    runningOutput: i < soundingProcesses,
    sound: { tone: 300 + 50 * i, level: 0.01 },
  })),
};
const sim = await Simulator.start({ world });
try {
  const bystander = await Connection.open(sim.socketPath, { role: 'tool', name: 'bystander' });
  const reference = await pingTimes(bystander);

  const hostile = await Connection.open(sim.socketPath, { role: 'tool', name: 'hostile' });
  const excludedPids = Array.from({ length: listedProcesses }, (_, i) => 20_000 + i);
  let running = 0;
  for (let i = 0; i < streams; i++) {
    const created = await hostile.call('sc.createStream', streamSettings({ excludedPids, target: i + 1 }));
    if (created.status !== 0) throw new Error(`stream ${i}: ${created.result.error}`);
    await hostile.call('sc.addOutput', { stream: created.result.id, type: 1 });
    if ((await hostile.call('sc.start', { stream: created.result.id })).status === 0) running++;
  }
  const loaded = await pingTimes(bystander);
  console.log(
    JSON.stringify(
      {
        pings,
        runningStreams: running,
        excludedPerStream: listedProcesses,
        soundingProcesses,
        reference,
        loaded,
        p99Ratio: loaded.p99Ms / reference.p99Ms,
        daemonCpuSeconds: sim.cpuSeconds(),
      },
      (key, value) => (typeof value === 'number' && !Number.isInteger(value) ? Number(value.toFixed(3)) : value)
    )
  );
  hostile.close();
  bystander.close();
} finally {
  await sim.stop();
}
