// Type declarations of @tovrin/host/testing: a simulated Mac for an application's own tests.

/** A permission of the simulated privacy settings. */
export type Permission = 'systemAudio' | 'screenRecording';

/** How an output device is connected. */
export type OutputDeviceKind = 'builtIn' | 'usb' | 'bluetooth' | 'hdmi';

/** What real Macs were reported to do; each is off until asked for. */
export interface FieldBehaviours {
  /** false: a tap keeps its creation rate while its aggregate device and IO follow the device. */
  tapFormatFollowsDevice?: boolean;
  /** How long a Bluetooth profile switch takes (default 300). */
  profileSwitchMs?: number;
  /** A tap made during a profile switch delivers zeros for its whole life. */
  silentTapDuringSwitch?: boolean;
  /** Writing a live tap's description (an exclusion update) answers '!hog'. */
  readOnlyTapDescription?: boolean;
}

/** The world of the simulated Mac; see the README's "The simulated macOS" for its keys. */
export type World = Record<string, unknown>;

export interface PlayOptions {
  /** The application's process id; default: a new one from 60000 up. */
  pid?: number;
  /** Default com.example.app<pid>. */
  bundleId?: string;
  /** Default: the bundle identifier. */
  name?: string;
  /** 0..1 of full scale. */
  level?: number;
}

/** How the daemon ended; `error` when it could not be started at all. */
export interface SimulatorExit {
  code: number | null;
  signal: NodeJS.Signals | null;
  error?: Error;
}

export class SimulatedMac {
  /**
   * A Mac whose daemon `binary` will serve a socket in `directory`, a folder of its own that
   * stop() removes; start() starts it. startSimulatedMac() does both.
   */
  constructor(binary: string, directory: string);
  /** Starts the daemon with `world` and waits for its first answer; rejects with why it could not start. */
  start(world?: World): Promise<void>;

  /** The environment that points a tool at this Mac: pass it as `env` to the capture or watch. */
  get env(): NodeJS.ProcessEnv;
  readonly directory: string;
  readonly socketPath: string;
  /** What the daemon wrote on its standard error. */
  readonly stderr: string;

  /** Changes the world by a JSON merge patch (arrays are replaced whole); rejects with the daemon's reason. */
  merge(patch: World): Promise<unknown>;
  /** Replaces the whole world. */
  load(world: World): Promise<unknown>;
  /** The world as it is now. */
  show(): Promise<World>;
  /** Each client's calls and the objects it made, left alive or reclaimed. */
  inspect(): Promise<{ clients: Array<Record<string, any>> } & Record<string, any>>;
  /** A scripted action ("tovrin-sim ctl do"), e.g. do('kill-aggregate'). */
  do(action: string, args?: Record<string, unknown>): Promise<unknown>;

  /** An application plays a sine (default 440 Hz at 0.2); resolves with its process id. */
  playTone(options?: PlayOptions & { hz?: number }): Promise<number>;
  /** An application plays a WAV file, looped (default level 1). */
  playWav(file: string, options?: PlayOptions): Promise<number>;
  /** The application of `pid` quits. */
  stopPlaying(pid: number): Promise<void>;
  /** A new default output device: a running capture ends its run with status 75 and starts again. */
  switchOutputDevice(options?: { name?: string; sampleRate?: number; uid?: string }): Promise<unknown>;
  /** Refused before a start: the capture ends as permission-denied. */
  refusePermission(permission?: Permission): Promise<unknown>;
  /** Withdrawn while capturing: a process tap delivers zeros (said as 'silence'; a dead tap while something plays); a stream is stopped as the user's refusal. */
  withdrawPermission(permission?: Permission): Promise<unknown>;
  grantPermission(permission?: Permission): Promise<unknown>;
  /** The user is asked, and answers after afterMs ('never': the prompt stays up). */
  askPermission(
    permission?: Permission,
    options?: { answer?: 'allow' | 'deny' | 'never'; afterMs?: number }
  ): Promise<unknown>;
  /** The audio server stops calling the IO (of one aggregate device, or all). */
  stallIo(options?: { device?: number }): Promise<unknown>;
  resumeIo(options?: { device?: number }): Promise<unknown>;
  /**
   * Plugs in an output device and makes it the default (a running capture restarts); resolves with
   * its uid. A Bluetooth device takes its call profile (`callRate`, default 24000) while a
   * microphone is open.
   */
  useOutputDevice(options?: {
    kind?: OutputDeviceKind;
    rate?: number;
    channels?: 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8;
    callRate?: number;
    uid?: string;
    name?: string;
  }): Promise<string>;
  /** An application opens the microphone (a call starts); resolves with its process id. */
  openMicrophone(options?: { pid?: number; bundleId?: string }): Promise<number>;
  /** The application of `pid` closes the microphone. */
  closeMicrophone(pid: number): Promise<unknown>;
  /** A Bluetooth device (the default output without `uid`) switches profile. */
  switchBluetoothProfile(profile?: 'call' | 'music', options?: { uid?: string }): Promise<unknown>;
  /** Asks for what real Macs were reported to do. */
  setFieldBehaviours(field: FieldBehaviours): Promise<unknown>;
  /** No prompt, every call succeeds, and a process tap (a stream, for 'screenRecording') delivers exact zeros. */
  denySilently(permission?: Permission): Promise<unknown>;
  /** The audio server restarts: every tap, aggregate device and IO proc of every client is gone. */
  restartAudioServer(): Promise<unknown>;
  /** The Mac sleeps for `ms` (default 1000); `newDefaultDevice`: the default output comes back as a new object. */
  sleep(options?: { ms?: number; newDefaultDevice?: boolean }): Promise<unknown>;
  /** The system stops a screen-capture stream (all, without `stream`) with an error code (default -3801). */
  stopStream(options?: { code?: number; stream?: number }): Promise<unknown>;
  /** Ends the daemon and removes its folder. */
  stop(): Promise<SimulatorExit>;
}

/**
 * Starts a tovrin-sim daemon of its own on a private socket. `binary` defaults to the first
 * tovrin-sim of TOVRIN_BUILD_DIR/bin, the package's native/bin and a source checkout's build/bin;
 * rejects, naming each place, when none has it.
 */
export function startSimulatedMac(options?: { world?: World; binary?: string }): Promise<SimulatedMac>;
