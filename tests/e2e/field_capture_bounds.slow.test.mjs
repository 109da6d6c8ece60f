// The capture through what real Macs do, where it takes the tool's real bounds: a tap that
// delivers only zeros while something plays (2 s once it has heard sound, 5 s if it never has),
// and a sleep longer than the 10 s stall limit. Through the host library and the test kit, as
// field_capture.test.mjs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { recordingCapture, startProductMac } from './support/field_support.mjs';

describe('a tap that delivers only zeros', () => {
  test('auto mode: the second silent run falls back to the stream, which hears the tone', async () => {
    const mac = await startProductMac();
    try {
      await mac.playTone({ hz: 1000, level: 0.5 });
      await mac.denySilently();
      const recording = recordingCapture(mac, { mode: 'auto' });
      await recording.untilEvent('fallback', 30_000);
      assert.deepEqual(recording.named('fallback'), [{ from: 'tap', to: 'sck', reason: 'tap-silent' }]);
      const restarts = recording.named('restart');
      assert.deepEqual(
        restarts.map((r) => r.reason.tag),
        ['tap-silent', 'tap-silent']
      );
      assert.ok(restarts[0].delayMs > 0, 'a silent run spends the budget');
      const heard = recording.length;
      await recording.until((heard * 1000) / 16000 + 1000);
      assert.equal(recording.capture.backend, 'sck');
      assert.deepEqual(recording.named('backend'), ['tap', 'tap', 'sck']);
      const after = recording.samples().subarray(heard);
      assert.ok(
        after.some((s) => s !== 0),
        'the stream hears the tone'
      );
      await recording.capture.stop();
      assert.equal((await recording.done).kind, 'stopped');
    } finally {
      await mac.stop();
    }
  });

  for (const { name, mode, stream } of [
    { name: 'tap mode ends after the second silent run', mode: 'tap' },
    { name: 'auto mode ends when the stream is silent too', mode: 'auto', stream: true },
  ]) {
    test(`${name}, with SILENT_CAPTURE and a hint`, async () => {
      const mac = await startProductMac();
      try {
        await mac.playTone({ hz: 1000, level: 0.5 });
        await mac.denySilently();
        if (stream) await mac.denySilently('screenRecording');
        const recording = recordingCapture(mac, { mode, silenceMs: 2000 });
        const outcome = await recording.done;
        assert.equal(outcome.kind, 'silent');
        assert.equal(recording.error?.code, 'SILENT_CAPTURE');
        assert.match(recording.error.hint, /permission to record system audio/);
        assert.match(recording.error.hint, /NSAudioCaptureUsageDescription/);
        assert.equal(recording.named('fallback').length, stream ? 1 : 0);
      } finally {
        await mac.stop();
      }
    });
  }

  test('a quiet Mac is no dead tap: nothing plays, or only the product plays', async () => {
    const mac = await startProductMac();
    try {
      const recording = recordingCapture(mac, { mode: 'auto' });
      await recording.until(3000);
      await mac.playTone({ hz: 1000, level: 0.5, bundleId: 'com.tovrin.desktop.helper' });
      await recording.until(7000);
      assert.deepEqual(recording.named('restart'), []);
      // The helper is left out once the tap's description says so: the cycles captured before
      // that (a few on a loaded machine) may hold it.
      assert.ok(
        recording
          .samples()
          .subarray(4 * 16000)
          .every((s) => s === 0),
        'the product is left out'
      );
      await recording.capture.stop();
      assert.equal((await recording.done).kind, 'stopped');
    } finally {
      await mac.stop();
    }
  });
});

test('a sleep longer than the stall limit ends in a stall and a restart', async () => {
  const mac = await startProductMac();
  try {
    await mac.playTone({ hz: 1000, level: 0.5 });
    const recording = recordingCapture(mac);
    await recording.until(1000);
    await mac.sleep({ ms: 12_000 });
    assert.equal((await recording.untilEvent('restart', 20_000)).reason.tag, 'stalled');
    await recording.until((recording.length * 1000) / 16000 + 1000);
    await recording.capture.stop();
    await recording.done;
    assert.deepEqual(
      recording.named('gap').map((gap) => gap.cause),
      ['restart']
    );
  } finally {
    await mac.stop();
  }
});
