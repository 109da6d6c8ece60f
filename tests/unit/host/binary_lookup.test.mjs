// Where the library finds what it was not handed a path for (the capture tool, the simulator
// daemon of the test kit, the panel addon): copies of the library are laid out as a checkout and
// as an installed package, and stand-ins in each place say which one was used. When no place
// holds a file, the failure must name every place looked and a way to fill one that fits the
// layout (no scripts/setup.sh for an installed package).
import assert from 'node:assert/strict';
import { chmodSync, cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const hostDirectory = fileURLToPath(new URL('../../../host', import.meta.url));
const scratch = mkdtempSync(path.join(os.tmpdir(), 'tovrin-lookup-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Stand-ins that end at once and say where they lie: a tool's last report line, the daemon's
// standard error, and an addon that Node refuses with its path in the message.
function putBinaries(directory, place) {
  mkdirSync(path.join(directory, 'bin'), { recursive: true });
  mkdirSync(path.join(directory, 'lib'), { recursive: true });
  for (const name of ['tovrin-audio-tap', 'tovrin-sim']) {
    const file = path.join(directory, 'bin', name);
    writeFileSync(file, `#!/bin/sh\necho "from: ${place}" >&2\nexit 1\n`);
    chmodSync(file, 0o755);
  }
  writeFileSync(path.join(directory, 'lib', 'tovrin-panel.node'), `not an addon (${place})`);
}

// A copy of the library as the host/ folder of a checkout, or installed under node_modules (with
// a "build" folder beside it that holds binaries, which an installed copy must not take).
// `with` lists the places that hold the binaries: 'env' (a folder for TOVRIN_BUILD_DIR),
// 'package' (native/), 'checkout' (build/ of the checkout).
let layouts = 0;
function layOut({ installed, with: places }) {
  const root = path.join(scratch, String(layouts++));
  const packageDirectory = installed ? path.join(root, 'node_modules', '@tovrin', 'host') : path.join(root, 'host');
  cpSync(hostDirectory, packageDirectory, {
    recursive: true,
    filter: (source) => path.basename(source) !== 'native',
  });
  if (installed) putBinaries(path.join(root, 'node_modules', '@tovrin', 'build'), 'stray');
  else writeFileSync(path.join(root, 'CMakePresets.json'), '{}');
  const buildDir = path.join(root, 'env-build');
  mkdirSync(buildDir);
  if (places.includes('env')) putBinaries(buildDir, 'env');
  if (places.includes('package')) putBinaries(path.join(packageDirectory, 'native'), 'package');
  if (places.includes('checkout')) putBinaries(path.join(root, 'build'), 'checkout');
  const load = (file) => import(pathToFileURL(path.join(packageDirectory, file)).href);
  const directoryOf = {
    env: buildDir,
    package: path.join(packageDirectory, 'native'),
    checkout: path.join(root, 'build'),
  };
  return { packageDirectory, root, buildDir, directoryOf, load };
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

async function captureError(library) {
  const capture = library.captureSystemAudio({ mode: 'tap', restart: false });
  try {
    for await (const frame of capture) assert.fail(`a frame: ${frame}`);
  } catch (error) {
    return error;
  }
  assert.fail('the capture ended without an error');
}

function thrownMessage(run) {
  try {
    run();
  } catch (error) {
    return error.message;
  }
  return '';
}

async function withBuildDir(value, run) {
  const saved = process.env.TOVRIN_BUILD_DIR;
  if (value === undefined) delete process.env.TOVRIN_BUILD_DIR;
  else process.env.TOVRIN_BUILD_DIR = value;
  try {
    return await run();
  } finally {
    if (saved === undefined) delete process.env.TOVRIN_BUILD_DIR;
    else process.env.TOVRIN_BUILD_DIR = saved;
  }
}

// buildDir: 'set' points TOVRIN_BUILD_DIR at the layout's folder (empty unless `with` has 'env').
const found = [
  {
    name: 'TOVRIN_BUILD_DIR first',
    installed: false,
    with: ['env', 'package', 'checkout'],
    buildDir: 'set',
    used: 'env',
  },
  { name: 'the package before the checkout', installed: false, with: ['package', 'checkout'], used: 'package' },
  { name: "the checkout's build last", installed: false, with: ['checkout'], buildDir: 'set', used: 'checkout' },
  { name: 'installed: its own binaries', installed: true, with: ['package'], buildDir: 'set', used: 'package' },
  {
    name: 'installed: TOVRIN_BUILD_DIR first',
    installed: true,
    with: ['env', 'package'],
    buildDir: 'set',
    used: 'env',
  },
];
for (const row of found) {
  test(`found: ${row.name}`, async () => {
    const layout = layOut(row);
    await withBuildDir(row.buildDir === 'set' ? layout.buildDir : undefined, async () => {
      const library = await layout.load('index.mjs');
      const kit = await layout.load('testing.mjs');
      const error = await captureError(library);
      assert.equal(error.code, 'FAILED', error.message);
      assert.equal(error.line, `from: ${row.used}`);
      await assert.rejects(kit.startSimulatedMac(), { message: new RegExp(`from: ${row.used}`) });
      // Node refuses the stand-in addon, naming the file it tried.
      const addon = path.join(layout.directoryOf[row.used], 'lib', 'tovrin-panel.node');
      assert.throws(() => library.loadPanel(), { message: new RegExp(`^${escape(addon)}:`) });
    });
  });
}

const missing = [
  {
    name: 'installed, TOVRIN_BUILD_DIR unset',
    installed: true,
    looked: (layout, kind, file) => [
      'TOVRIN_BUILD_DIR (unset)',
      path.join(layout.packageDirectory, 'native', kind, file),
    ],
    fix: /scripts\/package\.sh/,
    noFix: /setup\.sh|env-build|stray|@tovrin[/\\]build/,
  },
  {
    name: 'a checkout, TOVRIN_BUILD_DIR empty of them',
    installed: false,
    buildDir: 'set',
    looked: (layout, kind, file) => [
      path.join(layout.buildDir, kind, file),
      path.join(layout.packageDirectory, 'native', kind, file),
      path.join(layout.root, 'build', kind, file),
    ],
    fix: /scripts\/setup\.sh default/,
    noFix: /\(unset\)/,
  },
];
for (const row of missing) {
  test(`missing: ${row.name}`, async () => {
    const layout = layOut({ installed: row.installed, with: [] });
    await withBuildDir(row.buildDir === 'set' ? layout.buildDir : undefined, async () => {
      const library = await layout.load('index.mjs');
      const kit = await layout.load('testing.mjs');
      const error = await captureError(library);
      assert.equal(error.code, 'SPAWN_FAILED', error.message);
      const failures = [
        ['bin', 'tovrin-audio-tap', error.hint],
        [
          'bin',
          'tovrin-sim',
          await kit.startSimulatedMac().then(
            () => '',
            (failure) => failure.message
          ),
        ],
        ['lib', 'tovrin-panel.node', thrownMessage(() => library.loadPanel())],
      ];
      for (const [kind, file, text] of failures) {
        for (const place of row.looked(layout, kind, file))
          assert.ok(text.includes(place), `${file}: ${place} in ${text}`);
        assert.match(text, row.fix, file);
        assert.match(text, /TOVRIN_BUILD_DIR/, file);
        assert.doesNotMatch(text, row.noFix, file);
      }
    });
  });
}

test('a path passed by the caller is the only one tried, and the hint says so', async () => {
  const layout = layOut({ installed: true, with: ['package'] });
  const library = await layout.load('index.mjs');
  const kit = await layout.load('testing.mjs');
  const absent = path.join(layout.root, 'nowhere', 'tovrin-audio-tap');
  const capture = library.captureSystemAudio({ mode: 'tap', restart: false, binary: absent });
  await assert.rejects(
    async () => {
      for await (const frame of capture) assert.fail(`a frame: ${frame}`);
    },
    { code: 'SPAWN_FAILED', hint: new RegExp(`^No tool at ${escape(absent)}, the path passed as the binary option`) }
  );
  await assert.rejects(kit.startSimulatedMac({ binary: absent }), {
    message: `tovrin-sim could not start (spawn ${absent} ENOENT): no tovrin-sim at ${absent}, the path passed as the binary option`,
  });
});
