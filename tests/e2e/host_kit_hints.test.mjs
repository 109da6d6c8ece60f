// A tool that finds no simulated Mac ends with "no simulated macOS answers at SOCKET"; with the
// test kit loaded, the hint of the capture's error says which Mac was missed and what the test
// should do about it, from the real tool's own line.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { captureSystemAudio } from '../../host/index.mjs';
import { startSimulatedMac } from '../../host/testing.mjs';

const scratch = mkdtempSync(path.join(os.tmpdir(), 'tovrin-kit-hints-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

const rows = [
  {
    name: 'a socket that no Mac of the kit serves',
    env: async () => ({ ...process.env, TOVRIN_SIM_SOCKET: path.join(scratch, 'sim.sock') }),
    hint: /^No simulated Mac answers at \S+sim\.sock: start one with startSimulatedMac\(\) .* pass its env \(mac\.env\)/,
  },
  {
    name: 'a Mac stopped before the capture',
    env: async () => {
      const mac = await startSimulatedMac();
      await mac.stop();
      return mac.env;
    },
    hint: /^The simulated Mac at \S+sim\.sock no longer runs: it was stopped \(mac\.stop\(\)\)/,
  },
];
for (const row of rows) {
  test(row.name, async () => {
    const capture = captureSystemAudio({ mode: 'tap', env: await row.env(), restart: false });
    await assert.rejects(
      async () => {
        for await (const frame of capture) assert.fail(`a frame: ${frame}`);
      },
      (error) => {
        assert.equal(error.code, 'FAILED');
        assert.match(error.line, /no simulated macOS answers at/);
        assert.match(error.hint, row.hint);
        return true;
      }
    );
  });
}
