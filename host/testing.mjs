// A simulated Mac for the application's own tests, on Linux CI without a Mac: a tovrin-sim daemon
// of its own, on a socket in a private temporary folder, and the scenes an application's tests
// need (play a tone or a WAV file as an application, switch the default output device, refuse or
// withdraw a permission, stall the IO, stop a stream), and what real Macs were reported to do
// (a Bluetooth headset that takes its call profile when a microphone opens, a silent denial, an
// audio server that restarts, sleep). Pass `mac.env` to the capture or watch.
//
//   const mac = await startSimulatedMac({ world: { osVersion: '15.1.0' } });
//   const capture = captureSystemAudio({ env: mac.env });
//   await mac.playTone({ hz: 440 });
//   await mac.switchOutputDevice();
//   await mac.stop();
//
// It drives the daemon through `tovrin-sim ctl`, so it speaks no wire format of its own. The
// daemon is found the way the library finds the tools, unless `binary` names it: TOVRIN_BUILD_DIR
// /bin, the package's native/bin (filled by scripts/package.sh), a checkout's build/bin.
//
// The library itself knows nothing of the simulator; what a failure means when a simulated Mac is
// missing is said here, as a hint the library asks for before its own.
import { once } from 'node:events';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { daemonStartTimeoutMs } from './lib/simulator_start.mjs';
import { locate, notFoundHint } from './lib/tool_binary.mjs';
import { addHintSource } from './lib/tool_error.mjs';

// Process ids given to sounds played without one: far above the ones tests write by hand.
const firstScenePid = 60_000;

// Runs one `tovrin-sim ctl` command; resolves with its JSON answer (null when it printed none).
function ctl(binary, socketPath, words) {
  return new Promise((resolve, reject) => {
    execFile(
      binary,
      ['ctl', '--socket', socketPath, ...words],
      { maxBuffer: 64 * 1024 * 1024 },
      (error, stdout, stderr) => {
        if (error) {
          const failure = new Error(stderr.trim() || error.message);
          failure.command = `tovrin-sim ctl ${words.join(' ')}`;
          reject(failure);
          return;
        }
        resolve(stdout.trim() === '' ? null : JSON.parse(stdout));
      }
    );
  });
}

// Why the daemon of each simulated Mac this process started is gone, by socket, so that a tool that
// found no daemon can be told which one it missed.
const whyGoneBySocket = new Map();

// A tool ends at its first platform call with "no simulated macOS answers at SOCKET" when nothing
// serves its socket. The tool's own line proposes a command; in a test the fix is nearly always
// another one: a Mac that was stopped too early, one that died, or an env that was not passed.
addHintSource((code, { tool, report }) => {
  if (code !== 'FAILED') return undefined;
  const lost = /no simulated macOS answers at (\S+)/.exec(report?.message ?? '');
  if (!lost) return undefined;
  const socketPath = lost[1];
  const whyGone = whyGoneBySocket.get(socketPath);
  if (whyGone === undefined) {
    return `No simulated Mac answers at ${socketPath}: start one with startSimulatedMac() (@tovrin/host/testing) and pass its env (mac.env) to ${tool}.`;
  }
  return `The simulated Mac at ${socketPath} no longer runs: ${whyGone()}.`;
});

export class SimulatedMac {
  #binary;
  #daemon;
  #exited;
  #stopRequested = false;
  #nextPid = firstScenePid;
  #nextDevice = 1;
  directory;
  socketPath;
  // What the daemon wrote on its standard error.
  stderr = '';

  constructor(binary, directory) {
    this.#binary = binary;
    this.directory = directory;
    this.socketPath = path.join(directory, 'sim.sock');
  }

  // The environment that points a tool at this simulated Mac.
  get env() {
    return { ...process.env, TOVRIN_SIM_SOCKET: this.socketPath };
  }

  async start(world) {
    const args = ['serve', '--socket', this.socketPath];
    if (world !== undefined) {
      const worldPath = path.join(this.directory, 'world.json');
      writeFileSync(worldPath, JSON.stringify(world));
      args.push('--world', worldPath);
    }
    this.#daemon = spawn(this.#binary, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    this.#daemon.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.#exited = new Promise((resolve) => {
      this.#daemon.once('exit', (code, signal) => resolve({ code, signal }));
      this.#daemon.once('error', (error) => resolve({ code: null, signal: null, error }));
    });
    // A daemon that cannot be started at all is said as such, before any ping could fail on the
    // same missing file with a bare "spawn ... ENOENT".
    try {
      await once(this.#daemon, 'spawn');
    } catch (error) {
      rmSync(this.directory, { recursive: true, force: true });
      const why =
        error.code === 'ENOENT' ? `: no tovrin-sim at ${this.#binary}, the path passed as the binary option` : '';
      throw new Error(`tovrin-sim could not start (${error.message})${why}`, { cause: error });
    }
    whyGoneBySocket.set(this.socketPath, () => this.#whyGone());
    const ready = ctl(this.#binary, this.socketPath, ['ping', '--wait', String(daemonStartTimeoutMs / 1000)]).then(
      () => null,
      (error) => ({ error })
    );
    const ended = await Promise.race([ready, this.#exited]);
    if (ended !== null) {
      // The daemon may still run when it is the ping that failed.
      whyGoneBySocket.delete(this.socketPath);
      this.#daemon.kill('SIGKILL');
      await this.#exited;
      rmSync(this.directory, { recursive: true, force: true });
      const why = ended.error ? ended.error.message : `status ${ended.code}${ended.signal ? ` (${ended.signal})` : ''}`;
      throw new Error(`tovrin-sim could not start (${why}): ${this.stderr.trim()}`);
    }
  }

  // Why this Mac's daemon is gone, for a tool that found nothing at its socket.
  #whyGone() {
    if (this.#stopRequested) {
      return 'it was stopped (mac.stop()) while a tool still needed it; stop it after the last capture or watch has ended';
    }
    const { exitCode, signalCode } = this.#daemon;
    if (exitCode === null && signalCode === null) {
      return 'its daemon still runs, but its socket could not be reached; was its folder removed?';
    }
    const how = signalCode === null ? `status ${exitCode}` : signalCode;
    return `its daemon ended by itself (${how})${this.stderr.trim() ? `, saying: ${this.stderr.trim()}` : ''}`;
  }

  // The daemon's own commands: a merge patch of the world, a whole new world, the world as it is,
  // the inspection of every client, and a scripted action with its arguments.
  merge(patch) {
    return ctl(this.#binary, this.socketPath, ['merge', JSON.stringify(patch)]);
  }
  load(world) {
    const worldPath = path.join(this.directory, `load-${Date.now()}.json`);
    writeFileSync(worldPath, JSON.stringify(world));
    return ctl(this.#binary, this.socketPath, ['load', worldPath]);
  }
  show() {
    return ctl(this.#binary, this.socketPath, ['show']);
  }
  inspect() {
    return ctl(this.#binary, this.socketPath, ['inspect']);
  }
  do(action, args = {}) {
    return ctl(this.#binary, this.socketPath, ['do', action, JSON.stringify(args)]);
  }

  // An application that plays a sine of `hz` at `level` (0..1 of full scale). Resolves with its
  // process id (given, or a new one).
  async playTone({ hz = 440, level = 0.2, pid, bundleId, name } = {}) {
    return this.#play({ tone: hz, level }, { pid, bundleId, name });
  }

  // An application that plays a WAV file, looped.
  async playWav(file, { level = 1, pid, bundleId, name } = {}) {
    return this.#play({ wav: path.resolve(file), level }, { pid, bundleId, name });
  }

  // The application of `pid` quits.
  async stopPlaying(pid) {
    await this.do('remove-process', { pid });
    await this.do('remove-application', { pid });
  }

  // The user picks another default output device (a capture then ends its run with status 75
  // and the library starts it again).
  switchOutputDevice({ name, sampleRate, uid } = {}) {
    const args = {};
    if (name !== undefined) args.name = name;
    if (sampleRate !== undefined) args.sampleRate = sampleRate;
    if (uid !== undefined) args.uid = uid;
    return this.do('set-default-output', args);
  }

  // `permission` is 'systemAudio' (process taps) or 'screenRecording' (screen-capture streams).
  // Refused before a capture starts, it ends the capture as permission-denied.
  refusePermission(permission = 'systemAudio') {
    return this.merge({ permissions: { [permission]: 'denied' } });
  }
  // Withdrawn while capturing: a process tap goes on delivering zeros, as on a Mac (said as
  // 'silence' after silenceMs, and ending the run as a dead tap while something plays); a
  // screen-capture stream is stopped by the system with the user's refusal (permission-denied).
  withdrawPermission(permission = 'systemAudio') {
    return this.refusePermission(permission);
  }
  grantPermission(permission = 'systemAudio') {
    return this.merge({ permissions: { [permission]: 'granted' } });
  }
  // The user is asked, and answers `answer` ('allow', 'deny' or 'never') after `afterMs`.
  askPermission(permission = 'systemAudio', { answer = 'allow', afterMs = 0 } = {}) {
    return this.merge({ permissions: { [permission]: { ask: answer, afterMs } } });
  }

  // The audio server stops calling the IO of one aggregate device (all, without one), as a hung
  // audio server would; the tool ends with "stalled" after its bound.
  stallIo({ device } = {}) {
    return this.do('stall-io', device === undefined ? {} : { device });
  }
  resumeIo({ device } = {}) {
    return this.do('resume-io', device === undefined ? {} : { device });
  }

  // An output device of `kind` ('builtIn', 'usb', 'bluetooth' or 'hdmi') is plugged in and made
  // the default (a running capture then restarts, as for any device change). A Bluetooth device
  // takes its call profile (`callRate`) while any application uses the microphone. Resolves
  // with its uid.
  async useOutputDevice({ kind = 'builtIn', rate = 48000, channels = 2, callRate, uid, name } = {}) {
    const device = { uid: uid ?? `${kind}-${this.#nextDevice++}`, kind, sampleRate: rate, channels };
    if (name !== undefined) device.name = name;
    if (callRate !== undefined) device.callSampleRate = callRate;
    await this.do('add-output-device', device);
    await this.do('set-default-output', { uid: device.uid });
    return device.uid;
  }

  // An application opens the microphone (a call starts): a Bluetooth default output switches to
  // its call profile. Resolves with its process id.
  async openMicrophone({ pid = this.#nextPid++, bundleId = `com.example.app${pid}` } = {}) {
    await this.do('add-process', { pid, bundleId, runningInput: true });
    return pid;
  }
  // The application of `pid` closes the microphone; with no other one open, a Bluetooth default
  // output goes back to its music profile.
  closeMicrophone(pid) {
    return this.do('set-process', { pid, runningInput: false });
  }
  // A Bluetooth device (the default output, without `uid`) switches profile ('call' or 'music')
  // without any microphone: its IO takes the new rate at once, what it reads after the switch.
  switchBluetoothProfile(profile = 'call', { uid } = {}) {
    return this.do('switch-bluetooth-profile', uid === undefined ? { profile } : { profile, uid });
  }
  // What real Macs were reported to do, each off until asked for: `tapFormatFollowsDevice:
  // false` (a tap keeps its creation rate while IO follows the device), `profileSwitchMs`,
  // `silentTapDuringSwitch`, `readOnlyTapDescription` (an exclusion update answers '!hog').
  setFieldBehaviours(field) {
    return this.merge({ field });
  }
  // No prompt, every call succeeds, and a process tap (a stream, for 'screenRecording') delivers
  // exact zeros: an application without its audio-capture usage description.
  denySilently(permission = 'systemAudio') {
    return this.merge({ permissions: { [permission]: 'deniedSilently' } });
  }
  // The audio server restarts under its clients: every tap, aggregate device and IO proc is gone,
  // and the listeners of its restart notice are called.
  restartAudioServer() {
    return this.do('restart-audio-server');
  }
  // The Mac sleeps for `ms`: no audio meanwhile, and none owed on wake; with `newDefaultDevice`
  // the default output device comes back as a new object (a device change).
  sleep({ ms = 1000, newDefaultDevice = false } = {}) {
    return this.do('sleep', { ms, newDefaultDevice });
  }

  // The system stops a screen-capture stream (all running ones, without `stream`) with an error
  // code (-3801: the user withdrew the permission to record the screen).
  stopStream({ code = -3801, stream } = {}) {
    return this.do('stop-stream', stream === undefined ? { code } : { code, stream });
  }

  // Ends the daemon and removes its folder. Resolves with how it exited.
  async stop() {
    this.#stopRequested = true;
    if (this.#daemon.exitCode === null && this.#daemon.signalCode === null) this.#daemon.kill('SIGTERM');
    const exited = await this.#exited;
    rmSync(this.directory, { recursive: true, force: true });
    return exited;
  }

  async #play(sound, { pid = this.#nextPid++, bundleId = `com.example.app${pid}`, name = bundleId }) {
    await this.do('add-application', { pid, bundleId, name });
    await this.do('add-process', { pid, bundleId, runningOutput: true, sound });
    return pid;
  }
}

// Starts a simulated Mac with `world` (the simulator's defaults for what it leaves out).
export async function startSimulatedMac({ world, binary } = {}) {
  if (binary === undefined) {
    const search = locate('bin', 'tovrin-sim');
    if (!search.found) throw new Error(`tovrin-sim could not start: ${notFoundHint('bin', 'tovrin-sim')}`);
    binary = search.path;
  }
  const mac = new SimulatedMac(binary, mkdtempSync(path.join(os.tmpdir(), 'tovrin-mac-')));
  await mac.start(world);
  return mac;
}
