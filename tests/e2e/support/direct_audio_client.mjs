// A client of the simulated audio server that speaks to it directly, as the platform layer of a
// tool does, without any tool in between: it makes a process tap, a private aggregate device
// around it and a running IO proc, listens to properties, and keeps every IO cycle it receives
// (time stamps and samples) and every change event, so that a test sees exactly what the
// simulated Mac delivers.
import { Connection, fourCharCode } from '../../../simulator/node/sim_client.mjs';

const global = fourCharCode('glob');
const address = (object, selector) => ({ object, selector: fourCharCode(selector), scope: global, element: 0 });

export class DirectAudioClient {
  #connection;
  #nextTarget = 1;
  #chains = 0;
  // Cycles by the target of their IO proc: {frames, channels, sampleRate, inputSampleTime,
  // inputHostTime, nowHostTime, samples (Float32Array, interleaved)}.
  cycles = new Map();
  // Change events by the target of their listener.
  changes = new Map();

  static async open(sim, name = 'direct client') {
    const client = new DirectAudioClient();
    client.#connection = await Connection.open(sim.socketPath, { role: 'tool', name });
    client.#connection.onEvent = (header, body) => client.#event(header, body);
    return client;
  }

  #event(header, body) {
    if (header.event === 'ca.io') {
      const samples = new Float32Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.length));
      if (!this.cycles.has(header.target)) this.cycles.set(header.target, []);
      this.cycles.get(header.target).push({ ...header, samples });
    } else if (header.event === 'ca.changed') {
      this.changes.set(header.target, (this.changes.get(header.target) ?? 0) + 1);
    }
  }

  // {status, result, body} of one request.
  call(op, args) {
    return this.#connection.call(op, args);
  }

  // A property's value: {status, body}.
  async get(object, selector) {
    const { status, body, result } = await this.call('ca.get', address(object, selector));
    return { status, body, result };
  }
  async readFloat64(object, selector) {
    const { status, body } = await this.get(object, selector);
    if (status !== 0) throw new Error(`reading ${selector} of ${object}: status ${status}`);
    return body.readDoubleLE(0);
  }
  async readUInt32(object, selector) {
    const { status, body } = await this.get(object, selector);
    if (status !== 0) throw new Error(`reading ${selector} of ${object}: status ${status}`);
    return body.readUInt32LE(0);
  }
  async readIds(selector) {
    const { body } = await this.get(1, selector);
    return Array.from({ length: body.length / 4 }, (_, i) => body.readUInt32LE(4 * i));
  }
  // The rate a tap's format says (its AudioStreamBasicDescription begins with it) and its
  // channels (the seventh 32-bit field after the rate).
  async tapFormat(tap) {
    const { status, body } = await this.get(tap, 'tfmt');
    if (status !== 0) throw new Error(`reading the tap's format: status ${status}`);
    return { sampleRate: body.readDoubleLE(0), channels: body.readUInt32LE(28) };
  }

  // Writes a tap's description (handed over as one reference); the reply's status.
  async writeDescription(tap, description) {
    const reply = await this.call('ca.set', { ...address(tap, 'tdsc'), size: 8, description });
    return reply.status;
  }

  // Listens to one property; returns the target whose count `changes` keeps.
  async listen(object, selector) {
    const target = 1000 + this.#nextTarget++;
    const { status } = await this.call('ca.addListener', { ...address(object, selector), target });
    if (status !== 0) throw new Error(`listening to ${selector} of ${object}: status ${status}`);
    this.changes.set(target, 0);
    return target;
  }

  // A tap of every process but `excluded` (object ids), an aggregate device around it and a
  // running IO proc: {tap, device, proc, target, status}. A step that fails leaves the rest
  // undone and its status in `status`.
  async startTap({ mono = false, excluded = [] } = {}) {
    const index = this.#chains++;
    const uuid = `direct-tap-${process.pid}-${index}`;
    const description = {
      name: 'direct',
      uuid,
      mono,
      private: true,
      exclusive: true,
      muteBehavior: 0,
      processes: excluded,
    };
    const made = await this.call('ca.createTap', { description });
    if (made.status !== 0) return { status: made.status };
    const tap = made.result.id;
    const aggregate = await this.call('ca.createAggregate', {
      description: {
        uid: `direct-device-${process.pid}-${index}`,
        name: 'direct',
        private: true,
        taps: [{ uid: uuid }],
      },
    });
    if (aggregate.status !== 0) return { tap, status: aggregate.status };
    const device = aggregate.result.id;
    const target = 1000 + this.#nextTarget++;
    const proc = await this.call('ca.createIOProc', { device, target });
    if (proc.status !== 0) return { tap, device, status: proc.status };
    const started = await this.call('ca.start', { device, id: proc.result.id });
    this.cycles.set(target, []);
    return { tap, device, proc: proc.result.id, target, status: started.status };
  }

  // Resolves once the IO proc of `target` has received `count` cycles in all.
  async waitForCycles(target, count, timeoutMs = 10_000) {
    const deadline = Date.now() + timeoutMs;
    while ((this.cycles.get(target)?.length ?? 0) < count) {
      if (Date.now() > deadline) throw new Error(`${this.cycles.get(target)?.length ?? 0} of ${count} cycles came`);
      await new Promise((r) => setTimeout(r, 10));
    }
    return this.cycles.get(target);
  }

  close() {
    this.#connection.close();
  }
}
