// What real Macs do that lost users' recordings, asked of the simulated Mac and observed by a
// client that speaks to its audio server directly, with no tool in between: a Bluetooth headset
// in its call profile, a tap made during the switch, a silent denial, a read-only tap
// description, an audio server that restarts, a sleep, and many-channel devices.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { Simulator, fourCharCode } from '../../simulator/node/sim_client.mjs';
import { toneLevelDb } from './support/capture_support.mjs';
import { DirectAudioClient } from './support/direct_audio_client.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const status = (code) => fourCharCode(code) | 0;
const tone = (pid, hz, level, extra = {}) => ({ pid, runningOutput: true, sound: { tone: hz, level, ...extra } });
const headset = { uid: 'Headset', name: 'Headset', kind: 'bluetooth', sampleRate: 48000, callSampleRate: 24000 };
// Host ticks are nanoseconds: the worlds below keep the default timebase.
const seconds = (ticks) => ticks / 1e9;

// A daemon of its own with `world`, a direct client, and a running tap; `run` gets them all.
async function withTap(world, tapOptions, run) {
  const sim = await Simulator.start({ world });
  const client = await DirectAudioClient.open(sim);
  try {
    const chain = await client.startTap(tapOptions);
    await run({ sim, client, chain });
  } finally {
    client.close();
    await sim.stop();
  }
}

const peak = (cycles) => cycles.reduce((most, c) => c.samples.reduce((m, s) => Math.max(m, Math.abs(s)), most), 0);

describe('a Bluetooth headset in its call profile', () => {
  for (const { name, follows, tapRate } of [
    { name: 'the tap format follows the device', follows: true, tapRate: 24000 },
    { name: 'the tap format keeps its creation rate, as reported', follows: false, tapRate: 48000 },
  ]) {
    test(`IO comes at 24,000 frames a second of host time; ${name}`, async () => {
      const world = {
        outputDevices: [headset],
        defaultOutput: 'Headset',
        processes: [tone(4242, 1000, 0.5)],
        field: { tapFormatFollowsDevice: follows, profileSwitchMs: 200 },
      };
      await withTap(world, { mono: true }, async ({ sim, client, chain }) => {
        assert.equal(chain.status, 0);
        await client.waitForCycles(chain.target, 5);
        await sim.do('add-process', { pid: 5151, runningInput: true }); // a call starts
        await sleep(400); // the switch is over
        const from = client.cycles.get(chain.target).length;
        await sleep(1000);
        const cycles = client.cycles.get(chain.target).slice(from);
        assert.ok(cycles.length > 20, `${cycles.length} cycles`);
        const frames = cycles.slice(0, -1).reduce((sum, c) => sum + c.frames, 0);
        const span = seconds(cycles.at(-1).inputHostTime - cycles[0].inputHostTime);
        assert.ok(Math.abs(frames / span - 24000) < 24, `${frames / span} frames a second`);
        assert.ok(cycles.every((c) => c.sampleRate === 24000));
        assert.equal((await client.tapFormat(chain.tap)).sampleRate, tapRate);
        assert.equal(await client.readFloat64(chain.device, 'nsrt'), 24000);
        const { audioServer } = await sim.inspect();
        assert.deepEqual(
          audioServer.devices.map((d) => [d.uid, d.profile, d.sampleRate]),
          [['Headset', 'call', 24000]]
        );
      });
    });
  }

  test('a tap made while the switch is in flight delivers zeros', async () => {
    const world = {
      outputDevices: [headset],
      defaultOutput: 'Headset',
      processes: [tone(4242, 1000, 0.5)],
      field: { silentTapDuringSwitch: true, profileSwitchMs: 2000 },
    };
    const sim = await Simulator.start({ world });
    const client = await DirectAudioClient.open(sim);
    try {
      await sim.do('switch-bluetooth-profile', { profile: 'call' });
      const chain = await client.startTap();
      assert.equal(chain.status, 0, 'every call succeeds');
      const cycles = await client.waitForCycles(chain.target, 20);
      assert.equal(peak(cycles), 0);
    } finally {
      client.close();
      await sim.stop();
    }
  });
});

test('a silent denial: every status 0, every buffer all zeros', async () => {
  const world = { processes: [tone(4242, 440, 0.5)], permissions: { systemAudio: 'deniedSilently' } };
  await withTap(world, {}, async ({ client, chain }) => {
    assert.equal(chain.status, 0);
    const description = await client.get(chain.tap, 'tdsc');
    assert.equal(description.status, 0);
    assert.equal(await client.writeDescription(chain.tap, description.result.description), 0);
    const cycles = await client.waitForCycles(chain.target, 20);
    assert.ok(cycles.every((c) => c.samples.every((s) => s === 0)));
  });
});

test("a read-only tap description answers '!hog'", async () => {
  await withTap({ field: { readOnlyTapDescription: true } }, {}, async ({ client, chain }) => {
    const description = await client.get(chain.tap, 'tdsc');
    const changed = { ...description.result.description, processes: [99] };
    assert.equal(await client.writeDescription(chain.tap, changed), status('!hog'));
  });
});

test("after a restart every old id answers '!obj', the restart listener is called once, and new process ids are listed", async () => {
  const world = { processes: [tone(4242, 440, 0.5), { pid: 4343, bundleId: 'com.example.quiet' }] };
  await withTap(world, {}, async ({ sim, client, chain }) => {
    const restarted = await client.listen(1, 'srst');
    await client.waitForCycles(chain.target, 3);
    const before = await client.readIds('prs#');
    await sim.do('restart-audio-server');
    await sleep(200);
    assert.equal(client.changes.get(restarted), 1);
    for (const [object, selector] of [
      [chain.tap, 'tfmt'],
      [chain.device, 'livn'],
      ...before.map((id) => [id, 'ppid']),
    ]) {
      assert.equal((await client.get(object, selector)).status, status('!obj'), `${selector} of ${object}`);
    }
    const after = await client.readIds('prs#');
    assert.equal(after.length, before.length);
    assert.ok(
      after.every((id) => !before.includes(id)),
      `${before} then ${after}`
    );
    const count = client.cycles.get(chain.target).length;
    await sleep(200);
    assert.equal(client.cycles.get(chain.target).length, count, 'IO stopped');
  });
});

test('a 3 s sleep leaves a 3 s hole in the IO time stamps', async () => {
  await withTap({}, {}, async ({ sim, client, chain }) => {
    await client.waitForCycles(chain.target, 5);
    await sim.do('sleep', { ms: 3000 });
    await sleep(3500);
    const cycles = client.cycles.get(chain.target);
    const period = 512 / 48000;
    const holes = [];
    for (let i = 1; i < cycles.length; i++) {
      const apart = seconds(cycles[i].inputHostTime - cycles[i - 1].inputHostTime);
      if (apart > 1.5 * period) holes.push(apart - period);
    }
    assert.equal(holes.length, 1, `holes ${holes}`);
    assert.ok(Math.abs(holes[0] - 3) < 2 * period, `a hole of ${holes[0]} s`);
  });
});

describe('many-channel output devices deliver the mix of their channels', () => {
  // A 1 kHz tone on the device's first channel only, and a 3 kHz tone on all of them.
  for (const { channels, rate } of [
    { channels: 6, rate: 44100 },
    { channels: 8, rate: 96000 },
  ]) {
    for (const mono of [true, false]) {
      test(`${channels} channels at ${rate / 1000} kHz, a ${mono ? 'mono' : 'stereo'} tap`, async () => {
        const world = {
          outputDevices: [{ uid: 'Surround', kind: 'hdmi', channels, sampleRate: rate }],
          defaultOutput: 'Surround',
          processes: [tone(4242, 1000, 0.6, { channels: [0] }), tone(4343, 3000, 0.3)],
        };
        await withTap(world, { mono }, async ({ client, chain }) => {
          const format = await client.tapFormat(chain.tap);
          assert.deepEqual(format, { sampleRate: rate, channels: mono ? 1 : 2 });
          const cycles = (await client.waitForCycles(chain.target, 40)).slice(5);
          const width = mono ? 1 : 2;
          const channel = (index) =>
            Float32Array.from(
              cycles.flatMap((c) => Array.from(c.samples).filter((_, i) => i % width === index)),
              (s) => s * 32768
            );
          const db = (amplitude) => 20 * Math.log10(amplitude);
          // The first channel is even: a stereo tap hears it on the left, averaged with the other
          // even channels; a mono tap averages all of them.
          const firstShare = mono ? 1 / channels : 1 / (channels / 2);
          const left = channel(0);
          assert.ok(Math.abs(toneLevelDb(left, 1000, rate) - db(0.6 * firstShare)) < 0.5);
          assert.ok(Math.abs(toneLevelDb(left, 3000, rate) - db(0.3)) < 0.5);
          if (!mono) {
            const right = channel(1);
            assert.ok(toneLevelDb(right, 1000, rate) < -80, 'nothing of the first channel on the right');
            assert.ok(Math.abs(toneLevelDb(right, 3000, rate) - db(0.3)) < 0.5);
          }
          assert.ok(cycles.every((c) => c.sampleRate === rate));
        });
      });
    }
  }
});
