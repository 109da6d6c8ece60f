// Where the tools are when the caller does not say: the build directory named by
// TOVRIN_BUILD_DIR, else the "build" directory of this checkout. An application passes the path
// of the binaries it ships instead.
// (import.meta.dirname would need Node 20.11; the package runs on every Node 20.)
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export function buildDirectory() {
  return process.env.TOVRIN_BUILD_DIR ?? fileURLToPath(new URL('../../build', import.meta.url));
}

export function toolBinary(name) {
  return path.join(buildDirectory(), 'bin', name);
}
