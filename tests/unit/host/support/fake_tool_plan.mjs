// Plans for the test double of tovrin-audio-tap (fake_audio_tap.mjs): where it is, the
// environment that hands it a plan, and the arguments of each start it made.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const fakeAudioTap = fileURLToPath(new URL('fake_audio_tap.mjs', import.meta.url));

export function fakeToolPlan(runs) {
  const directory = mkdtempSync(path.join(os.tmpdir(), 'tovrin-fake-tool-'));
  const log = path.join(directory, 'starts.log');
  const planPath = path.join(directory, 'plan.json');
  writeFileSync(planPath, JSON.stringify({ log, runs }));
  return {
    env: { ...process.env, FAKE_TOOL_PLAN: planPath },
    // The arguments of each start, in order.
    starts() {
      try {
        return readFileSync(log, 'utf8')
          .split('\n')
          .filter(Boolean)
          .map((line) => JSON.parse(line));
      } catch {
        return [];
      }
    },
    remove() {
      rmSync(directory, { recursive: true, force: true });
    },
  };
}
