// The capture through what real Macs do, as a host application meets it: the host library and
// the real tool against the test kit's scenes. Each row asserts how the capture ended, what it
// said, and the audio itself (the pitch and level of a tone in quarter-second blocks); the bounds
// are loose enough for a loaded machine, and the timings themselves are the benchmark's
// (bench/field_scenarios.mjs).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { productBundle, toneLevelDb } from './support/capture_support.mjs';
import { blocksOf, hostNowMs, levelDb, pitchHz, recordingCapture, startProductMac } from './support/field_support.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('a call on a Bluetooth headset', () => {
  for (const callRate of [24000, 16000, 8000]) {
    test(`A2DP -> HFP at ${callRate / 1000} kHz -> A2DP: the tone stays at 1 kHz, each switch loses at most 50 ms`, async () => {
      // The field's behaviour: the tap's format keeps saying 48 kHz through the call.
      const mac = await startProductMac({ field: { tapFormatFollowsDevice: false } });
      try {
        await mac.useOutputDevice({ kind: 'bluetooth', rate: 48000, callRate });
        await mac.playTone({ hz: 1000, level: 0.5 });
        const recording = recordingCapture(mac);
        await recording.until(1000);
        const switches = [hostNowMs()];
        const call = await mac.openMicrophone();
        await sleep(1500);
        switches.push(hostNowMs());
        await mac.closeMicrophone(call);
        await sleep(1500);
        await recording.capture.stop();
        const outcome = await recording.done;
        assert.equal(outcome.kind, 'stopped');
        assert.equal(outcome.restarts, 0, JSON.stringify(recording.events));

        const checked = blocksOf(recording.samples(), recording.startMs).filter(({ startMs }) => {
          const last = switches.filter((at) => at <= startMs + 250).at(-1);
          return last === undefined || startMs >= last + 250;
        });
        assert.ok(checked.length >= 12, `${checked.length} blocks`);
        for (const { startMs, samples } of checked) {
          const at = `block at ${(startMs - recording.startMs).toFixed(0)} ms`;
          assert.ok(Math.abs(pitchHz(samples) - 1000) <= 2, `${at}: ${pitchHz(samples)} Hz`);
          assert.ok(Math.abs(levelDb(samples, 0.5)) <= 1, `${at}: ${levelDb(samples, 0.5)} dB`);
        }
        for (const at of switches) {
          const lostMs = recording
            .named('gap')
            .filter((gap) => Math.abs(gap.atMs - at) < 1000)
            .reduce((sum, gap) => sum + gap.lostMs, 0);
          assert.ok(lostMs <= 50, `${lostMs} ms lost at a switch`);
        }
      } finally {
        await mac.stop();
      }
    });
  }
});

test("the audio server's restart: a new run at once, the hole said, nothing of the old run left", async () => {
  const mac = await startProductMac();
  try {
    await mac.playTone({ hz: 1000, level: 0.5 });
    const recording = recordingCapture(mac);
    await recording.until(1500);
    const firstTool = (await mac.inspect()).clients.find((c) => c.role === 'tool' && c.connected);
    await mac.restartAudioServer();
    const restart = await recording.untilEvent('restart', 3000);
    assert.equal(restart.reason.tag, 'audio-server-restarted');
    assert.equal(restart.delayMs, 0, 'a healthy run starts again at once');
    const length = recording.length;
    await recording.until((length * 1000) / 16000 + 1000);
    await recording.capture.stop();
    assert.equal((await recording.done).kind, 'stopped');
    assert.deepEqual(
      recording.named('gap').map((gap) => gap.cause),
      ['restart']
    );
    // The first run's objects went with the audio server; its teardown found nothing to undo
    // and left nothing.
    const first = (await mac.inspect()).clients.find((c) => c.client === firstTool.client);
    assert.deepEqual(first.live, []);
    assert.deepEqual(first.reclaimed, []);
    // Lost: the tap and the aggregate device, their IO proc, and the listeners on them (the
    // tap's format, the device's alive state and rate); those on the system object stay.
    assert.deepEqual(first.lost.map((o) => o.kind).sort(), [
      'aggregate-device',
      'io-proc',
      'listener',
      'listener',
      'listener',
      'tap',
    ]);
  } finally {
    await mac.stop();
  }
});

describe('sleep', () => {
  test('shorter than the stall limit: the capture goes on, with one gap the length of the sleep', async () => {
    const mac = await startProductMac();
    try {
      await mac.playTone({ hz: 1000, level: 0.5 });
      const recording = recordingCapture(mac);
      await recording.until(1000);
      await mac.sleep({ ms: 2000 });
      await sleep(2500);
      await recording.until((recording.length * 1000) / 16000 + 500);
      await recording.capture.stop();
      const outcome = await recording.done;
      assert.equal(outcome.restarts, 0);
      const gaps = recording.named('gap');
      assert.equal(gaps.length, 1, JSON.stringify(gaps));
      assert.equal(gaps[0].cause, 'device');
      assert.ok(Math.abs(gaps[0].lostMs - 2000) < 30, `${gaps[0].lostMs} ms`);
    } finally {
      await mac.stop();
    }
  });

  test('a default device that comes back as a new object is a device change', async () => {
    const mac = await startProductMac();
    try {
      await mac.playTone({ hz: 1000, level: 0.5 });
      const recording = recordingCapture(mac);
      await recording.until(1000);
      await mac.sleep({ ms: 300, newDefaultDevice: true });
      assert.equal((await recording.untilEvent('restart', 5000)).reason.tag, 'device-changed');
      await recording.capture.stop();
      await recording.done;
    } finally {
      await mac.stop();
    }
  });
});

test('a helper of the product started mid-capture, with a read-only description, is heard for at most 1 s', async () => {
  const mac = await startProductMac({ field: { readOnlyTapDescription: true } });
  try {
    await mac.playTone({ hz: 1000, level: 0.5 });
    const recording = recordingCapture(mac);
    await recording.until(1000);
    const started = hostNowMs();
    await mac.playTone({ hz: 2500, level: 0.5, bundleId: `${productBundle}.renderer` });
    await sleep(2500);
    await recording.capture.stop();
    await recording.done;
    const [restart] = recording.named('restart');
    assert.equal(restart?.reason.tag, 'product-not-excluded', JSON.stringify(recording.events));
    const heardMs = blocksOf(recording.samples(), recording.startMs)
      .filter(({ startMs }) => startMs >= started - 250)
      .filter(({ samples }) => toneLevelDb(samples, 2500) > -40).length;
    assert.ok(heardMs * 250 <= 1000, `the helper was heard in ${heardMs} quarter-second blocks`);
  } finally {
    await mac.stop();
  }
});

describe('many channels and every rate', () => {
  const rows = [
    ...[44100, 88200, 96000, 176400, 192000].flatMap((rate) => [
      { kind: 'hdmi', channels: 6, rate },
      { kind: 'usb', channels: 8, rate },
    ]),
    ...[8000, 16000, 24000].map((callRate) => ({ kind: 'bluetooth', channels: 2, rate: 48000, callRate })),
  ];
  test('a tone through each device is at its level within 0.5 dB and its pitch within 1 Hz', async () => {
    const mac = await startProductMac();
    try {
      await mac.playTone({ hz: 1000, level: 0.5 });
      const call = await mac.openMicrophone();
      for (const row of rows) {
        await mac.useOutputDevice(row);
        const recording = recordingCapture(mac);
        await recording.until(1250);
        await recording.capture.stop();
        await recording.done;
        // The first block holds the converter's start.
        for (const { samples } of blocksOf(recording.samples(), recording.startMs).slice(1)) {
          const name = `${row.kind}, ${row.channels} channels at ${row.callRate ?? row.rate} Hz`;
          assert.ok(Math.abs(pitchHz(samples) - 1000) <= 1, `${name}: ${pitchHz(samples)} Hz`);
          assert.ok(Math.abs(levelDb(samples, 0.5)) <= 0.5, `${name}: ${levelDb(samples, 0.5)} dB`);
        }
      }
      await mac.closeMicrophone(call);
    } finally {
      await mac.stop();
    }
  });
});
