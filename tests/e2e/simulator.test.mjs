// The simulator daemon and its control tool, as a developer of the host application uses them.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { Connection, Simulator, binary, encodeMessage } from '../../simulator/node/sim_client.mjs';
import { ctl } from './support/sim_ctl.mjs';

const run = promisify(execFile);

describe('control', () => {
  let sim;
  before(async () => {
    sim = await Simulator.start();
  });
  after(async () => {
    await sim.stop();
  });

  test('the reference in simulator/REFERENCE.md is what tovrin-sim reference prints', async () => {
    const { stdout } = await run(binary('tovrin-sim'), ['reference']);
    const file = readFileSync(new URL('../../simulator/REFERENCE.md', import.meta.url), 'utf8');
    assert.equal(file, stdout, 'regenerate it: build/bin/tovrin-sim reference > simulator/REFERENCE.md');
    // And each fault it lists is one the world takes.
    for (const [, name] of stdout.matchAll(/^\| `faults\.([A-Za-z]+(:SSSS)?)` \|/gm)) {
      const fault = name.replace(':SSSS', ':prs#');
      const value = /withhold|NeverAlive/.test(fault) ? true : fault === 'streamSampleFormat' ? 'int16' : -1;
      const reply = await sim.call('world.merge', { patch: { faults: { [fault]: value } } });
      assert.equal(reply.status, 0, `${fault}: ${reply.result?.error}`);
    }
    await sim.load({});
  });

  test('an unknown key is refused with its path and the nearest known name', async () => {
    const cases = [
      [
        { processes: [{ pid: 1, runingInput: true }] },
        'processes[0].runingInput: unknown key; did you mean runningInput?',
      ],
      [{ proceses: [] }, 'proceses: unknown key; did you mean processes?'],
      [
        { processes: [{ pid: 1 }, { pid: 2, sound: { tone: 440, levl: 0.5 } }] },
        'processes[1].sound.levl: unknown key; did you mean level?',
      ],
      [{ faults: { createProcesTap: 1 } }, 'faults.createProcesTap: unknown key; did you mean createProcessTap?'],
      [
        { permissions: { systemAudio: { ask: 'allow', afterMS: 5 } } },
        'permissions.systemAudio.afterMS: unknown key; did you mean afterMs?',
      ],
      [{ displays: [{ id: 1, width: 2, height: 2, hz: 60 }] }, 'displays[0].hz: unknown key'],
      [{ somethingElse: true }, 'somethingElse: unknown key'],
    ];
    for (const [patch, error] of cases) {
      const reply = await sim.call('world.merge', { patch });
      assert.notEqual(reply.status, 0, JSON.stringify(patch));
      assert.equal(reply.result.error, error);
    }
    // The actions that change the world are checked alike.
    const action = await sim.call('do', { action: 'add-process', args: { pid: 3, runingOutput: true } });
    assert.equal(action.result.error, 'processes[0].runingOutput: unknown key; did you mean runningOutput?');
  });

  test('ctl do with an unknown action lists the actions with their arguments', async () => {
    const result = await run(binary('tovrin-sim'), ['ctl', '--socket', sim.socketPath, 'do', 'stall-oi']).catch(
      (e) => e
    );
    assert.equal(result.code, 1);
    assert.match(result.stderr, /unknown action stall-oi; did you mean stall-io\?\nthe actions are:\n/);
    assert.match(result.stderr, /^ {2}stop-stream \{"code"\?: N, "stream"\?: ID\}: /m);
    const help = await run(binary('tovrin-sim'), ['--help']);
    assert.match(help.stdout, /^ {2}set-process \{"pid": N, \.\.\.keys to change\}: /m);
  });

  test('a new world has the documented defaults', async () => {
    const world = await sim.show();
    assert.equal(world.osVersion, '15.1.0');
    assert.deepEqual(world.hostTimebase, { numer: 1, denom: 1 });
  });

  test('ctl ping, merge, show, load and inspect', async () => {
    await ctl(sim, 'ping');
    await ctl(sim, 'merge', '{"osVersion":"14.4.0"}');
    assert.equal(JSON.parse((await ctl(sim, 'show')).stdout).osVersion, '14.4.0');
    const file = path.join(sim.directory, 'next.json');
    writeFileSync(file, JSON.stringify({ hostTimebase: { numer: 125, denom: 3 } }));
    await ctl(sim, 'load', file);
    const world = JSON.parse((await ctl(sim, 'show')).stdout);
    assert.deepEqual(world.hostTimebase, { numer: 125, denom: 3 });
    assert.equal(world.osVersion, '15.1.0', 'a loaded world starts from the defaults');
    const report = JSON.parse((await ctl(sim, 'inspect')).stdout);
    // Each ctl run above was a client of its own, with the one call it made; the last is the
    // inspection itself, still connected while it was answered.
    const runs = report.clients.filter((c) => c.name === 'tovrin-sim ctl').slice(-6);
    assert.deepEqual(
      runs.map((c) => c.calls),
      [['ping'], ['world.merge'], ['world.show'], ['world.load'], ['world.show'], ['inspect']]
    );
    assert.deepEqual(
      runs.map((c) => c.connected),
      [false, false, false, false, false, true]
    );
  });

  test('bad changes are refused whole and leave the world as it was', async () => {
    await sim.merge({ osVersion: '14.2.0' });
    const bad = [
      { osVersion: 'fourteen' },
      { osVersion: 14 },
      { hostTimebase: { numer: 0, denom: 1 } },
      { hostTimebase: { numer: 1, denom: null } }, // a merge that removes a needed member
      { osVersion: '14.5.0', hostTimebase: { numer: 1, denom: 4294967296 } },
    ];
    for (const patch of bad) {
      await assert.rejects(sim.merge(patch), /failed/, JSON.stringify(patch));
    }
    assert.equal((await sim.show()).osVersion, '14.2.0');
    await assert.rejects(ctl(sim, 'merge', '{not json'), /not valid JSON/);
    await assert.rejects(ctl(sim, 'do', 'no-such-action'), /unknown action no-such-action\nthe actions are:/);
  });

  test("the event log lists a client's calls in order", async () => {
    const client = await Connection.open(sim.socketPath, { role: 'tool', name: 'order-check' });
    await client.request('darwin.osVersion');
    await client.request('darwin.timebase');
    await client.request('ping');
    const report = await sim.inspect();
    const me = report.clients.find((c) => c.name === 'order-check');
    assert.deepEqual(me.calls, ['darwin.osVersion', 'darwin.timebase', 'ping']);
    client.close();
  });

  test('a malformed message closes that client only', async () => {
    const rogue = net.createConnection(sim.socketPath);
    await new Promise((r) => rogue.once('connect', r));
    const closed = new Promise((r) => rogue.once('close', r));
    const garbage = Buffer.alloc(8);
    garbage.writeUInt32LE(0xfffffff0, 0); // a length no message may have
    rogue.write(garbage);
    await closed;

    const truncated = net.createConnection(sim.socketPath);
    await new Promise((r) => truncated.once('connect', r));
    const closedToo = new Promise((r) => truncated.once('close', r));
    const message = encodeMessage({ id: 1, op: 'ping' });
    message.write('[', 8, 'utf8'); // the header is no longer JSON
    truncated.write(message);
    await closedToo;

    assert.equal((await sim.show()).osVersion.length > 0, true, 'others are still served');
  });

  test('twenty clients at once each get their own answers', async () => {
    await sim.merge({ osVersion: '14.6.1', hostTimebase: { numer: 125, denom: 3 } });
    // Connections that say their hello themselves, so that each keeps the daemon's answer to it:
    // its client id.
    const clients = await Promise.all(
      Array.from({ length: 20 }, async (_, i) => {
        const connection = await Connection.connect(sim.socketPath);
        const hello = await connection.request('hello', { role: 'control', name: `twenty-${i}` });
        return { name: `twenty-${i}`, id: hello.client, connection };
      })
    );
    assert.equal(new Set(clients.map((c) => c.id)).size, 20, 'twenty distinct client ids');
    // All at once, two kinds of question interleaved, each client its own order: an answer that
    // went to the wrong client, or to the wrong request, has the wrong shape.
    const asked = clients.map((_, i) =>
      Array.from({ length: 6 }, (_, k) => ((i + k) % 2 === 0 ? 'darwin.osVersion' : 'darwin.timebase'))
    );
    const answers = await Promise.all(
      clients.map((c, i) => Promise.all(asked[i].map((op) => c.connection.request(op))))
    );
    for (const [i, list] of answers.entries()) {
      assert.deepEqual(
        list,
        asked[i].map((op) => (op === 'darwin.osVersion' ? { text: '14.6.1' } : { numer: 125, denom: 3 })),
        clients[i].name
      );
    }
    const report = await sim.inspect();
    for (const [i, c] of clients.entries()) {
      const record = report.clients.find((r) => r.client === c.id);
      assert.equal(record?.name, c.name);
      assert.deepEqual(record.calls, asked[i]);
    }
    for (const c of clients) c.connection.close();
  });
});

describe('socket safety', () => {
  test('socket mode 0600 inside a directory only its user can enter', async () => {
    const sim = await Simulator.start();
    try {
      assert.equal(statSync(sim.socketPath).mode & 0o777, 0o600);
      assert.equal(statSync(sim.directory).mode & 0o777, 0o700);
    } finally {
      await sim.stop();
    }
  });

  test('refuses a directory that others can enter', async () => {
    const directory = mkdtempSync(path.join(os.tmpdir(), 'tovrin-open-'));
    chmodSync(directory, 0o755);
    try {
      await assert.rejects(
        run(binary('tovrin-sim'), ['serve', '--socket', path.join(directory, 's.sock')]),
        /can be entered by other users/
      );
    } finally {
      rmSync(directory, { recursive: true, force: true });
    }
  });

  test('refuses to start beside a live daemon', async () => {
    const sim = await Simulator.start();
    try {
      await assert.rejects(
        run(binary('tovrin-sim'), ['serve', '--socket', sim.socketPath]),
        /another daemon already serves/
      );
    } finally {
      await sim.stop();
    }
  });

  test(
    'a peer of another uid is refused',
    { skip: process.getuid() !== 0 && 'needs root to act as another user' },
    async () => {
      const sim = await Simulator.start();
      try {
        // Open the way in, so that only the daemon's own check stands between the peer and it.
        chmodSync(sim.directory, 0o711);
        chmodSync(sim.socketPath, 0o666);
        const script = `
        const net = require('node:net');
        const s = net.createConnection(${JSON.stringify(sim.socketPath)});
        const header = Buffer.from(JSON.stringify({ id: 1, op: 'ping', args: {} }));
        const prefix = Buffer.alloc(8);
        prefix.writeUInt32LE(4 + header.length, 0); prefix.writeUInt32LE(header.length, 4);
        s.on('connect', () => s.write(Buffer.concat([prefix, header])));
        s.on('data', () => { console.log('answered'); process.exit(0); });
        s.on('close', () => { console.log('closed'); process.exit(0); });
        s.on('error', (e) => { console.log('error ' + e.code); process.exit(0); });`;
        const { stdout } = await run(process.execPath, ['-e', script], { uid: 65534, gid: 65534 });
        assert.match(stdout, /^(closed|error EPIPE|error ECONNRESET)/);
        assert.match(sim.stderr, /refused a peer of uid 65534/);
      } finally {
        await sim.stop();
      }
    }
  );
});
