// What the simulated Mac's mixes cost its one loop, against what its audio budget weighs them
// at: for each configuration (streams or IO procs, rate, channels, cycle, sounding processes),
// the daemon's CPU time per second of audio while it runs, next to the same daemon idle. The
// budget's weights (simulator/daemon/audio_load.cpp) come from these figures.
//
//   node bench/sim_mix_cost.mjs [--build DIR] [--seconds 4]
import { parseArgs } from 'node:util';

const { values } = parseArgs({ options: { build: { type: 'string' }, seconds: { type: 'string', default: '4' } } });
if (values.build) process.env.TOVRIN_BUILD_DIR = values.build;
const { Connection, Simulator, streamSettings } = await import('../simulator/node/sim_client.mjs');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A tool client of its own; request() answers a reply's result, and a non-zero status throws.
const open = (sim) => Connection.open(sim.socketPath, { role: 'tool', name: 'mix-cost' });

// Starts `count` streams, each from a client of its own so that no one client's share limits
// the figure.
async function streams(sim, { count, sampleRate, channelCount }) {
  const clients = [];
  for (let i = 0; i < count; i++) {
    const client = await open(sim);
    const { id } = await client.request('sc.createStream', streamSettings({ sampleRate, channelCount, target: 1 }));
    await client.request('sc.addOutput', { stream: id, type: 1 });
    await client.request('sc.start', { stream: id });
    clients.push(client);
  }
  return clients;
}

// Starts IO procs on one aggregate device of a stereo tap.
async function ioProcs(sim, { procs }) {
  const client = await open(sim);
  const description = {
    name: 't',
    uuid: 'mix-cost',
    mono: false,
    private: true,
    exclusive: true,
    muteBehavior: 0,
    processes: [],
  };
  await client.request('ca.createTap', { description });
  const { id: device } = await client.request('ca.createAggregate', {
    description: { uid: 'mix-cost', name: 'd', private: true, taps: [{ uid: 'mix-cost' }] },
  });
  for (let i = 0; i < procs; i++) {
    const { id } = await client.request('ca.createIOProc', { device, target: i + 1 });
    await client.request('ca.start', { device, id });
  }
  return [client];
}

const configurations = [
  { name: 'idle', sounding: 16, start: async () => [] },
  {
    name: '1 stream, 48 kHz stereo',
    sounding: 16,
    start: (sim) => streams(sim, { count: 1, sampleRate: 48_000, channelCount: 2 }),
  },
  {
    name: '4 streams, 48 kHz stereo',
    sounding: 16,
    start: (sim) => streams(sim, { count: 4, sampleRate: 48_000, channelCount: 2 }),
  },
  {
    name: '4 streams, 48 kHz stereo, nothing sounding',
    sounding: 0,
    start: (sim) => streams(sim, { count: 4, sampleRate: 48_000, channelCount: 2 }),
  },
  {
    name: '1 stream, 192 kHz 8 channels',
    sounding: 16,
    start: (sim) => streams(sim, { count: 1, sampleRate: 192_000, channelCount: 8 }),
  },
  { name: '1 IO proc, 16-frame cycles at 48 kHz', sounding: 0, frames: 16, start: (sim) => ioProcs(sim, { procs: 1 }) },
  {
    name: '2 IO procs on one device, 16-frame cycles',
    sounding: 0,
    frames: 16,
    start: (sim) => ioProcs(sim, { procs: 2 }),
  },
  {
    name: '1 IO proc, 512-frame cycles at 48 kHz',
    sounding: 16,
    frames: 512,
    start: (sim) => ioProcs(sim, { procs: 1 }),
  },
];

const seconds = Number(values.seconds);
const results = [];
for (const configuration of configurations) {
  const world = {
    processes: Array.from({ length: 100 }, (_, i) => ({
      pid: 10_000 + i,
      runningOutput: i < configuration.sounding,
      sound: { tone: 300 + 50 * i, level: 0.01 },
    })),
    io: { framesPerCycle: configuration.frames ?? 512, hostTimeValid: true },
  };
  const sim = await Simulator.start({ world });
  try {
    const clients = await configuration.start(sim);
    await sleep(500);
    const cpu = () => sim.cpuSeconds() * 1000; // ms
    const before = cpu();
    const started = performance.now();
    await sleep(seconds * 1000);
    const cpuMsPerSecond = (cpu() - before) / ((performance.now() - started) / 1000);
    results.push({ configuration: configuration.name, cpuMsPerSecond: Math.round(cpuMsPerSecond) });
    for (const client of clients) client.close();
  } finally {
    await sim.stop();
  }
}
const idle = results[0].cpuMsPerSecond;
for (const result of results) console.log(JSON.stringify({ ...result, overIdleMs: result.cpuMsPerSecond - idle }));
