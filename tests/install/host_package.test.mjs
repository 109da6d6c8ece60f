// The host library as an application gets it: scripts/package.sh packs it with this build's
// binaries, npm installs the tarball without the network into a new folder outside the checkout,
// and an application's test (application/application.test.mjs) runs there with TOVRIN_BUILD_DIR
// unset. Anything the package's "files" list leaves out, or any lookup that still needs the
// checkout, fails it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const buildDir = process.env.TOVRIN_BUILD_DIR;
const sourceDir = process.env.TOVRIN_SOURCE_DIR;
assert.ok(buildDir && sourceDir, 'TOVRIN_BUILD_DIR and TOVRIN_SOURCE_DIR name the build and the source');

const work = mkdtempSync(path.join(os.tmpdir(), 'tovrin-install-'));
after(() => rmSync(work, { recursive: true, force: true }));

// Runs a command; resolves with its standard output, or rejects with everything it wrote.
function run(file, args, options) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { maxBuffer: 16 * 1024 * 1024, ...options }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${file} ${args.join(' ')}: ${error.message}\n${stdout}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

test('an application installs the packed library and captures and records with it', async (t) => {
  const app = path.join(work, 'app');
  assert.ok(path.relative(sourceDir, app).startsWith('..'), `${app} lies outside the checkout`);

  const packed = await run(path.join(sourceDir, 'scripts', 'package.sh'), ['--build-dir', buildDir, work]);
  const tarball = packed.trim().split('\n').at(-1);

  mkdirSync(app);
  writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'application', private: true, type: 'module' }));
  // The environment of an application's machine: nothing of this checkout or its build.
  const env = { ...process.env };
  // NODE_TEST_CONTEXT, which the runner of this file sets, would make the application's runner
  // report to this one in its own protocol and exit 0 whatever happened.
  for (const name of ['TOVRIN_BUILD_DIR', 'TOVRIN_SOURCE_DIR', 'TOVRIN_SIM_SOCKET', 'NODE_TEST_CONTEXT'])
    delete env[name];
  await run(
    'npm',
    ['install', '--offline', '--no-audit', '--no-fund', '--cache', path.join(work, 'npm-cache'), tarball],
    {
      cwd: app,
      env,
    }
  );

  const test = path.join(app, 'application.test.mjs');
  copyFileSync(fileURLToPath(new URL('application/application.test.mjs', import.meta.url)), test);
  const output = await run(process.execPath, ['--test', '--test-reporter=spec', test], { cwd: app, env });
  // The application's own report, which the runner of this file would otherwise not show.
  for (const line of output.trimEnd().split('\n')) t.diagnostic(line);
});
