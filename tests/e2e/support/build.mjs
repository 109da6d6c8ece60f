// What the build under test was made with.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { buildDir } from '../../../simulator/node/sim_client.mjs';

// The sanitizers the build was compiled with ("address,undefined", "thread"), or ''.
export function sanitizersOfBuild() {
  const cache = readFileSync(path.join(buildDir(), 'CMakeCache.txt'), 'utf8');
  return /^TOVRIN_SANITIZE:STRING=(.*)$/m.exec(cache)?.[1].trim() ?? '';
}
