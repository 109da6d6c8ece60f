// Where the tools are when the caller does not say: the build directory named by
// TOVRIN_BUILD_DIR, else the "build" directory of this checkout. An application passes the path
// of the binaries it ships instead.
import path from 'node:path';

export function buildDirectory() {
  return process.env.TOVRIN_BUILD_DIR ?? path.resolve(import.meta.dirname, '..', '..', 'build');
}

export function toolBinary(name) {
  return path.join(buildDirectory(), 'bin', name);
}
