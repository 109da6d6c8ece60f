// The test kit an application's developers use, as the README shows it: a simulated Mac of the
// test's own, a capture of a tone, a device change under it, a refused permission, and the
// scenes of what real Macs do.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { captureSystemAudio } from '../../host/index.mjs';
import { startSimulatedMac } from '../../host/testing.mjs';

let mac;
before(async () => {
  mac = await startSimulatedMac({ world: { osVersion: '15.1.0' } });
});
after(() => mac.stop());

test('the capture goes on across a device change, with the hole said', async () => {
  await mac.playTone({ hz: 440, level: 0.5 });
  const capture = captureSystemAudio({ mode: 'tap', env: mac.env, fillGaps: true });
  const gaps = [];
  capture.on('gap', (gap) => gaps.push(gap));
  let samples = 0;
  let switched = false;
  for await (const frame of capture) {
    samples += frame.samples.length;
    if (samples >= 16_000 && !switched) {
      switched = true;
      await mac.switchOutputDevice({ name: 'USB headphones' });
    }
    if (samples >= 48_000) break; // leaving the loop stops the capture
  }
  const outcome = await capture.outcome;
  assert.equal(outcome.kind, 'stopped');
  assert.equal(outcome.restarts, 1);
  // A loaded machine may also lose cycles at the source ('device' gaps).
  assert.equal(gaps.filter((gap) => gap.cause === 'restart').length, 1);
});

test('a refused permission throws, with a hint for the user', async () => {
  await mac.refusePermission('systemAudio');
  const capture = captureSystemAudio({ mode: 'tap', env: mac.env });
  await assert.rejects(
    async () => {
      for await (const frame of capture) assert.fail(`a frame: ${frame}`);
    },
    { code: 'PERMISSION_DENIED', hint: /record system audio/ }
  );
  await mac.grantPermission('systemAudio');
});

test("each scene of a real Mac's behaviour changes the simulated Mac as it says", async () => {
  const own = await startSimulatedMac();
  try {
    const server = async () => (await own.inspect()).audioServer;
    const defaultDevice = async () => (await server()).devices.find((device) => device.default);
    const uid = await own.useOutputDevice({ kind: 'bluetooth', rate: 44100, callRate: 16000, channels: 1 });
    const plugged = await defaultDevice();
    assert.deepEqual(
      [plugged.uid, plugged.kind, plugged.channels, plugged.sampleRate, plugged.profile],
      [uid, 'bluetooth', 1, 44100, 'music']
    );
    const steps = [
      [() => own.openMicrophone(), async () => (await defaultDevice()).ioSampleRate === 16000],
      [(pid) => own.closeMicrophone(pid), async () => (await defaultDevice()).ioSampleRate === 44100],
      [() => own.switchBluetoothProfile('call'), async () => (await defaultDevice()).profile === 'call'],
      [
        () => own.setFieldBehaviours({ readOnlyTapDescription: true, tapFormatFollowsDevice: false }),
        async () => (await own.show()).field.readOnlyTapDescription === true,
      ],
      [() => own.denySilently(), async () => (await own.show()).permissions.systemAudio === 'deniedSilently'],
      [() => own.restartAudioServer(), async () => (await server()).restarts === 1],
      [() => own.sleep({ ms: 20 }), async () => (await server()).sleepCount === 1],
    ];
    let last;
    for (const [scene, holds] of steps) {
      last = await scene(last);
      assert.ok(await holds(), scene.toString());
    }
  } finally {
    await own.stop();
  }
});

test('a daemon that cannot start says why', async () => {
  await assert.rejects(
    startSimulatedMac({ binary: '/nonexistent/tovrin-sim' }),
    /tovrin-sim could not start \(.*ENOENT/
  );
});
