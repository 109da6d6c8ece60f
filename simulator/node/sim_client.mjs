// Node client of the tovrin-sim daemon, used by the end-to-end tests and the demo.
//
//   const sim = await Simulator.start({ world: { osVersion: '14.3.1' } });
//   await sim.merge({ osVersion: '15.1.0' });
//   const report = await sim.inspect();
//   await sim.stop();
//
// It speaks the daemon's wire format directly: a u32 LE length of the rest, a u32 LE length of
// the JSON header, the header, then an optional binary body.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
// The build directory and the daemon's start timeout are the host library's (the lower layer,
// which this client may import and never the other way round), so that the tests and the demo run
// the build the library takes and wait for a daemon as its test kit does.
import { daemonStartTimeoutMs } from '../../host/lib/simulator_start.mjs';
import { buildDirectory } from '../../host/lib/tool_binary.mjs';

// TOVRIN_BUILD_DIR, else the checkout's build/ (tests tell a sanitizer build by its path).
export const buildDir = buildDirectory;

export function binary(name) {
  return path.join(buildDir(), 'bin', name);
}

// The settings of a screen-capture stream as the platform layer sends them with sc.createStream
// (48 kHz stereo audio, a 2 x 2 picture of display 1), with `changes` laid over them; for clients
// that speak to the daemon directly.
export const streamSettings = (changes = {}) => ({
  display: 1,
  excludedPids: [],
  capturesAudio: true,
  excludesCurrentProcessAudio: false,
  sampleRate: 48000,
  channelCount: 2,
  width: 2,
  height: 2,
  minimumFrameInterval: null,
  showsCursor: false,
  target: 1,
  ...changes,
});

// The number of a four-character code ('nsrt'), as the simulated audio server writes selectors
// and statuses.
export const fourCharCode = (text) => [...text].reduce((code, c) => ((code << 8) | c.charCodeAt(0)) >>> 0, 0);

export function encodeMessage(header, body = Buffer.alloc(0)) {
  const json = Buffer.from(JSON.stringify(header), 'utf8');
  const prefix = Buffer.alloc(8);
  prefix.writeUInt32LE(4 + json.length + body.length, 0);
  prefix.writeUInt32LE(json.length, 4);
  return Buffer.concat([prefix, json, body]);
}

// Splits a byte stream into {header, body} messages.
export class MessageDecoder {
  #buffer = Buffer.alloc(0);

  push(chunk) {
    this.#buffer = this.#buffer.length ? Buffer.concat([this.#buffer, chunk]) : chunk;
    const messages = [];
    while (this.#buffer.length >= 8) {
      const rest = this.#buffer.readUInt32LE(0);
      const headerLength = this.#buffer.readUInt32LE(4);
      if (this.#buffer.length < 4 + rest) break;
      const header = JSON.parse(this.#buffer.subarray(8, 8 + headerLength).toString('utf8'));
      const body = this.#buffer.subarray(8 + headerLength, 4 + rest);
      messages.push({ header, body });
      this.#buffer = this.#buffer.subarray(4 + rest);
    }
    return messages;
  }
}

// One connection to a daemon, with request/reply by id and an event callback.
export class Connection {
  #socket;
  #nextId = 1;
  #pending = new Map();
  #decoder = new MessageDecoder();
  onEvent = () => {};

  // A connection that has said nothing yet: the daemon serves a client only after its hello.
  // A subclass gets an instance of its own.
  static async connect(socketPath) {
    const socket = await new Promise((resolve, reject) => {
      const s = net.createConnection(socketPath);
      s.once('connect', () => resolve(s));
      s.once('error', reject);
    });
    return new this(socket);
  }

  // A connection that has said its hello.
  static async open(socketPath, { role = 'control', name = 'node client' } = {}) {
    const connection = await this.connect(socketPath);
    await connection.call('hello', { role, name });
    return connection;
  }

  constructor(socket) {
    this.#socket = socket;
    socket.on('data', (chunk) => {
      for (const { header, body } of this.#decoder.push(chunk)) {
        if ('event' in header) this.onEvent(header, body);
        else this._replied(header, body);
      }
    });
    const failAll = (error) => {
      for (const waiter of this.#pending.values()) waiter.reject(error);
      this.#pending.clear();
    };
    socket.on('error', failAll);
    socket.on('close', () => failAll(new Error('the simulator closed the connection')));
  }

  // Where each reply goes: to the reply() that waits for its id; one that nobody waits for is
  // dropped. A subclass may route replies its own way.
  _replied(header, body) {
    const waiter = this.#pending.get(header.id);
    if (!waiter) return;
    this.#pending.delete(header.id);
    waiter.resolve({ status: header.status, result: header.result, body });
  }

  // Sends a request without waiting for its reply; returns its id, for reply().
  send(op, args = {}, body) {
    const id = this.#nextId++;
    this.#socket.write(encodeMessage({ id, op, args }, body));
    return id;
  }

  // The reply to the request `id`, asked for before it can come (in the same turn as send()):
  // {status, result, body}. Rejects when the connection ends first.
  reply(id) {
    return new Promise((resolve, reject) => this.#pending.set(id, { resolve, reject }));
  }

  call(op, args = {}, body) {
    return this.reply(this.send(op, args, body));
  }

  // Like call(), but a non-zero status becomes an exception carrying the daemon's reason.
  async request(op, args = {}) {
    const reply = await this.call(op, args);
    if (reply.status !== 0) {
      const error = new Error(`${op} failed: ${reply.result?.error ?? `status ${reply.status}`}`);
      error.status = reply.status;
      throw error;
    }
    return reply.result;
  }

  close() {
    this.#socket.end();
    this.#socket.destroy();
  }
}

// A daemon of its own on a socket in a fresh private temporary directory.
export class Simulator {
  directory;
  socketPath;
  #daemon;
  #connection;
  #exited;
  stderr = '';

  // maxDescriptors, when given, is the daemon's limit of open descriptors (RLIMIT_NOFILE).
  static async start({ world, maxDescriptors } = {}) {
    const simulator = new Simulator();
    await simulator.#start(world, maxDescriptors);
    return simulator;
  }

  // The daemon's process id, for reading its descriptors and memory in /proc.
  get pid() {
    return this.#daemon.pid;
  }

  // The CPU time the daemon has used so far, user and system, in seconds: utime and stime, the
  // 14th and 15th fields of /proc/PID/stat (counted from the first field after the command name,
  // which may itself hold spaces), in the kernel's clock ticks, 100 a second on Linux.
  cpuSeconds() {
    const ticksPerSecond = 100;
    const stat = readFileSync(`/proc/${this.pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
  }

  // The environment a tool needs to find this daemon.
  get env() {
    return { ...process.env, TOVRIN_SIM_SOCKET: this.socketPath };
  }

  async #start(world, maxDescriptors) {
    this.directory = mkdtempSync(path.join(os.tmpdir(), 'tovrin-sim-')); // mode 0700
    this.socketPath = path.join(this.directory, 'sim.sock');
    const args = ['serve', '--socket', this.socketPath];
    if (world !== undefined) {
      const worldPath = path.join(this.directory, 'world.json');
      writeFileSync(worldPath, JSON.stringify(world));
      args.push('--world', worldPath);
    }
    // The shell lowers the limit, then becomes the daemon: the same process id.
    this.#daemon =
      maxDescriptors === undefined
        ? spawn(binary('tovrin-sim'), args, { stdio: ['ignore', 'ignore', 'pipe'] })
        : spawn(
            '/bin/sh',
            ['-c', 'ulimit -n "$0" && exec "$@"', String(maxDescriptors), binary('tovrin-sim'), ...args],
            { stdio: ['ignore', 'ignore', 'pipe'] }
          );
    this.#daemon.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.#exited = new Promise((resolve) => this.#daemon.once('exit', (code, signal) => resolve({ code, signal })));
    const deadline = Date.now() + daemonStartTimeoutMs;
    for (;;) {
      try {
        this.#connection = await Connection.open(this.socketPath);
        await this.#connection.request('ping');
        return;
      } catch (error) {
        const exited = await Promise.race([this.#exited, new Promise((r) => setTimeout(r, 20))]);
        if (exited) throw new Error(`tovrin-sim exited (${exited.code}): ${this.stderr}`);
        if (Date.now() > deadline) throw new Error(`tovrin-sim did not answer: ${error.message}`);
      }
    }
  }

  call(op, args) {
    return this.#connection.call(op, args);
  }
  request(op, args) {
    return this.#connection.request(op, args);
  }
  show() {
    return this.request('world.show');
  }
  load(world) {
    return this.request('world.load', { world });
  }
  merge(patch) {
    return this.request('world.merge', { patch });
  }
  inspect() {
    return this.request('inspect');
  }
  do(action, args = {}) {
    return this.request('do', { action, args });
  }

  // The inspection's records of the tool clients, optionally only those of one process.
  async toolClients(pid) {
    const report = await this.inspect();
    return report.clients.filter((c) => c.role === 'tool' && (pid === undefined || c.pid === pid));
  }

  async stop() {
    this.#connection?.close();
    if (this.#daemon.exitCode === null && this.#daemon.signalCode === null) {
      this.#daemon.kill('SIGTERM');
    }
    const result = await this.#exited;
    rmSync(this.directory, { recursive: true, force: true });
    return result;
  }
}
