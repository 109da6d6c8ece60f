// The simulated audio server as the tools meet it: the control tool's actions, a real client
// process (tovrin-core-audio-probe) that taps, listens and runs IO, clients that die mid-IO, and many
// clients at once. What one client sees of pacing, rate changes, dying devices, busy queues and
// the permission prompt is the Core Audio unit tests' (tests/unit/core_audio), which can wait on
// the client's own queue instead of on the clock.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { Simulator, binary } from '../../simulator/node/sim_client.mjs';
import { waitFor } from '../support/waits.mjs';
import { probeTeardownOrder } from './support/capture_support.mjs';
import { ctl } from './support/sim_ctl.mjs';

const tone = (pid, hz, level, extra = {}) => ({ pid, runningOutput: true, sound: { tone: hz, level }, ...extra });

// Starts tovrin-core-audio-probe against `sim`; its JSON lines are collected as events.
function startProbe(sim, args = []) {
  const child = spawn(binary('tovrin-core-audio-probe'), args, { env: sim.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const probe = {
    child,
    events: [],
    stderr: '',
    // On 'close', once every line the probe wrote has been read.
    exited: new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal }))),
    cycles() {
      return probe.events.filter((e) => e.event === 'cycle');
    },
    // Resolves with the first event (from index `from`) that satisfies `match`.
    async until(match, { from = 0, timeoutMs = 10_000 } = {}) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = probe.events.slice(from).find(match);
        if (found) return found;
        if (Date.now() > deadline) {
          throw new Error(`no matching event; have ${JSON.stringify(probe.events.slice(-5))} ${probe.stderr}`);
        }
        await new Promise((r) => setTimeout(r, 10));
      }
    },
    end() {
      child.stdin.end();
      return probe.exited;
    },
  };
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) probe.events.push(JSON.parse(line));
  });
  child.stderr.on('data', (chunk) => {
    probe.stderr += chunk;
  });
  child.stdin.on('error', () => {});
  return probe;
}

async function clientOf(sim, pid) {
  const [client] = await sim.toolClients(pid);
  return client;
}

describe('control actions', () => {
  let sim;
  before(async () => {
    sim = await Simulator.start({ world: { processes: [tone(4242, 440, 0.25, { bundleId: 'com.example.browser' })] } });
  });
  after(async () => {
    await sim.stop();
  });

  test('each action changes the world as a merge would', async () => {
    const cases = [
      {
        action: 'add-process',
        args: { pid: 77, bundleId: 'com.example.mic', runningInput: true },
        check: (w) => w.processes.some((p) => p.pid === 77 && p.runningInput),
      },
      {
        action: 'set-process',
        args: { pid: 77, runningInput: false, runningOutput: true },
        check: (w) => w.processes.some((p) => p.pid === 77 && !p.runningInput && p.runningOutput),
      },
      { action: 'remove-process', args: { pid: 77 }, check: (w) => !w.processes.some((p) => p.pid === 77) },
      {
        action: 'add-application',
        args: { pid: 4242, bundleId: 'com.example.browser', name: 'Browser' },
        check: (w) => w.applications.some((a) => a.pid === 4242 && a.name === 'Browser'),
      },
      { action: 'remove-application', args: { pid: 4242 }, check: (w) => w.applications.length === 0 },
      { action: 'set-sample-rate', args: { sampleRate: 44100 }, check: (w) => w.defaultOutput.sampleRate === 44100 },
      {
        action: 'set-default-output',
        args: { name: 'Headphones', sampleRate: 48000 },
        check: (w) => w.defaultOutput.name === 'Headphones' && w.defaultOutput.uid !== 'BuiltInSpeakerDevice',
      },
      { action: 'clear-host-time-valid', args: undefined, check: (w) => w.io.hostTimeValid === false },
    ];
    for (const { action, args, check } of cases) {
      const words = ['do', action];
      if (args !== undefined) words.push(JSON.stringify(args));
      await ctl(sim, ...words);
      assert.ok(check(JSON.parse((await ctl(sim, 'show')).stdout)), action);
    }
  });

  test('actions that cannot apply are refused and change nothing', async () => {
    const before = await sim.show();
    const refused = [
      ['do', 'remove-process', '{"pid":999}'],
      ['do', 'add-process', '{"pid":4242}'], // the pid is taken
      ['do', 'set-sample-rate', '{"sampleRate":12}'],
      ['do', 'kill-aggregate', '{"device":12345}'],
      ['merge', '{"permissions":{"systemAudio":{"ask":"maybe"}}}'],
      ['merge', '{"faults":{"noSuchOperation":5}}'],
      ['merge', '{"processes":[{"pid":1,"sound":{"tone":-3,"level":0.1}}]}'],
    ];
    for (const words of refused) {
      await assert.rejects(ctl(sim, ...words), /failed/, words.join(' '));
    }
    assert.deepEqual(await sim.show(), before);
  });
});

describe('a client process', () => {
  let sim;
  before(async () => {
    sim = await Simulator.start({ world: { processes: [tone(4242, 440, 0.25), tone(4343, 1000, 0.25)] } });
  });
  after(async () => {
    await sim.stop();
  });

  test('hears the mix minus the excluded process; the call log keeps its calls in order', async () => {
    const probe = startProbe(sim, ['--exclude-pid', '4343', '--mono']);
    await probe.until((e) => e.event === 'ready');
    const first = await probe.until((e) => e.event === 'cycle' && e.cycle >= 3);
    assert.equal(first.channels, 1);
    assert.ok(Math.abs(first.rms - 0.25 / Math.SQRT2) < 0.02, `level ${first.rms}`);
    assert.equal(first.flags & 2, 2, 'host time valid');

    assert.deepEqual(await probe.end(), { code: 0, signal: null });
    const client = await clientOf(sim, probe.child.pid);
    assert.deepEqual(client.live, []);
    assert.deepEqual(client.reclaimed, []);
    // The probe tears down in this order (tests/support/core_audio_probe.cpp); the daemon's log
    // must list the calls as they came.
    const order = client.calls.map((c) => c.op ?? c).filter((op) => /^ca\.(remove|stop|destroy)/.test(op));
    assert.deepEqual(order, probeTeardownOrder);
  });

  test('host time stamps use the world timebase', async () => {
    await sim.merge({ hostTimebase: { numer: 125, denom: 3 } });
    const probe = startProbe(sim, ['--cycles', '4']);
    const ready = await probe.until((e) => e.event === 'ready');
    assert.deepEqual(ready.timebase, { numer: 125, denom: 3 });
    await probe.until((e) => e.event === 'done');
    const cycles = probe.cycles();
    const { sampleRate } = (await sim.show()).defaultOutput;
    const periodTicks = ((512 / sampleRate) * 1e9 * 3) / 125;
    for (let i = 1; i < cycles.length; i++) {
      const apart = (cycles[i].sampleTime - cycles[i - 1].sampleTime) / 512;
      assert.ok(Math.abs(cycles[i].inputHostTime - cycles[i - 1].inputHostTime - apart * periodTicks) < 2 * apart);
      // The stamps and the client's own clock agree: a cycle starts after its "now", soon.
      assert.ok(cycles[i].startedHostTime >= cycles[i].nowHostTime);
      assert.ok(cycles[i].startedHostTime - cycles[i].nowHostTime < (1e9 * 3) / 125);
    }
    await sim.merge({ hostTimebase: { numer: 1, denom: 1 } });
  });
});

describe('clients that come and go', () => {
  let sim;
  before(async () => {
    sim = await Simulator.start({ world: { processes: [tone(4242, 440, 0.25)] } });
  });
  after(async () => {
    await sim.stop();
  });

  test('a client killed mid-IO leaves nothing behind and costs the others nothing', async () => {
    const survivor = startProbe(sim);
    const victim = startProbe(sim);
    await survivor.until((e) => e.event === 'cycle');
    await victim.until((e) => e.event === 'cycle' && e.cycle >= 3);
    const victimPid = victim.child.pid;
    const liveBefore = (await clientOf(sim, victimPid)).live.map((o) => o.kind).sort();
    assert.deepEqual(liveBefore, [
      'aggregate-device',
      'io-proc',
      'listener',
      'listener',
      'listener',
      'listener',
      'tap',
    ]);

    victim.child.kill('SIGKILL');
    await victim.exited;
    const gone = await waitFor(async () => {
      const client = await clientOf(sim, victimPid);
      return client && !client.connected ? client : null;
    }, 'the victim to be gone');
    assert.deepEqual(gone.live, []);
    assert.deepEqual(gone.reclaimed.map((o) => o.kind).sort(), liveBefore);
    assert.deepEqual(gone.destroyed, []);
    // Its process object is gone from the list, and the survivor heard of it.
    await survivor.until((e) => e.event === 'changed' && e.selector === 'prs#');

    const count = survivor.cycles().length;
    await survivor.until((e) => e.event === 'cycle' && e.cycle >= count + 10);
    await sim.request('ping');
    assert.deepEqual(await survivor.end(), { code: 0, signal: null });
  });

  test('twenty clients at once are all served', async () => {
    const probes = Array.from({ length: 20 }, () => startProbe(sim, ['--cycles', '30']));
    const results = await Promise.all(probes.map((p) => p.exited));
    for (const [i, result] of results.entries()) {
      assert.deepEqual(result, { code: 0, signal: null }, probes[i].stderr);
      // Every cycle line the probe wrote was read, and it ran as many as it asked for.
      const done = probes[i].events.find((e) => e.event === 'done');
      assert.equal(probes[i].cycles().length, done.cycles);
      assert.ok(done.cycles >= 30, `${done.cycles} cycles`);
    }
    for (const probe of probes) {
      const client = await clientOf(sim, probe.child.pid);
      assert.deepEqual(client.live, [], `client ${probe.child.pid}`);
      assert.equal(client.destroyed.length, 7); // four listeners, IO proc, device, tap
      assert.deepEqual(client.reclaimed, []);
    }
  });
});
