// The simulated Mac against clients that are broken or hostile. Each row starts a daemon of its
// own, does to it what such a client does, and then checks that the daemon still serves
// everyone, holds no more descriptors than before, has not grown past its bounds where the row
// is about growth, and ends cleanly on SIGTERM.
import assert from 'node:assert/strict';
import { waitFor } from '../support/waits.mjs';
import { sanitizersOfBuild } from './support/build.mjs';
import { ctl } from './support/sim_ctl.mjs';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, truncateSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, describe, test } from 'node:test';
import {
  Connection,
  Simulator,
  binary,
  buildDir,
  encodeMessage,
  fourCharCode,
  streamSettings,
} from '../../simulator/node/sim_client.mjs';

const execFileAsync = promisify(execFile);
const MiB = 1024 * 1024;
// Sanitizer builds hold freed memory in quarantine for a while, so their resident size says
// less about what the daemon keeps; their bounds get that much more room.
const sanitized = /asan|tsan/.test(buildDir());
const rssSlackMiB = sanitized ? 300 : 0;
const processList = { object: 1, selector: fourCharCode('prs#'), scope: fourCharCode('glob'), element: 0 };

// Runs a command to its end and resolves with {code, signal, stdout, stderr}, never rejecting.
function runToEnd(file, args, options = {}) {
  return new Promise((resolve) => {
    execFile(file, args, { maxBuffer: 64 * MiB, ...options }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? null) : 0, signal: error?.signal ?? null, stdout, stderr });
    });
  });
}

function daemonState(sim) {
  const status = readFileSync(`/proc/${sim.pid}/status`, 'utf8');
  const [, rssKiB] = status.match(/VmRSS:\s+(\d+) kB/);
  const [, peakKiB] = status.match(/VmHWM:\s+(\d+) kB/);
  return {
    fds: readdirSync(`/proc/${sim.pid}/fd`).length,
    rssMiB: Number(rssKiB) / 1024,
    peakRssMiB: Number(peakKiB) / 1024,
    cpuSeconds: sim.cpuSeconds(),
  };
}

// The soft limit of open descriptors of this process, which the daemon it starts inherits.
function descriptorLimit() {
  const limits = readFileSync('/proc/self/limits', 'utf8');
  const [, soft] = limits.match(/Max open files\s+(\d+|unlimited)/);
  return soft === 'unlimited' ? Infinity : Number(soft);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A client of the simulator's own Node client that can misbehave: send any bytes, stop reading,
// or go away without a word. It says no hello of itself (RawClient.connect), counts the events it
// gets, and keeps every reply, asked for or not; a reply is waited for only so long, even after
// the daemon closed the connection.
class RawClient extends Connection {
  replies = new Map();
  events = 0;
  closed;
  onEvent = () => {
    this.events++;
  };
  #socket;
  #waiters = new Map();

  constructor(socket) {
    super(socket);
    this.#socket = socket;
    this.closed = new Promise((resolve) => socket.once('close', resolve));
  }

  // Each reply as its header, with a property's bytes (the body) in `body`.
  _replied(header, body) {
    if (body.length > 0) header.body = Buffer.from(body);
    this.replies.set(header.id, header);
    this.#waiters.get(header.id)?.(header);
  }

  reply(id, timeoutMs = 10_000) {
    if (this.replies.has(id)) return Promise.resolve(this.replies.get(id));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no reply to request ${id}`)), timeoutMs);
      this.#waiters.set(id, (header) => {
        clearTimeout(timer);
        resolve(header);
      });
    });
  }

  async hello(name, role = 'tool') {
    const reply = await this.call('hello', { role, name });
    assert.equal(reply.status, 0);
    return reply.result.client;
  }

  // Sends `count` listener registrations at once and waits for the last reply.
  async addListeners(count, address = processList) {
    let last;
    for (let i = 0; i < count; i++) last = this.send('ca.addListener', { ...address, target: 1 });
    const reply = await this.reply(last);
    assert.equal(reply.status, 0, JSON.stringify(reply));
  }

  sendBytes(bytes) {
    this.#socket.write(bytes);
  }
  stopReading() {
    this.#socket.pause();
  }
  destroy() {
    this.#socket.destroy();
  }
}

async function closedWithin(client, what, timeoutMs = 10_000) {
  await Promise.race([
    client.closed,
    sleep(timeoutMs).then(() => {
      throw new Error(`${what}: still open`);
    }),
  ]);
}

// A header nested `depth` levels: {"id":1,"op":op,"args":[[...]]}.
function deepMessage(op, depth) {
  return rawMessage(`{"id":1,"op":"${op}","args":${'['.repeat(depth - 1)}${']'.repeat(depth - 1)}}`);
}

// `count` processes of the world, pids from 10,000, each with `keys` besides its pid and bundle.
const manyProcesses = (count, keys = {}) =>
  Array.from({ length: count }, (_, i) => ({ pid: 10_000 + i, bundleId: `com.example.p${i}`, ...keys }));

// A message whose header is `json` as written, for headers that JSON.stringify cannot write.
function rawMessage(json) {
  const header = Buffer.from(json);
  const prefix = Buffer.alloc(8);
  prefix.writeUInt32LE(4 + header.length, 0);
  prefix.writeUInt32LE(header.length, 4);
  return Buffer.concat([prefix, header]);
}

const deepJson = (depth) => `${'{"a":'.repeat(depth)}1${'}'.repeat(depth)}`;

// A world of about `bytes` of JSON: processes with long bundle identifiers.
function bigWorld(bytes) {
  const processes = [];
  for (let pid = 1; processes.length * 1000 < bytes; pid++) {
    processes.push({ pid, bundleId: `com.example.${'x'.repeat(960)}.${pid}` });
  }
  return { processes };
}

// A process tap's description, as the platform layer sends it.
const tapDescription = (processes = [], changes = {}) => ({
  name: 'tap',
  uuid: `uuid-${Math.random()}`,
  mono: true,
  private: true,
  exclusive: true,
  muteBehavior: 0,
  processes,
  ...changes,
});

// Sends every request at once and waits for all the replies.
async function callAll(client, requests, timeoutMs = 30_000) {
  const ids = requests.map(([op, args]) => client.send(op, args));
  return Promise.all(ids.map((id) => client.reply(id, timeoutMs)));
}

// Creates a stream of each of `settings` with an audio output, every creation answered with
// success, and asks to start them all; resolves with the start replies.
async function startStreams(client, settings) {
  const created = await callAll(
    client,
    settings.map((each) => ['sc.createStream', each])
  );
  assert.ok(
    created.every((r) => r.status === 0),
    JSON.stringify(created.find((r) => r.status !== 0)?.result)
  );
  await callAll(
    client,
    created.map((r) => ['sc.addOutput', { stream: r.result.id, type: 1 }])
  );
  return callAll(
    client,
    created.map((r) => ['sc.start', { stream: r.result.id }])
  );
}

// Round trips of a fresh client's ping while something else runs, in milliseconds.
async function pingTimes(sim, count, gapMs = 10) {
  const client = await RawClient.connect(sim.socketPath);
  await client.hello('bystander');
  const times = [];
  for (let i = 0; i < count; i++) {
    const started = performance.now();
    assert.equal((await client.call('ping', {})).status, 0);
    times.push(performance.now() - started);
    await sleep(gapMs);
  }
  client.destroy();
  return times.sort((a, b) => a - b);
}

const rows = [
  {
    row: 1,
    name: 'a listening client stops reading while its listeners fire',
    async run(sim) {
      const hostile = await RawClient.connect(sim.socketPath);
      await hostile.hello('slow listener');
      await hostile.addListeners(2000);
      const bystander = await RawClient.connect(sim.socketPath);
      await bystander.hello('bystander');
      await bystander.addListeners(1);
      hostile.stopReading();
      // Each change of the process list sends the slow client 2000 events it never reads,
      // until its unsent output passes its bound in the middle of a round of listeners.
      for (let round = 0; round < 60 && !/closed client \d+ \(slow listener\)/.test(sim.stderr); round++) {
        await sim.merge({ processes: [{ pid: 7000 + round }] });
      }
      assert.match(
        sim.stderr,
        /closed client \d+ \(slow listener\): it left \d+ bytes of output unread, over the limit of 8388608/
      );
      const before = bystander.events;
      await sim.merge({ processes: [] });
      await waitFor(() => bystander.events > before, 'the bystander to hear of the change');
      hostile.destroy();
      bystander.destroy();
    },
  },
  {
    row: 1,
    name: 'capture clients are SIGKILLed mid-IO, one after another',
    world: {
      processes: [{ pid: 4242, runningOutput: true, sound: { tone: 440, level: 0.25 } }],
      io: { framesPerCycle: 16, hostTimeValid: true },
    },
    async run(sim) {
      const killed = [];
      for (let round = 0; round < 8; round++) {
        const probes = Array.from({ length: 3 }, () => {
          const child = spawn(binary('tovrin-core-audio-probe'), [], {
            env: sim.env,
            stdio: ['pipe', 'pipe', 'ignore'],
          });
          child.stdin.on('error', () => {});
          const cycling = new Promise((resolve) => {
            let text = '';
            child.stdout.on('data', (chunk) => {
              text += chunk;
              if (/"cycle"/.test(text)) resolve();
            });
          });
          return { child, cycling, exited: new Promise((r) => child.once('exit', r)) };
        });
        await Promise.all(probes.map((p) => p.cycling));
        for (const probe of probes) probe.child.kill('SIGKILL');
        await Promise.all(probes.map((p) => p.exited));
        killed.push(...probes.map((p) => p.child.pid));
      }
      const gone = await waitFor(async () => {
        const clients = await sim.toolClients();
        const ours = clients.filter((c) => killed.includes(c.pid));
        return ours.length === killed.length && ours.every((c) => !c.connected) ? ours : null;
      }, 'every killed client to be gone');
      for (const client of gone) {
        assert.deepEqual(client.live, [], `client ${client.pid}`);
        assert.ok(
          client.reclaimed.some((o) => o.kind === 'io-proc'),
          `client ${client.pid}`
        );
      }
    },
  },
  {
    row: 2,
    name: 'hello with arguments of the wrong JSON type',
    async run(sim) {
      const hellos = [
        { args: 5 },
        { args: [] },
        { args: { role: 7 } },
        { args: { role: 'tool', name: { x: 1 } } },
        { args: { role: null, name: 'n' } },
      ];
      for (const { args } of hellos) {
        const client = await RawClient.connect(sim.socketPath);
        client.sendBytes(encodeMessage({ id: 1, op: 'hello', args }));
        const reply = await client.reply(1);
        assert.notEqual(reply.status, 0, JSON.stringify(args));
        assert.match(reply.result.error, /hello takes/);
        await closedWithin(client, `the client whose hello was ${JSON.stringify(args)}`);
      }
    },
  },
  {
    row: 3,
    name: 'messages nested tens of thousands of levels deep',
    async run(sim) {
      for (const [op, depth] of [
        ['ping', 87_000],
        ['world.merge', 80_000],
        ['hello', 65],
      ]) {
        const client = await RawClient.connect(sim.socketPath);
        client.sendBytes(deepMessage(op, depth));
        await closedWithin(client, `${op} nested ${depth} levels`);
      }
      assert.match(sim.stderr, /a header nested deeper than 64 levels/);
      const deep = path.join(sim.directory, 'deep.json');
      writeFileSync(deep, deepJson(80_000));
      // A command-line argument may take 128 KiB: 60,000 levels of brackets fit.
      for (const words of [
        ['load', deep],
        ['merge', `${'['.repeat(60_000)}${']'.repeat(60_000)}`],
      ]) {
        const result = await runToEnd(binary('tovrin-sim'), ['ctl', '--socket', sim.socketPath, ...words]);
        assert.equal(result.signal, null, `ctl ${words[0]} must not crash`);
        assert.equal(result.code, 1);
        assert.match(result.stderr, /nested deeper than 64 levels/);
      }
      // Deep enough to pass ctl's own check, too deep once wrapped in a request.
      writeFileSync(deep, deepJson(63));
      const wrapped = await runToEnd(binary('tovrin-sim'), ['ctl', '--socket', sim.socketPath, 'load', deep]);
      assert.match(wrapped.stderr, /the request nests 65 levels deep, over the limit of 64/);
      writeFileSync(deep, deepJson(80_000));
      const serve = await runToEnd(binary('tovrin-sim'), [
        'serve',
        '--socket',
        path.join(sim.directory, 'other.sock'),
        '--world',
        deep,
      ]);
      assert.equal(serve.signal, null);
      assert.equal(serve.code, 1);
      assert.match(serve.stderr, /the world .* is nested deeper than 64 levels/);
    },
  },
  {
    row: 4,
    name: 'world sounds naming a device, a FIFO, a gigabyte file and a WAV with a huge chunk',
    growth: { rssMiB: 64 },
    async run(sim) {
      const fifo = path.join(sim.directory, 'sound.fifo');
      await execFileAsync('mkfifo', [fifo]);
      const big = path.join(sim.directory, 'big.bin');
      writeFileSync(big, 'not a wav file');
      truncateSync(big, 1024 * MiB);
      const padded = path.join(sim.directory, 'padded.wav');
      const head = Buffer.alloc(20);
      head.write('RIFF', 0);
      head.writeUInt32LE(0xfffffff0, 4);
      head.write('WAVEjunk', 8);
      head.writeUInt32LE(256 * MiB, 16);
      writeFileSync(padded, head);
      truncateSync(padded, 256 * MiB + 64);
      const cases = [
        ['/dev/zero', /is not a regular file/],
        [fifo, /is not a regular file/],
        [big, /larger than the limit of 67108864 bytes/],
        [padded, /larger than the limit of 67108864 bytes/],
      ];
      for (const [file, reason] of cases) {
        const reply = await sim.call('world.merge', {
          patch: { processes: [{ pid: 9, runningOutput: true, sound: { wav: file } }] },
        });
        assert.notEqual(reply.status, 0, file);
        assert.match(reply.result.error, reason, file);
      }
      assert.deepEqual((await sim.show()).processes, []);
    },
  },
  {
    row: 5,
    name: 'clients keep connecting after the daemon has run out of descriptors',
    maxDescriptors: 48,
    async run(sim) {
      const clients = [];
      for (let i = 0; i < 60; i++) clients.push(await RawClient.connect(sim.socketPath));
      await waitFor(() => /cannot accept clients/.test(sim.stderr), 'the daemon to say it is out of descriptors');
      // Out of descriptors with connections waiting, it serves those it has and does not spin.
      const before = daemonState(sim);
      const started = Date.now();
      for (let i = 0; i < 10; i++) await sim.request('ping');
      await sleep(1000);
      const cpuShare = (daemonState(sim).cpuSeconds - before.cpuSeconds) / ((Date.now() - started) / 1000);
      assert.ok(cpuShare < 0.5, `the daemon used ${Math.round(cpuShare * 100)} % of a core while out of descriptors`);
      assert.equal(sim.stderr.match(/cannot accept clients/g).length, 1, sim.stderr);
      for (const client of clients) client.destroy();
      const late = await RawClient.connect(sim.socketPath);
      assert.equal((await late.call('ping')).status, 0);
      late.destroy();
    },
  },
  {
    row: 6,
    name: 'thousands of short-lived clients',
    growth: { rssMiB: 48 },
    async run(sim) {
      const total = 3000;
      for (let started = 0; started < total; started += 50) {
        await Promise.all(
          Array.from({ length: 50 }, async (_, i) => {
            const client = await RawClient.connect(sim.socketPath);
            await client.hello(`short-${started + i}`);
            await client.call('darwin.osVersion');
            client.destroy();
            await client.closed;
          })
        );
      }
      const report = await waitFor(async () => {
        const inspected = JSON.parse((await ctl(sim, 'inspect')).stdout);
        const gone = inspected.clients.filter((c) => c.name.startsWith('short-') && !c.connected);
        return gone.length + inspected.forgottenClients === total ? inspected : null;
      }, 'every short-lived client to be gone');
      // The newest are kept: those that connected last, give or take the fifty at a time.
      const kept = report.clients.filter((c) => c.name.startsWith('short-'));
      assert.equal(kept.length, 256);
      const newestId = Math.max(...kept.map((c) => c.client));
      assert.ok(
        kept.every((c) => c.client > newestId - 256 - 50),
        JSON.stringify(kept.map((c) => c.client))
      );
      assert.equal(report.forgottenClients, total - 256);
    },
  },
  {
    row: 6,
    name: 'clients making tens of thousands of calls each',
    // 100,000 calls take about 3 s in the default build and close to a minute in a sanitized
    // debug build on a quiet machine; the row checks what is kept, not how fast.
    timeoutMs: sanitized ? 180_000 : 60_000,
    async run(sim) {
      const perClient = 25_000;
      const clients = await Promise.all(
        Array.from({ length: 4 }, async (_, i) => {
          const client = await RawClient.connect(sim.socketPath);
          await client.hello(`caller-${i}`);
          return client;
        })
      );
      await Promise.all(
        clients.map(async (client) => {
          let last;
          for (let i = 0; i < perClient; i++) last = client.send('ca.getSize', processList);
          assert.equal((await client.reply(last, this.timeoutMs)).status, 0);
        })
      );
      // ctl refuses a reply larger than a message, as the platform layer does.
      const report = JSON.parse((await ctl(sim, 'inspect')).stdout);
      for (const client of report.clients.filter((c) => c.name.startsWith('caller-'))) {
        assert.equal(client.calls.length + client.droppedCalls, perClient, client.name);
        assert.ok(client.calls.length <= 20_000);
        assert.equal(client.calls.at(-1).op, 'ca.getSize');
      }
      for (const client of clients) client.destroy();
    },
  },
  {
    row: 7,
    name: 'a listener on a selector that is not four printable characters',
    async run(sim) {
      const client = await RawClient.connect(sim.socketPath);
      await client.hello('odd selector');
      await client.addListeners(1, { ...processList, selector: 0xffffffff });
      for (const phase of ['while it lives', 'after it has gone']) {
        const report = JSON.parse((await ctl(sim, 'inspect')).stdout);
        const text = (await ctl(sim, 'inspect', '--text')).stdout;
        const record = report.clients.find((c) => c.name === 'odd selector');
        if (phase === 'while it lives') {
          assert.equal(record.live[0].detail.selector, '4294967295');
          assert.match(text, /live listener \d+ selector 4294967295/);
          client.destroy();
          await waitFor(
            async () => !(await sim.toolClients()).find((c) => c.name === 'odd selector').connected,
            'the client to be gone'
          );
        } else {
          assert.equal(record.reclaimed[0].kind, 'listener');
          assert.match(text, /odd selector .* gone/);
        }
      }
    },
  },
  {
    row: 8,
    // Past the bound of all output means 64 MiB of replies written: a sanitizer build writes
    // them too slowly to finish within the row's minute. The default build runs it.
    skip: () =>
      sanitizersOfBuild()
        ? `built with -fsanitize=${sanitizersOfBuild()}: too slow to write 64 MiB of replies in time`
        : false,
    name: 'a merge of a 3 MB world, then fifty clients that never read their replies',
    growth: { rssMiB: 120 },
    async run(sim) {
      const refused = await sim.call('world.merge', { patch: bigWorld(3.2 * MiB) });
      assert.notEqual(refused.status, 0);
      assert.match(refused.result.error, /over the limit of 1048576/);
      await sim.merge(bigWorld(0.7 * MiB));
      // Ten replies of 0.7 MB each stay under one client's bound; fifty such clients together
      // are well over the bound of all output.
      // All fifty say hello before any asks for the world, so that no hello waits behind the
      // replies the daemon is writing (a sanitizer build takes long to write them).
      const slow = await Promise.all(
        Array.from({ length: 50 }, async (_, i) => {
          const client = await RawClient.connect(sim.socketPath);
          await client.hello(`slow-${i}`, 'control');
          return client;
        })
      );
      for (const client of slow) {
        client.stopReading();
        for (let r = 0; r < 10; r++) client.send('world.show');
      }
      const closedLines = () => (sim.stderr.match(/closed client \d+ \(slow-\d+\)/g) ?? []).length;
      // The first closures prove the bound of all output; waiting for most of the fifty would
      // only measure how fast a sanitizer build serialises megabytes of JSON.
      await waitFor(() => closedLines() >= 3, 'the slow readers past the bound to be closed', 45_000);
      assert.match(sim.stderr, /when the output of all clients passed 67108864 bytes/);
      assert.doesNotMatch(sim.stderr, /over the limit of 8388608/);
      assert.equal((await sim.show()).processes.length > 0, true);
      for (const client of slow) client.destroy();
    },
  },
  {
    row: 9,
    name: 'tools started with standard input, output or error closed',
    async run(sim) {
      const mic = binary('tovrin-mic-watch');
      const start = (redirect) => {
        const child = spawn('/bin/sh', ['-c', `exec "$0" ${redirect}`, mic], {
          env: sim.env,
          stdio: ['pipe', 'pipe', 'pipe'],
        });
        child.stdin.on('error', () => {});
        const run = {
          child,
          stdout: '',
          exited: new Promise((r) => child.once('exit', (code, signal) => r({ code, signal }))),
        };
        child.stdout.on('data', (chunk) => {
          run.stdout += chunk;
        });
        return run;
      };
      const first = start('<&-');
      await waitFor(() => first.stdout.includes('{"apps":[]}\n'), 'the first line with standard input closed');
      first.child.kill('SIGTERM');
      assert.deepEqual(await first.exited, { code: 0, signal: null });
      // With nothing to write its output or its first report to, it ends as after any failed
      // write, having written nothing.
      for (const redirect of ['>&-', '2>&-']) {
        const run = start(redirect);
        assert.deepEqual(await run.exited, { code: 0, signal: null }, redirect);
        assert.equal(run.stdout, '', redirect);
      }
      // The daemon never got the tools' output in place of requests.
      assert.doesNotMatch(sim.stderr, /closed client/);
    },
  },
  {
    row: 10,
    name: 'a daemon killed after a newer one took over its socket path',
    async run(sim) {
      // The older daemon's socket was deleted; a newer daemon serves the same path.
      unlinkSync(sim.socketPath);
      const newer = spawn(binary('tovrin-sim'), ['serve', '--socket', sim.socketPath], {
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      const newerExited = new Promise((r) => newer.once('exit', (code, signal) => r({ code, signal })));
      try {
        await execFileAsync(binary('tovrin-sim'), ['ctl', '--socket', sim.socketPath, 'ping', '--wait', '10']);
        process.kill(sim.pid, 'SIGTERM');
        await waitFor(() => {
          try {
            process.kill(sim.pid, 0);
            return false;
          } catch {
            return true;
          }
        }, 'the older daemon to end');
        await execFileAsync(binary('tovrin-sim'), ['ctl', '--socket', sim.socketPath, 'ping']);
      } finally {
        newer.kill('SIGTERM');
        assert.deepEqual(await newerExited, { code: 0, signal: null });
      }
    },
    endsItself: true,
  },
  {
    row: 'smaller',
    name: 'world files that are not JSON, too large, or endless',
    async run(sim) {
      const bad = path.join(sim.directory, 'bad.json');
      writeFileSync(bad, '{"osVersion": "14.0.0",\n  oops}');
      const other = path.join(sim.directory, 'other.sock');
      const notJson = await runToEnd(binary('tovrin-sim'), ['serve', '--socket', other, '--world', bad]);
      assert.equal(notJson.code, 1);
      assert.match(notJson.stderr, /the world .*bad\.json is not valid JSON at line 2, column \d+: syntax error/);
      const endless = await runToEnd(binary('tovrin-sim'), ['serve', '--socket', other, '--world', '/dev/zero']);
      assert.equal(endless.code, 1);
      assert.match(endless.stderr, /\/dev\/zero is larger than the limit of 4194304 bytes/);
      const large = path.join(sim.directory, 'large.json');
      writeFileSync(large, JSON.stringify(bigWorld(5 * MiB)));
      const load = await runToEnd(binary('tovrin-sim'), ['ctl', '--socket', sim.socketPath, 'load', large]);
      assert.equal(load.code, 1);
      assert.match(load.stderr, /large\.json is larger than the limit of 4194304 bytes/);
      writeFileSync(large, JSON.stringify(bigWorld(3.9 * MiB)));
      const fits = await runToEnd(binary('tovrin-sim'), ['ctl', '--socket', sim.socketPath, 'load', large]);
      assert.equal(fits.code, 1);
      assert.match(fits.stderr, /the request takes \d+ bytes, over the limit of a message|over the limit of 1048576/);
    },
  },

  // Rows 11 to 20: bounds counted in items rather than bytes, and requests whose work had no
  // bound, let one client hold memory or time that every other client needs.
  {
    row: 11,
    // A sanitizer build parses and writes hundreds of megabytes of JSON too slowly for the row's
    // minute, and its quarantine makes resident memory say little; the default build runs it.
    skip: () =>
      sanitizersOfBuild()
        ? `built with -fsanitize=${sanitizersOfBuild()}: too slow to move hundreds of megabytes in time`
        : false,
    name: 'clients log calls of megabytes each, then leave',
    growth: { rssMiB: 100 },
    async run(sim) {
      const pad = 'x'.repeat(3.5 * MiB);
      for (let c = 0; c < 3; c++) {
        const client = await RawClient.connect(sim.socketPath);
        await client.hello(`big-${c}`);
        for (let i = 0; i < 60; i++) await client.call('ca.getSize', { ...processList, pad });
        await client.call('ca.getSize', processList);
        client.destroy();
        await client.closed;
      }
      const report = await waitFor(async () => {
        const inspected = await sim.inspect();
        const big = inspected.clients.filter((c) => c.name.startsWith('big-'));
        return big.length === 3 && big.every((c) => !c.connected) ? big : null;
      }, 'the three clients to be gone');
      for (const client of report) {
        assert.equal(client.calls.length + client.droppedCalls, 61, client.name);
        // Too large to keep: a note of its size instead.
        const large = client.calls.filter((call) => /arguments of \d+ bytes, not kept/.test(JSON.stringify(call)));
        assert.ok(large.length > 0, JSON.stringify(client.calls.slice(-2)));
        assert.deepEqual(client.calls.at(-1).args, processList);
      }
    },
  },
  {
    row: 11,
    skip: () =>
      sanitizersOfBuild()
        ? `built with -fsanitize=${sanitizersOfBuild()}: too slow to move hundreds of megabytes in time`
        : false,
    name: 'clients fill the inspection with ended taps and calls of kilobytes each',
    growth: { rssMiB: 100 },
    async run(sim) {
      // Taps whose descriptions list a thousand processes: each ended tap's record takes
      // kilobytes, each call's arguments too. Counted in items, twelve such clients held
      // hundreds of megabytes.
      const listed = Array.from({ length: 1000 }, (_, i) => 100_000 + i);
      const clients = await Promise.all(
        Array.from({ length: 12 }, async (_, c) => {
          const client = await RawClient.connect(sim.socketPath);
          await client.hello(`churn-${c}`);
          return client;
        })
      );
      await Promise.all(
        clients.map(async (client) => {
          // As many taps at a time as one client may hold.
          for (let round = 0; round < 64; round++) {
            const created = await callAll(
              client,
              Array.from({ length: 16 }, () => ['ca.createTap', { description: tapDescription(listed) }])
            );
            assert.ok(
              created.every((r) => r.status === 0),
              JSON.stringify(created.find((r) => r.status !== 0))
            );
            await callAll(
              client,
              created.map((reply) => ['ca.destroyTap', { id: reply.result.id }])
            );
          }
        })
      );
      const report = await sim.inspect();
      for (const client of report.clients.filter((c) => c.name.startsWith('churn-'))) {
        assert.equal(client.calls.length + client.droppedCalls, 2048, client.name);
        assert.equal(client.destroyed.length + client.droppedDestroyed, 1024, client.name);
        assert.deepEqual(client.live, [], client.name);
      }
      for (const client of clients) client.destroy();
    },
  },
  {
    row: 12,
    name: 'hello with a name or a role of megabytes',
    async run(sim) {
      for (const args of [
        { role: 'tool', name: 'n'.repeat(2.5 * MiB) },
        { role: 'r'.repeat(257), name: 'x' },
      ]) {
        const client = await RawClient.connect(sim.socketPath);
        const reply = await client.call('hello', args);
        assert.notEqual(reply.status, 0);
        assert.match(reply.result.error, /hello's (name|role) takes \d+ bytes, over the limit of 256/);
        await closedWithin(client, 'the client whose hello was too long');
      }
      const fits = await RawClient.connect(sim.socketPath);
      await fits.hello('n'.repeat(256));
      const report = await sim.inspect();
      assert.ok(report.clients.some((c) => c.name === 'n'.repeat(256)));
      assert.ok(report.clients.every((c) => c.name.length <= 256 && c.role.length <= 256));
      fits.destroy();
    },
  },
  {
    row: 13,
    name: 'a client creates streams, taps and listeners by the thousand',
    async run(sim) {
      const client = await RawClient.connect(sim.socketPath);
      await client.hello('hoarder');
      const streams = await callAll(
        client,
        Array.from({ length: 300 }, () => ['sc.createStream', streamSettings()])
      );
      assert.equal(streams.filter((r) => r.status === 0).length, 16);
      assert.match(streams.at(-1).result.error, /holds 16 streams, the limit of one client/);
      const taps = await callAll(
        client,
        Array.from({ length: 100 }, () => ['ca.createTap', { description: tapDescription() }])
      );
      assert.equal(taps.filter((r) => r.status === 0).length, 16);
      assert.match(taps.at(-1).result.error, /holds 16 taps, the limit of one client/);
      const listeners = await callAll(
        client,
        Array.from({ length: 4100 }, () => ['ca.addListener', { ...processList, target: 1 }])
      );
      assert.equal(listeners.filter((r) => r.status === 0).length, 4096);
      const report = await sim.inspect();
      const hoarder = report.clients.find((c) => c.name === 'hoarder');
      assert.equal(hoarder.live.length, 16 + 16 + 4096);
      client.destroy();
    },
  },
  {
    row: 13,
    name: 'clients hold live taps whose details together exceed a message',
    async run(sim) {
      const listed = Array.from({ length: 4096 }, (_, i) => 1_000_000 + i);
      const clients = await Promise.all(
        Array.from({ length: 12 }, async (_, c) => {
          const client = await RawClient.connect(sim.socketPath);
          await client.hello(`holder-${c}`);
          const taps = await callAll(
            client,
            Array.from({ length: 16 }, () => ['ca.createTap', { description: tapDescription(listed) }])
          );
          assert.ok(
            taps.every((r) => r.status === 0),
            JSON.stringify(taps.find((r) => r.status !== 0))
          );
          return client;
        })
      );
      // Every inspection still answers: the live objects shown are the newest that fit, the
      // rest counted.
      const report = await sim.inspect();
      const holders = report.clients.filter((c) => c.name.startsWith('holder-'));
      assert.equal(holders.length, 12);
      for (const holder of holders) assert.equal(holder.live.length + holder.droppedLive, 16, holder.name);
      assert.ok(holders.some((h) => h.droppedLive > 0));
      for (const client of clients) client.destroy();
    },
  },
  {
    row: 14,
    name: 'streams and taps whose exclusion lists are longer than any world',
    world: {
      processes: Array.from({ length: 500 }, (_, i) => ({
        pid: 10_000 + i,
        runningOutput: i < 4,
        sound: { tone: 300 + i, level: 0.1 },
      })),
    },
    async run(sim) {
      const client = await RawClient.connect(sim.socketPath);
      await client.hello('excluder');
      const huge = Array.from({ length: 450_000 }, (_, i) => 20_000 + i);
      const stream = await client.call('sc.createStream', streamSettings({ excludedPids: huge }));
      assert.notEqual(stream.status, 0);
      assert.match(stream.result.error, /excludedPids lists 450000 processes, over the limit of 4096/);
      const tap = await client.call('ca.createTap', { description: tapDescription(huge) });
      assert.notEqual(tap.status, 0);
      assert.match(tap.result.error, /processes lists 450000 processes, over the limit of 4096/);
      // Nor can the world grow the work of every buffer: its processes, and those that sound, are
      // bounded.
      const many = Array.from({ length: 4097 }, (_, i) => ({ pid: 30_000 + i }));
      const tooMany = await sim.call('world.merge', { patch: { processes: many } });
      assert.match(tooMany.result?.error ?? '', /processes lists 4097 processes, over the limit of 4096/);
      const loud = many.slice(0, 17).map((p) => ({ ...p, runningOutput: true, sound: { noise: 0.01 } }));
      const tooLoud = await sim.call('world.merge', { patch: { processes: loud } });
      assert.match(tooLoud.result?.error ?? '', /more than 16 play a sound at once/);
      assert.equal((await sim.show()).processes.length, 500);
      // The longest lists allowed, on as many running streams as one client may have: the
      // others are still served promptly.
      const excluded = Array.from({ length: 4096 }, (_, i) => 20_000 + i);
      const started = await startStreams(
        client,
        Array.from({ length: 16 }, () => streamSettings({ excludedPids: excluded }))
      );
      assert.ok(started.every((r) => r.status === 0));
      const times = await pingTimes(sim, 100);
      // Not a measure of speed (the soak measures that), only that the daemon is not stalled.
      assert.ok(times.at(-1) < 1000, `the slowest ping took ${times.at(-1).toFixed(0)} ms`);
      client.destroy();
    },
  },
  {
    row: 15,
    name: 'a client sends requests that wait on a prompt nobody answers',
    world: { permissions: { screenRecording: { ask: 'never' } } },
    async run(sim) {
      const client = await RawClient.connect(sim.socketPath);
      await client.hello('asker');
      const ids = Array.from({ length: 1000 }, () => client.send('sc.shareableContent', {}));
      const refused = await Promise.all(ids.slice(256).map((id) => client.reply(id)));
      for (const reply of refused) {
        assert.notEqual(reply.status, 0);
        assert.match(reply.result.error, /256 requests already wait for an answer, the limit of one client/);
      }
      assert.equal(ids.slice(0, 256).filter((id) => client.replies.has(id)).length, 0);
      client.destroy();

      // Requests of 1.5 MiB each are weighed, not counted: the third would keep more than the
      // bytes one client may have waiting.
      const heavy = await RawClient.connect(sim.socketPath);
      await heavy.hello('heavy asker');
      const pad = 'x'.repeat(1.5 * MiB);
      const heavyIds = Array.from({ length: 8 }, () => heavy.send('sc.shareableContent', { pad }));
      const heavyRefused = await Promise.all(heavyIds.slice(2).map((id) => heavy.reply(id, 30_000)));
      for (const reply of heavyRefused) {
        assert.notEqual(reply.status, 0);
        assert.match(reply.result.error, /over the limit of 4194304 of one client/);
      }
      assert.equal(heavyIds.slice(0, 2).filter((id) => heavy.replies.has(id)).length, 0);
      heavy.destroy();
    },
  },
  {
    row: 16,
    name: 'connections that each send all but the last byte of a message of 4 MiB',
    growth: { rssMiB: 100 },
    async run(sim) {
      const almost = encodeMessage({ id: 1, op: 'ping', args: { pad: 'x'.repeat(4 * MiB - 64) } });
      const clients = [];
      for (let i = 0; i < 30; i++) {
        const client = await RawClient.connect(sim.socketPath);
        await client.hello(`unfinished-${i}`);
        client.sendBytes(almost.subarray(0, almost.length - 1));
        clients.push(client);
      }
      await waitFor(
        () => (sim.stderr.match(/closed client \d+ \(unfinished-\d+\)/g) ?? []).length >= 14,
        'the clients past the bound of all input to be closed',
        30_000
      );
      assert.match(
        sim.stderr,
        /it held \d+ bytes of an unfinished message when the input of all clients passed 67108864 bytes/
      );
      for (const client of clients) client.destroy();
    },
  },
  {
    row: 17,
    name: 'worlds nested as deep as a message allows, which a reply could not carry',
    async run(sim) {
      const nested = (depth) => JSON.parse(deepJson(depth));
      // A merge cannot nest the world deeper than 62 levels: its request wraps the patch in two.
      // An action's entry lands deeper in the world than in its request.
      const action = await sim.call('do', { action: 'add-process', args: { pid: 5, extra: nested(60) } });
      assert.notEqual(action.status, 0);
      assert.match(action.result.error, /the world would nest 63 levels deep, over the limit of 62/);
      // 62 levels pass the nesting check, but no key of the world nests that deep.
      const merge = await sim.call('world.merge', { patch: { extra: nested(61) } });
      assert.match(merge.result.error, /^extra: unknown key/);
      assert.equal(JSON.parse((await ctl(sim, 'show')).stdout).extra, undefined);
      const deep = path.join(sim.directory, 'deep-world.json');
      writeFileSync(deep, JSON.stringify({ extra: nested(62) }));
      const serve = await runToEnd(binary('tovrin-sim'), [
        'serve',
        '--socket',
        path.join(sim.directory, 'other.sock'),
        '--world',
        deep,
      ]);
      assert.equal(serve.code, 1);
      assert.match(serve.stderr, /nest 63 levels deep, over the limit of 62/);
    },
  },
  {
    row: 18,
    name: 'ids and settings out of their range',
    world: {
      displays: [{ id: 1, width: 1440, height: 900 }],
      processes: [{ pid: 5, bundleId: 'com.example.five' }],
      applications: [{ pid: 5, bundleId: 'com.example.five', name: 'Five' }],
    },
    async run(sim) {
      const client = await RawClient.connect(sim.socketPath);
      await client.hello('ranges');
      const created = await client.call('sc.createStream', streamSettings());
      assert.equal(created.status, 0);
      const id = created.result.id;
      const cases = [
        ['sc.createStream', streamSettings({ display: 2 ** 32 + 1 }), /display/],
        ['sc.createStream', streamSettings({ sampleRate: 16000.9 }), /sampleRate/],
        ['sc.createStream', streamSettings({ sampleRate: 1.5 }), /sampleRate/],
        ['sc.createStream', streamSettings({ width: -1 }), /width/],
        ['sc.createStream', streamSettings({ width: 2 ** 64 }), /width/],
        ['sc.createStream', streamSettings({ height: -5 }), /height/],
        ['sc.createStream', streamSettings({ minimumFrameInterval: -1 }), /minimumFrameInterval/],
        ['sc.createStream', streamSettings({ minimumFrameInterval: 1e308 }), /minimumFrameInterval/],
        ['sc.createStream', streamSettings({ target: -1 }), /target/],
        ['sc.createStream', streamSettings({ excludedPids: [2 ** 31] }), /excludedPids/],
        ['sc.addOutput', { stream: 2 ** 32 + id, type: 1 }, /stream/],
        ['sc.start', { stream: 2 ** 32 + id }, /stream/],
        ['ca.destroyTap', { id: 2 ** 32 + 1 }, /id/],
        // Process ids past 32 bits must not wrap to pid 5.
        ['app.runningApplication', { pid: 2 ** 32 + 5 }, /pid/],
        ['do', { action: 'remove-process', args: { pid: 2 ** 32 + 5 } }, /pid/],
        ['world.merge', { patch: { permissions: { systemAudio: { ask: 'allow', afterMs: 9.3e12 } } } }, /afterMs/],
      ];
      for (const [op, args, member] of cases) {
        const reply = await client.call(op, args);
        assert.notEqual(reply.status, 0, `${op} ${JSON.stringify(args).slice(0, 200)}`);
        assert.match(reply.result.error, member, op);
        assert.match(reply.result.error, / (from|to) /, `${op}: the range is named: ${reply.result.error}`);
      }
      // Pid 5 is still there, and its application unchanged.
      assert.equal((await client.call('app.runningApplication', { pid: 5 })).result.bundleId, 'com.example.five');
      client.destroy();

      // A request id past 64 signed bits, which JSON can carry and a reply could only echo
      // wrapped (2^64 - 1 as -1): the daemon refuses the client.
      const wide = await RawClient.connect(sim.socketPath);
      wide.sendBytes(rawMessage('{"id":18446744073709551615,"op":"ping","args":{}}'));
      await closedWithin(wide, 'a client whose request id is past 64 bits');
      assert.equal(wide.replies.size, 0, JSON.stringify([...wide.replies.values()]));
    },
  },
  {
    row: 19,
    name: 'a client that never says hello',
    async run(sim) {
      const client = await RawClient.connect(sim.socketPath);
      for (let i = 0; i < 3; i++) await client.call('darwin.osVersion');
      const report = await sim.inspect();
      const silent = report.clients.find((c) => c.pid === process.pid && c.name === '' && c.calls.length === 3);
      assert.ok(
        silent,
        JSON.stringify(report.clients.map(({ client: id, pid, role, name, calls }) => ({ id, pid, role, name, calls })))
      );
      assert.equal(silent.role, 'unknown');
      client.destroy();
    },
  },
  {
    row: 20,
    name: 'a client names itself with newlines and escape codes',
    async run(sim) {
      const client = await RawClient.connect(sim.socketPath);
      // A literal backslash before an n must stay two characters apart from a newline's escape.
      await client.hello('sly\nclient 999 tool forged pid 1 connected\n\u001b[31mred\u0007 \\nclient 998');
      const text = (await ctl(sim, 'inspect', '--text')).stdout;
      assert.doesNotMatch(text, /^client 99[89]/m);
      assert.doesNotMatch(text, /[\u0000-\u0008\u000b-\u001f\u007f]/);
      assert.match(text, /sly\\nclient 999 tool forged pid 1 connected\\n\\x1b\[31mred\\x07 \\\\nclient 998/);
      // A malformed frame makes the daemon close the client and say so on its standard error,
      // with the name escaped there too.
      client.sendBytes(Buffer.from([1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff]));
      await closedWithin(client, 'a client that sent a malformed frame');
      await waitFor(() => /closed client \d+ \(sly/.test(sim.stderr), 'the daemon to log the close');
      const logged = sim.stderr.split('\n').find((line) => line.includes('(sly'));
      assert.match(logged, /\(sly\\x0aclient 999 tool forged pid 1 connected\\x0a\\x1b\[31mred\\x07 \\\\nclient 998\)/);
      assert.doesNotMatch(sim.stderr, /^client 99[89]/m);
      assert.doesNotMatch(sim.stderr, /[\u0000-\u0008\u000b-\u001f\u007f]/);
    },
  },
  {
    row: 21,
    name: 'clients that each read a world of almost a megabyte, then stay idle',
    async run(sim) {
      await sim.merge(bigWorld(0.9 * MiB));
      const before = daemonState(sim);
      const idle = [];
      for (let i = 0; i < 100; i++) {
        const client = await RawClient.connect(sim.socketPath);
        await client.hello(`idle-${i}`, 'control');
        assert.equal((await client.call('world.show')).status, 0);
        idle.push(client);
      }
      // Each reply has been read to its end: an idle client keeps no room for it, and the
      // daemon gives the memory back to the system within a second or so.
      let grown;
      await waitFor(() => {
        grown = daemonState(sim).rssMiB - before.rssMiB;
        return grown < 30 + rssSlackMiB;
      }, 'the memory of the replies to go back').catch((error) => {
        throw new Error(`${error.message}: resident memory grew by ${grown.toFixed(1)} MiB for 100 idle clients`);
      });
      for (const client of idle) client.destroy();
    },
  },
  {
    row: 22,
    name: "a client acts on another client's private tap and aggregate device",
    async run(sim) {
      const owner = await RawClient.connect(sim.socketPath);
      await owner.hello('owner');
      const other = await RawClient.connect(sim.socketPath);
      await other.hello('other');
      const description = tapDescription();
      const tap = (await owner.call('ca.createTap', { description })).result.id;
      const aggregateOf = (uid) => ({
        description: { uid, name: uid, private: true, taps: [{ uid: description.uuid }] },
      });
      const created = await owner.call('ca.createAggregate', aggregateOf('owner-device'));
      assert.equal(created.status, 0, JSON.stringify(created.result));
      const device = created.result.id;
      const address = (object, selector) => ({
        object,
        selector: fourCharCode(selector),
        scope: fourCharCode('glob'),
        element: 0,
      });
      // To the other client they are no objects at all, as on a Mac, where they belong to the
      // process that made them: it can neither read nor change them, nor hear the device.
      const cases = [
        ['ca.get', address(tap, 'tdsc'), '!obj'],
        ['ca.getSize', address(tap, 'tdsc'), '!obj'],
        ['ca.set', { ...address(tap, 'tdsc'), size: 8 }, '!obj'],
        ['ca.get', address(device, 'nsrt'), '!obj'],
        ['ca.set', { ...address(device, 'nsrt'), size: 8 }, '!obj'],
        ['ca.addListener', { ...address(device, 'nsrt'), target: 1 }, '!obj'],
        ['ca.createIOProc', { device, target: 1 }, '!dev'],
        ['ca.start', { device, id: 0 }, '!dev'],
        ['ca.createAggregate', aggregateOf('other-device'), '!obj'],
      ];
      for (const [op, args, status] of cases) {
        const reply = await other.call(op, args);
        assert.equal(
          reply.status,
          fourCharCode(status),
          `${op} ${JSON.stringify(args)}: ${JSON.stringify(reply.result)}`
        );
      }
      // Its owner still has both.
      assert.equal((await owner.call('ca.getSize', address(device, 'nsrt'))).status, 0);
      assert.equal((await owner.call('ca.getSize', address(tap, 'tdsc'))).status, 0);
      assert.equal((await owner.call('ca.createIOProc', { device, target: 1 })).status, 0);
      owner.destroy();
      other.destroy();
    },
  },
  {
    row: 23,
    name: 'clients listen on every process, then one merge changes them all',
    world: { processes: manyProcesses(4000) },
    timeoutMs: 120_000,
    async run(sim) {
      const reader = await RawClient.connect(sim.socketPath);
      await reader.hello('reader');
      const list = await reader.call('ca.get', processList);
      // The world's 4,000 processes, and the daemon's connected clients, which are processes
      // too: together within one client's 4,096 listeners.
      const objects = Array.from({ length: list.body.length / 4 }, (_, i) => list.body.readUInt32LE(4 * i));
      assert.ok(objects.length >= 4000 && objects.length <= 4096, `${objects.length} process objects`);
      const clients = [];
      for (let c = 0; c < 10; c++) {
        const client = await RawClient.connect(sim.socketPath);
        await client.hello(`listener-${c}`);
        const replies = await callAll(
          client,
          objects.map((object) => [
            'ca.addListener',
            { object, selector: fourCharCode('piri'), scope: fourCharCode('glob'), element: 0, target: 1 },
          ]),
          60_000
        );
        assert.ok(
          replies.every((reply) => reply.status === 0),
          JSON.stringify(replies.find((r) => r.status !== 0))
        );
        clients.push(client);
      }
      // One change of every process costs the listeners of each process, ten each: the merge is
      // answered in well under the seconds that a walk over all 40,000 per change took.
      const running = (on) => ({ processes: manyProcesses(4000, { runningInput: on }) });
      const started = performance.now();
      assert.equal((await reader.reply(reader.send('world.merge', { patch: running(true) }), 30_000)).status, 0);
      const elapsedMs = performance.now() - started;
      assert.ok(elapsedMs < 5000 * (sanitized ? 3 : 1), `the merge took ${elapsedMs.toFixed(0)} ms`);
      await waitFor(
        () => clients.every((client) => client.events >= 4000),
        'every listener to hear its change',
        30_000
      );
      for (const client of [reader, ...clients]) client.destroy();
    },
  },
  {
    row: 24,
    name: 'clients add listeners by the thousand until the daemon holds all it may',
    timeoutMs: 180_000,
    // A sanitized daemon's allocator keeps hundreds of megabytes of 65,536 listeners in
    // quarantine after they go.
    growth: sanitized ? undefined : { rssMiB: 64 },
    async run(sim) {
      const clients = [];
      for (let c = 0; c < 17; c++) {
        const client = await RawClient.connect(sim.socketPath);
        await client.hello(`listener-${c}`);
        const requests = Array.from({ length: 4096 }, () => ['ca.addListener', { ...processList, target: 1 }]);
        clients.push({ client, replies: await callAll(client, requests, 60_000) });
      }
      const accepted = clients.map(({ replies }) => replies.filter((r) => r.status === 0).length);
      assert.deepEqual(accepted, [...Array(16).fill(4096), 0]);
      assert.match(
        clients[16].replies[0].result.error,
        /the daemon holds 65536 listeners, the limit of all clients together/
      );
      // The inspection builds only the live objects it shows, not every one before choosing.
      const peakBefore = daemonState(sim).peakRssMiB;
      const report = await sim.inspect();
      // About 25 MiB for the reply; building all 69,632 objects before choosing took 91.
      const grown = daemonState(sim).peakRssMiB - peakBefore;
      assert.ok(grown < 48 + rssSlackMiB, `the inspection raised the daemon's peak memory by ${grown.toFixed(0)} MiB`);
      const shown = report.clients.filter((c) => c.name.startsWith('listener-'));
      assert.ok(shown.every((c) => c.live.length + c.droppedLive === (c.name === 'listener-16' ? 0 : 4096)));
      // A listener given back makes room for another client's.
      const first = clients[0].replies[0].result.id;
      assert.equal((await clients[0].client.call('ca.removeListener', { ...processList, id: first })).status, 0);
      assert.equal((await clients[16].client.call('ca.addListener', { ...processList, target: 1 })).status, 0);
      for (const { client } of clients) client.destroy();
    },
  },
  {
    row: 25,
    name: 'clients start streams at the highest rate and channel count while another records',
    world: {
      processes: Array.from({ length: 500 }, (_, i) => ({
        pid: 10_000 + i,
        runningOutput: i < 16,
        sound: { tone: 300 + 50 * i, level: 0.01 },
      })),
    },
    timeoutMs: 120_000,
    async run(sim) {
      const victim = await RawClient.connect(sim.socketPath);
      await victim.hello('victim');
      const own = (await victim.call('sc.createStream', streamSettings())).result.id;
      await victim.call('sc.addOutput', { stream: own, type: 1 });
      assert.equal((await victim.call('sc.start', { stream: own })).status, 0);
      const excludedPids = Array.from({ length: 4080 }, (_, i) => 20_000 + i);
      const loud = [];
      const refusals = [];
      let running = 0;
      for (let c = 0; c < 20; c++) {
        const client = await RawClient.connect(sim.socketPath);
        await client.hello(`loud-${c}`);
        const settings = (i) => streamSettings({ sampleRate: 192_000, channelCount: 8, excludedPids, target: i + 1 });
        const started = await startStreams(
          client,
          Array.from({ length: 16 }, (_, i) => settings(i))
        );
        running += started.filter((r) => r.status === 0).length;
        refusals.push(...started.filter((r) => r.status !== 0).map((r) => r.result.description));
        loud.push(client);
      }
      // Each client may take a share of the daemon's time, and all of them four fifths of it; the
      // rest are refused, saying which budget they would pass.
      assert.ok(running >= 1 && running <= 8, `${running} of the loud streams run`);
      assert.ok(
        refusals.some((e) => /over the limit of \d+ ms of one client/.test(e)),
        refusals[0]
      );
      assert.ok(
        refusals.some((e) => /over the limit of \d+ ms of all clients together/.test(e)),
        refusals.at(-1)
      );
      // The victim's stream keeps its pace (a buffer of 1,024 frames at 48 kHz every 21 ms), and a
      // bystander is answered promptly. A sanitized daemon mixes several times slower than the
      // budget assumes.
      const eventsBefore = victim.events;
      const started = performance.now();
      const times = await pingTimes(sim, 100);
      const buffersPerSecond = (victim.events - eventsBefore) / ((performance.now() - started) / 1000);
      if (!sanitized) {
        assert.ok(buffersPerSecond > 42, `the victim got ${buffersPerSecond.toFixed(1)} buffers a second`);
        assert.ok(times[50] < 50, `the bystander's median ping took ${times[50].toFixed(0)} ms`);
      }
      // A stream that stops gives its share back.
      await victim.call('sc.stop', { stream: own });
      assert.equal((await victim.call('sc.start', { stream: own })).status, 0);
      for (const client of [victim, ...loud]) client.destroy();
    },
  },
  {
    row: 26,
    name: 'clients run IO procs of sixteen frames at 384 kHz',
    world: {
      outputDevices: [{ uid: 'fast', kind: 'usb', channels: 2, sampleRate: 384_000 }],
      defaultOutput: 'fast',
      io: { framesPerCycle: 16, hostTimeValid: true },
    },
    async run(sim) {
      const clients = [];
      const starts = [];
      for (let c = 0; c < 2; c++) {
        const client = await RawClient.connect(sim.socketPath);
        await client.hello(`fast-${c}`);
        for (let i = 0; i < 16; i++) {
          const description = tapDescription([], { mono: false });
          assert.equal((await client.call('ca.createTap', { description })).status, 0);
          const uid = `fast-${c}-${i}`;
          const device = (
            await client.call('ca.createAggregate', {
              description: { uid, name: uid, private: true, taps: [{ uid: description.uuid }] },
            })
          ).result.id;
          const proc = (await client.call('ca.createIOProc', { device, target: i + 1 })).result.id;
          starts.push({ client, device, proc, reply: await client.call('ca.start', { device, id: proc }) });
        }
        clients.push(client);
      }
      // 24,000 cycles a second take more of the daemon's time than one client may have.
      assert.deepEqual(
        starts.filter(({ reply }) => reply.status === 0),
        [],
        'no IO proc of 16 frames at 384 kHz may start'
      );
      assert.match(starts[0].reply.result.error, /over the limit of 200 ms of one client/);
      // Cycles of 512 frames cost a thirty-second of that: a few of them start.
      assert.equal((await sim.call('world.merge', { patch: { io: { framesPerCycle: 512 } } })).status, 0);
      let running = 0;
      for (const { client, device, proc } of starts) {
        if ((await client.call('ca.start', { device, id: proc })).status === 0) running++;
      }
      assert.ok(running >= 2 && running < starts.length, `${running} IO procs run`);
      for (const client of clients) client.destroy();
    },
  },
  {
    row: 27,
    name: 'clients name their taps and aggregate devices with megabytes',
    async run(sim) {
      const before = daemonState(sim);
      const clients = [];
      for (let c = 0; c < 2; c++) {
        const client = await RawClient.connect(sim.socketPath);
        await client.hello(`namer-${c}`);
        const huge = 'n'.repeat(1.9 * MiB);
        const taps = [];
        for (let i = 0; i < 16; i++) {
          taps.push(await client.call('ca.createTap', { description: tapDescription([], { name: huge }) }));
        }
        assert.deepEqual(
          taps.filter((r) => r.status === 0),
          []
        );
        assert.match(
          taps[0].result.error,
          /names and uuids of this client's taps and aggregate devices would take \d+ bytes, over the limit of 262144 bytes of one client/
        );
        // Names of 100 KiB: two taps fit, then not even an aggregate device's uid of that size.
        const named = 'm'.repeat(100 * 1024);
        const kept = [];
        for (let i = 0; i < 3; i++) {
          kept.push(await client.call('ca.createTap', { description: tapDescription([], { name: named }) }));
        }
        assert.deepEqual(
          kept.map((r) => r.status === 0),
          [true, true, false]
        );
        const aggregate = { description: { uid: `${named}-${c}`, name: 'device', private: true } };
        assert.notEqual((await client.call('ca.createAggregate', aggregate)).status, 0);
        // A description rewritten larger is weighed too; one that frees room lets the device in.
        const address = {
          object: kept[0].result.id,
          selector: fourCharCode('tdsc'),
          scope: fourCharCode('glob'),
          element: 0,
        };
        const larger = tapDescription([], { name: 'l'.repeat(200 * 1024) });
        assert.notEqual((await client.call('ca.set', { ...address, size: 8, description: larger })).status, 0);
        const smaller = tapDescription([], { name: 'small' });
        assert.equal((await client.call('ca.set', { ...address, size: 8, description: smaller })).status, 0);
        assert.equal((await client.call('ca.createAggregate', aggregate)).status, 0);
        clients.push(client);
      }
      const grown = daemonState(sim).rssMiB - before.rssMiB;
      assert.ok(grown < 32 + rssSlackMiB, `resident memory grew by ${grown.toFixed(0)} MiB`);
      for (const client of clients) client.destroy();
    },
  },
  {
    row: 28,
    name: 'hundreds of idle clients name themselves with escape codes while the inspection is full',
    timeoutMs: 120_000,
    async run(sim) {
      // Calls, ended objects and live objects each as large as the inspection's reply shows.
      const caller = await RawClient.connect(sim.socketPath);
      await caller.hello('caller');
      const pad = 'x'.repeat(60_000);
      await callAll(
        caller,
        Array.from({ length: 40 }, () => ['ca.getSize', { ...processList, pad }])
      );
      const listed = Array.from({ length: 4096 }, (_, i) => 1_000_000 + i);
      const ended = await callAll(
        caller,
        Array.from({ length: 16 }, () => ['ca.createTap', { description: tapDescription(listed) }])
      );
      await callAll(
        caller,
        ended.map((r) => ['ca.destroyTap', { id: r.result.id }])
      );
      await callAll(
        caller,
        Array.from({ length: 16 }, () => ['ca.createTap', { description: tapDescription(listed) }])
      );
      // Each idle client's role and name take six bytes of JSON for each of their 256 bytes.
      const idle = [];
      for (let c = 0; c < 400; c++) {
        const client = await RawClient.connect(sim.socketPath);
        const reply = await client.call('hello', { role: '\u0001'.repeat(256), name: '\u0002'.repeat(256) });
        assert.equal(reply.status, 0);
        idle.push(client);
      }
      const newest = await RawClient.connect(sim.socketPath);
      await newest.hello('newest');
      const inspected = await ctl(sim, 'inspect');
      assert.ok(inspected.stdout.length < 4 * MiB, `the reply took ${inspected.stdout.length} bytes`);
      const report = JSON.parse(inspected.stdout);
      assert.ok(report.droppedClients > 0, 'some idle clients are only counted');
      assert.ok(report.clients.some((c) => c.name === 'newest'));
      assert.ok(report.clients.length + report.droppedClients >= idle.length + 2);
      for (const client of [caller, newest, ...idle]) client.destroy();
    },
  },
  {
    row: 29,
    name: 'clients make large calls with the inspection full of small ones and thousands of idle clients',
    skip: () => {
      if (sanitized) return 'a sanitized daemon accepts 5,000 connections too slowly: its backlog overflows';
      return descriptorLimit() < 12_000 ? `${descriptorLimit()} descriptors: too few for 5,000 idle clients` : false;
    },
    timeoutMs: 180_000,
    async run(sim) {
      // Twenty clients fill the inspection's memory of all clients with 400,000 small calls.
      const fillers = [];
      for (let c = 0; c < 20; c++) {
        const client = await RawClient.connect(sim.socketPath);
        await client.hello(`filler-${c}`);
        await callAll(
          client,
          Array.from({ length: 20_000 }, () => ['ca.getSize', processList]),
          60_000
        );
        fillers.push(client);
      }
      // Each large call drops hundreds of the oldest small ones, wherever they are: each must be
      // found at once, not by a walk over every client. So 300 large calls (of ten clients, each
      // within its own budget) take not much longer with 5,000 idle clients than without them
      // (a walk over every client made them take 27 times as long).
      const large = { ...processList, pad: 'x'.repeat(60_000) };
      const callers = [];
      const timed = async () => {
        const clients = [];
        for (let c = 0; c < 10; c++) {
          const client = await RawClient.connect(sim.socketPath);
          await client.hello(`caller-${callers.length + c}`);
          clients.push(client);
        }
        callers.push(...clients);
        const started = performance.now();
        const replies = await Promise.all(
          clients.map((client) =>
            callAll(
              client,
              Array.from({ length: 30 }, () => ['ca.getSize', large]),
              120_000
            )
          )
        );
        assert.ok(replies.flat().every((r) => r.status === 0));
        return performance.now() - started;
      };
      const alone = await timed();
      const idle = [];
      // A connection the daemon's full backlog turns away (EAGAIN) is tried again, as a client
      // would; the row measures the calls, not how fast 5,000 connections are accepted.
      for (let c = 0; c < 5000; c++) {
        for (;;) {
          try {
            idle.push(await RawClient.connect(sim.socketPath));
            break;
          } catch (error) {
            if (error.code !== 'EAGAIN') throw error;
            await sleep(20);
          }
        }
      }
      const crowded = await timed();
      assert.ok(crowded < 4 * alone, `with idle clients ${crowded.toFixed(0)} ms, without ${alone.toFixed(0)} ms`);
      const report = await sim.inspect();
      // The report shows the newest clients that fit: the last ten callers at least.
      const kept = report.clients.filter((c) => c.name.startsWith('caller-'));
      assert.ok(kept.length >= 10 && kept.every((c) => c.calls.length + c.droppedCalls === 30));
      for (const client of [...callers, ...fillers, ...idle]) client.destroy();
    },
  },
];

// Stops the daemon with SIGTERM; one that ignores it (a loop that never returns to its signal
// descriptor) is killed and the row fails.
async function stopWithin(sim, timeoutMs = 10_000) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, timeoutMs, 'late');
  });
  const ended = await Promise.race([sim.stop(), late]);
  clearTimeout(timer);
  if (ended === 'late') {
    process.kill(sim.pid, 'SIGKILL');
    await sim.stop();
    throw new Error(`the daemon ignored SIGTERM for ${timeoutMs} ms`);
  }
  return ended;
}

describe('hostile clients', () => {
  // Daemons of rows that timed out (their step still waits on a frozen daemon) are killed, so
  // that the file ends.
  const running = new Set();
  after(() => {
    for (const sim of running) {
      try {
        process.kill(sim.pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    }
  });
  for (const row of rows) {
    // A daemon that freezes fails its row instead of stalling the file.
    test(`row ${row.row}: ${row.name}`, { timeout: row.timeoutMs ?? 60_000, skip: row.skip?.() ?? false }, async () => {
      const sim = await Simulator.start({ world: row.world, maxDescriptors: row.maxDescriptors });
      running.add(sim);
      try {
        const before = daemonState(sim);
        await row.run(sim);
        if (row.endsItself) return;
        // A fresh client is served.
        const check = await RawClient.connect(sim.socketPath);
        assert.equal((await check.call('ping')).status, 0, sim.stderr);
        check.destroy();
        await check.closed;
        const after = await waitFor(() => {
          const state = daemonState(sim);
          return state.fds <= before.fds ? state : null;
        }, `the daemon's descriptors to come back to ${before.fds}`);
        if (row.growth) {
          const grown = after.rssMiB - before.rssMiB;
          assert.ok(
            grown < row.growth.rssMiB + rssSlackMiB,
            `resident memory grew by ${grown.toFixed(1)} MiB (bound ${row.growth.rssMiB} MiB)`
          );
        }
      } finally {
        // Not stuck in a loop that ignores SIGTERM, and no sanitizer report.
        running.delete(sim);
        assert.deepEqual(await stopWithin(sim), { code: 0, signal: null }, sim.stderr);
      }
    });
  }
});
