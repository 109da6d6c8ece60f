// tovrin-panel loaded into Node as the host loads it, with the simulated windows made through the
// test fixture module. Both modules share one window runtime in this process, so a view the
// fixture makes is the view the panel finds, and the fixture reads back what the panel changed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, realpathSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { sanitizersOfBuild } from './support/build.mjs';

const buildDir = process.env.TOVRIN_BUILD_DIR;
assert.ok(buildDir, 'TOVRIN_BUILD_DIR names the build directory');
const addonPath = path.join(buildDir, 'lib', 'tovrin-panel.node');
const fixturePath = path.join(buildDir, 'tests', 'tovrin-panel-fixture.node');

// A sanitized module needs the sanitizer's runtime loaded before anything else, which a plain
// node process does not do. Such a build skips the tests that load the module; the checks of the
// shared object itself still run.
const sanitizers = sanitizersOfBuild();
const loadSkip = sanitizers
  ? `built with -fsanitize=${sanitizers}: the module cannot be loaded into a plain node process`
  : false;

const functions = ['preventActivation', 'keepOnAppHide'];
const untouched = { canHide: true, preventsActivation: false };

describe('tovrin-panel in a Node process', { skip: loadSkip }, () => {
  const require = createRequire(import.meta.url);
  let panel;
  let fixture;
  const views = [];

  before(() => {
    panel = require(addonPath);
    fixture = require(fixturePath);
  });
  after(() => {
    for (const view of views) fixture.destroyView(view);
  });

  // A view of the given kind, its 8-byte handle, and its window's settings.
  function makeView(kind) {
    const view = fixture.createView(kind);
    views.push(view);
    return { view, handle: fixture.viewHandle(view), state: () => fixture.windowState(view) };
  }

  function addressBuffer(address) {
    const buffer = Buffer.alloc(8);
    if (os.endianness() === 'LE') buffer.writeBigUInt64LE(address);
    else buffer.writeBigUInt64BE(address);
    return buffer;
  }

  // Arguments that name no window, built around a live view in a normal window (whose settings
  // must stay as they are) so that each row fails for its own reason only.
  const noWindowArguments = [
    { situation: 'no argument', args: () => [] },
    { situation: 'the handle and a second value', args: ({ handle }) => [handle, true] },
    { situation: 'the handle twice', args: ({ handle }) => [handle, handle] },
    { situation: 'undefined', args: () => [undefined] },
    { situation: 'the handle as a string', args: ({ handle }) => [handle.toString('latin1')] },
    { situation: 'the address as a BigInt', args: ({ view }) => [view] },
    { situation: 'an array of the handle bytes', args: ({ handle }) => [[...handle]] },
    {
      situation: 'an ArrayBuffer holding the handle',
      args: ({ handle }) => [Uint8Array.from(handle).buffer],
    },
    // The eighth byte of the address follows in memory: a reader that ignores the length finds
    // the window.
    { situation: 'the first 7 bytes of the handle', args: ({ handle }) => [handle.subarray(0, 7)] },
    { situation: 'an empty buffer', args: () => [Buffer.alloc(0)] },
    { situation: '8 zero bytes', args: () => [Buffer.alloc(8)] },
    { situation: '16 zero bytes', args: () => [Buffer.alloc(16)] },
    {
      situation: 'the address in bytes 8 to 15, after 8 zero bytes',
      args: ({ handle }) => [Buffer.concat([Buffer.alloc(8), handle])],
    },
    {
      situation: 'the handle of a destroyed view',
      args: () => {
        const gone = makeView('normal');
        assert.equal(fixture.destroyView(gone.view), true);
        return [gone.handle];
      },
    },
    {
      situation: 'an address inside a live view, not its start',
      args: ({ view }) => [addressBuffer(view + 8n)],
    },
    { situation: 'an address that is not one', args: () => [Buffer.alloc(8, 0x41)] },
  ];

  for (const { situation, args } of noWindowArguments) {
    test(`${situation}: false from both functions, nothing changed`, () => {
      const named = makeView('normal');
      for (const name of functions) {
        assert.equal(panel[name](...args(named)), false, name);
        assert.deepEqual(named.state(), untouched, `window after ${name}`);
      }
    });
  }

  // Each kind of window through both functions, each called twice, with the settings read back
  // from the window after every call.
  const windowKinds = [
    {
      kind: 'normal',
      where: 'a normal window',
      prevent: { result: true, state: { canHide: true, preventsActivation: true } },
      keep: { result: true, state: { canHide: false, preventsActivation: true } },
    },
    {
      kind: 'withoutPrivateMethod',
      where: 'a window without the private method',
      prevent: { result: false, state: untouched },
      keep: { result: true, state: { canHide: false, preventsActivation: false } },
    },
    {
      kind: 'refusesToStopHiding',
      where: 'a window that refuses to stop hiding',
      prevent: { result: true, state: { canHide: true, preventsActivation: true } },
      keep: { result: false, state: { canHide: true, preventsActivation: true } },
    },
    {
      kind: 'noWindow',
      where: 'no window',
      prevent: { result: false, state: null },
      keep: { result: false, state: null },
    },
  ];

  for (const { kind, where, prevent, keep } of windowKinds) {
    const results = `preventActivation ${prevent.result}, keepOnAppHide ${keep.result}`;
    test(`a view in ${where}: ${results}, each called twice`, () => {
      const { handle, state } = makeView(kind);
      for (const call of [1, 2]) {
        assert.equal(panel.preventActivation(handle), prevent.result, `preventActivation call ${call}`);
        assert.deepEqual(state(), prevent.state, `window after preventActivation call ${call}`);
      }
      for (const call of [1, 2]) {
        assert.equal(panel.keepOnAppHide(handle), keep.result, `keepOnAppHide call ${call}`);
        assert.deepEqual(state(), keep.state, `window after keepOnAppHide call ${call}`);
      }
    });
  }

  // Handles of other lengths and places that hold a valid address in their first 8 bytes.
  const handleShapes = [
    { shape: 'the 16-byte handle', handle: ({ view }) => fixture.viewHandle(view, 16) },
    { shape: 'a 64-byte handle', handle: ({ view }) => fixture.viewHandle(view, 64) },
    {
      shape: 'the handle at an odd offset inside a larger buffer',
      handle: ({ handle }) => {
        const backing = Buffer.alloc(24, 0x5a);
        handle.copy(backing, 3);
        return backing.subarray(3, 11);
      },
    },
  ];

  for (const { shape, handle } of handleShapes) {
    test(`${shape} works like the 8-byte one`, () => {
      const named = makeView('normal');
      const given = handle(named);
      assert.equal(panel.preventActivation(given), true);
      assert.equal(panel.keepOnAppHide(given), true);
      assert.deepEqual(named.state(), { canHide: false, preventsActivation: true });
    });
  }

  test('the window is found again on every call', () => {
    const { view, handle, state } = makeView('normal');
    assert.equal(panel.keepOnAppHide(handle), true);

    assert.equal(fixture.moveView(view, 'noWindow'), true);
    for (const name of functions) assert.equal(panel[name](handle), false, `${name} in no window`);

    assert.equal(fixture.moveView(view, 'refusesToStopHiding'), true);
    assert.equal(panel.keepOnAppHide(handle), false);
    assert.equal(panel.preventActivation(handle), true);
    assert.deepEqual(state(), { canHide: true, preventsActivation: true });

    assert.equal(fixture.destroyView(view), true);
    for (const name of functions) assert.equal(panel[name](handle), false, `${name} after destroy`);
  });

  test('declares a Node-API version that the running Node provides', () => {
    const version = fixture.moduleApiVersion(addonPath);
    assert.ok(Number.isInteger(version) && version >= 1, `version ${version}`);
    assert.ok(
      version <= Number(process.versions.napi),
      `the module needs Node-API ${version}, this Node has ${process.versions.napi}`
    );
  });

  test('a plain node process loads the module alone and sees exactly its two functions', () => {
    const script = `
      const panel = require(${JSON.stringify(addonPath)});
      const zero = Buffer.alloc(8);
      console.log(JSON.stringify({
        keys: Object.keys(panel),
        types: Object.values(panel).map((f) => typeof f),
        zeroHandle: [panel.preventActivation(zero), panel.keepOnAppHide(zero)],
      }));`;
    const env = { ...process.env };
    delete env.NODE_OPTIONS;
    const child = spawnSync(process.execPath, ['-e', script], { env, encoding: 'utf8' });
    assert.equal(child.status, 0, child.stderr);
    assert.deepEqual(JSON.parse(child.stdout), {
      keys: ['preventActivation', 'keepOnAppHide'],
      types: ['function', 'function'],
      zeroHandle: [false, false],
    });
  });
});

describe('tovrin-panel as a shared object', () => {
  function dynamicSymbols(which, file = addonPath) {
    const out = execFileSync('nm', ['-D', which, file], { encoding: 'utf8', maxBuffer: 64 << 20 });
    return out
      .split('\n')
      .filter(Boolean)
      .map((line) => line.trim().split(/\s+/).at(-1));
  }

  test('exports exactly the two registration symbols, nothing mangled', () => {
    assert.deepEqual(dynamicSymbols('--defined-only').sort(), [
      'napi_register_module_v1',
      'node_api_module_get_api_version_v1',
    ]);
  });

  // The loader binds functions lazily, so a Node-API function that this Node lacks would show
  // only when the host first calls into the module.
  test('every Node-API function it leaves undefined is one the running Node provides', () => {
    const nodeApi = dynamicSymbols('--undefined-only').filter((name) => /^(napi|node_api)_/.test(name));
    assert.ok(nodeApi.length > 0, 'the module calls Node-API');
    const provided = new Set(dynamicSymbols('--defined-only', realpathSync(process.execPath)));
    assert.deepEqual(
      nodeApi.filter((name) => !provided.has(name)),
      []
    );
  });

  test('links no Node library', () => {
    const dynamic = execFileSync('readelf', ['-d', addonPath], { encoding: 'utf8' });
    const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((match) => match[1]);
    assert.ok(needed.length > 0, 'readelf lists the needed libraries');
    assert.deepEqual(
      needed.filter((name) => /node|libuv|v8/.test(name)),
      []
    );
  });
});
