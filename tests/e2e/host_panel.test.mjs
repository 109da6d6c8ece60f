// loadPanel() loads the real tovrin-panel addon; each function reaches its own native function
// (told apart by a window that accepts one change and refuses the other), and a module that is
// not the panel is refused with a clear error.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { loadPanel } from '../../host/index.mjs';

const buildDir = process.env.TOVRIN_BUILD_DIR;
assert.ok(buildDir, 'TOVRIN_BUILD_DIR names the build directory');
const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
const sanitizers = /^TOVRIN_SANITIZE:STRING=(.*)$/m.exec(cache)?.[1].trim() ?? '';
// A sanitized module needs the sanitizer's runtime loaded first, which a plain node does not do.
const skip = sanitizers
  ? `built with -fsanitize=${sanitizers}: the module cannot be loaded into a plain node process`
  : false;

test('both functions reach their own native function', { skip }, () => {
  const fixture = createRequire(import.meta.url)(path.join(buildDir, 'tests', 'tovrin-panel-fixture.node'));
  const panel = loadPanel();
  assert.deepEqual(Object.keys(panel).sort(), ['keepOnAppHide', 'preventActivation']);
  const rows = [
    ['withoutPrivateMethod', { prevent: false, keep: true }],
    ['refusesToStopHiding', { prevent: true, keep: false }],
  ];
  for (const [kind, expected] of rows) {
    const view = fixture.createView(kind);
    try {
      const handle = fixture.viewHandle(view);
      assert.deepEqual({ prevent: panel.preventActivation(handle), keep: panel.keepOnAppHide(handle) }, expected, kind);
    } finally {
      fixture.destroyView(view);
    }
  }
  assert.equal(panel.preventActivation(Buffer.alloc(8)), false);
});

test('a module that is not the panel is refused, naming what it lacks', { skip }, () => {
  const fixturePath = path.join(buildDir, 'tests', 'tovrin-panel-fixture.node');
  assert.throws(() => loadPanel(fixturePath), {
    name: 'TypeError',
    message: /is not tovrin-panel: it has no function preventActivation/,
  });
});
