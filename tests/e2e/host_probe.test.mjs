// probeSystemAudio() against the real tovrin-audio-tap and a simulator of its own.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { probeSystemAudio } from '../../host/index.mjs';
import { startSimulatedMac } from '../../host/testing.mjs';

let sim;
before(async () => {
  sim = await startSimulatedMac({ world: { osVersion: '13.6.0' } });
});
after(async () => {
  await sim.stop();
});

const rows = [
  {
    name: 'macOS 13',
    world: { osVersion: '13.6.0' },
    answer: 'unsupported',
    message: /^process taps need macOS 14\.4 or later$/,
  },
  {
    name: 'no simulated system to ask',
    env: () => ({ ...process.env, TOVRIN_SIM_SOCKET: '/nonexistent/sim.sock' }),
    answer: 'unavailable',
    message: /no simulated macOS answers at \/nonexistent\/sim\.sock/,
  },
  {
    name: 'a tool that cannot be started',
    binary: '/nonexistent/tovrin-audio-tap',
    answer: 'unavailable',
    message: /could not start .*ENOENT/,
  },
];
for (const row of rows) {
  test(row.name, async () => {
    if (row.world) await sim.merge(row.world);
    const { answer, message } = await probeSystemAudio({ env: row.env?.() ?? sim.env, binary: row.binary });
    assert.equal(answer, row.answer);
    assert.match(message, row.message);
  });
}

test('an aborted signal rejects without starting the tool', async () => {
  await assert.rejects(probeSystemAudio({ env: sim.env, signal: AbortSignal.abort() }), { name: 'AbortError' });
});
