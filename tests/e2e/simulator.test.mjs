// The simulator daemon and its control tool, as a developer of the host application uses them.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { Connection, Simulator, binary, encodeMessage } from '../../simulator/node/sim_client.mjs';

const run = promisify(execFile);

function ctl(sim, ...words) {
  return run(binary('tovrin-sim'), ['ctl', '--socket', sim.socketPath, ...words]);
}

describe('control', () => {
  let sim;
  before(async () => { sim = await Simulator.start(); });
  after(async () => { await sim.stop(); });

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
    assert.ok(Array.isArray(report.clients));
  });

  test('bad changes are refused whole and leave the world as it was', async () => {
    await sim.merge({ osVersion: '14.2.0' });
    const bad = [
      { osVersion: 'fourteen' },
      { osVersion: 14 },
      { hostTimebase: { numer: 0, denom: 1 } },
      { hostTimebase: { numer: 1, denom: null } },  // a merge that removes a needed member
      { osVersion: '14.5.0', hostTimebase: { numer: 1, denom: 4294967296 } },
    ];
    for (const patch of bad) {
      await assert.rejects(sim.merge(patch), /failed/, JSON.stringify(patch));
    }
    assert.equal((await sim.show()).osVersion, '14.2.0');
    await assert.rejects(ctl(sim, 'merge', '{not json'), /not valid JSON/);
    await assert.rejects(ctl(sim, 'do', 'no-such-action'), /unknown operation/);
  });

  test('the event log lists a client\'s calls in order', async () => {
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
    garbage.writeUInt32LE(0xFFFFFFF0, 0);  // a length no message may have
    rogue.write(garbage);
    await closed;

    const truncated = net.createConnection(sim.socketPath);
    await new Promise((r) => truncated.once('connect', r));
    const closedToo = new Promise((r) => truncated.once('close', r));
    const message = encodeMessage({ id: 1, op: 'ping' });
    message.write('[', 8, 'utf8');  // the header is no longer JSON
    truncated.write(message);
    await closedToo;

    assert.equal((await sim.show()).osVersion.length > 0, true, 'others are still served');
  });

  test('twenty clients at once are served', async () => {
    const clients = await Promise.all(
      Array.from({ length: 20 }, (_, i) => Connection.open(sim.socketPath, { name: `c${i}` })));
    const replies = await Promise.all(clients.map((c) => c.request('darwin.osVersion')));
    assert.equal(replies.length, 20);
    for (const reply of replies) assert.match(reply.text, /^\d+\.\d+\.\d+$/);
    for (const c of clients) c.close();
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
        /can be entered by other users/);
    } finally {
      rmSync(directory, { recursive: true, force: true });
    }
  });

  test('refuses to start beside a live daemon', async () => {
    const sim = await Simulator.start();
    try {
      await assert.rejects(run(binary('tovrin-sim'), ['serve', '--socket', sim.socketPath]),
        /another daemon already serves/);
    } finally {
      await sim.stop();
    }
  });

  test('a peer of another uid is refused', { skip: process.getuid() !== 0 && 'needs root to act as another user' }, async () => {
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
  });
});
