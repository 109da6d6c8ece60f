// The simulator's control tool, run against a simulated Mac as a person would run it.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { binary } from '../../../simulator/node/sim_client.mjs';

const run = promisify(execFile);

// Runs `tovrin-sim ctl WORDS...` against `sim`; resolves with {stdout, stderr}, rejects when it
// fails. Replies of tens of megabytes (an inspection) are read whole.
export function ctl(sim, ...words) {
  return run(binary('tovrin-sim'), ['ctl', '--socket', sim.socketPath, ...words], { maxBuffer: 64 * 1024 * 1024 });
}
