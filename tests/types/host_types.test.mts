// The declarations of @tovrin/host and @tovrin/host/testing, compiled against a use of every
// export (tsc -p tests/types, run by scripts/test.sh). Nothing here runs: the functions only
// have to compile. A type that is wrong fails the compile where it is used; a type that is too
// loose fails it at a `@ts-expect-error` line, whose error would then be missing.
import { Writable } from 'node:stream';
import {
  captureModes,
  captureSystemAudio,
  decodeFrames,
  defaultMaxBufferedMs,
  defaultRestartPolicy,
  defaultSilenceMs,
  defaultStopTimeouts,
  encodeFrame,
  exitStatus,
  FrameDecoder,
  FrameDecoderStream,
  frameMagic,
  FrameStreamError,
  gapToleranceMs,
  headerBytes,
  LevelMeter,
  loadPanel,
  maxPayloadBytes,
  MicWatchStreamError,
  parseReportLine,
  probeSystemAudio,
  reportTag,
  sampleRateHz,
  ToolError,
  watchMicrophoneUsers,
  type Backend,
  type CaptureMode,
  type Frame,
  type Gap,
  type MicApp,
  type Outcome,
  type OutcomeKind,
  type ProbeAnswer,
  type ReportLine,
  type RestartEvent,
  type SystemAudioCapture,
  type ToolErrorCode,
} from '@tovrin/host';
import { SimulatedMac, startSimulatedMac, type FieldBehaviours, type World } from '@tovrin/host/testing';

// True only when A and B are the same type, in both directions (any is caught too).
type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
function expectType<T extends true>(): T | void {}

// The unions a program switches on are exactly the values the library gives.
expectType<Equal<Backend, 'tap' | 'sck'>>();
expectType<Equal<CaptureMode, 'auto' | 'tap' | 'sck'>>();
expectType<Equal<SystemAudioCapture['backend'], Backend | null>>();
expectType<Equal<ProbeAnswer, 'ok' | 'unsupported' | 'permission-denied' | 'unavailable'>>();
expectType<Equal<Gap['cause'], 'device' | 'restart' | 'overrun'>>();
expectType<
  Equal<
    OutcomeKind,
    | 'stopped'
    | 'ended'
    | 'failed'
    | 'unsupported'
    | 'restartable'
    | 'permission-denied'
    | 'killed'
    | 'corrupt-stream'
    | 'silent'
  >
>();
expectType<
  Equal<
    ToolErrorCode,
    | 'PERMISSION_DENIED'
    | 'UNSUPPORTED'
    | 'FAILED'
    | 'SPAWN_FAILED'
    | 'CORRUPT_STREAM'
    | 'RESTARTS_EXHAUSTED'
    | 'RESTART_REQUESTED'
    | 'KILLED'
    | 'SILENT_CAPTURE'
  >
>();
// A restart is made only after a run that asked for one.
expectType<Equal<RestartEvent['outcome']['kind'], 'restartable'>>();
expectType<Equal<typeof captureModes, readonly ['auto', 'tap', 'sck']>>();

export async function capture(signal: AbortSignal): Promise<number> {
  const capture = captureSystemAudio({
    mode: captureModes[1],
    binary: '/opt/tools/tovrin-audio-tap',
    env: { ...process.env, TOVRIN_SIM_SOCKET: '/tmp/sim.sock' },
    signal,
    stopTimeouts: { afterStdinMs: defaultStopTimeouts.afterStdinMs, afterTermMs: 100 },
    restart: { ...defaultRestartPolicy, maxRestarts: 2 },
    maxBufferedMs: defaultMaxBufferedMs / 2,
    fillGaps: true,
    silenceMs: defaultSilenceMs,
  });
  captureSystemAudio({ restart: false });
  captureSystemAudio();
  // @ts-expect-error: the modes are auto, tap and sck
  captureSystemAudio({ mode: 'nope' });
  // @ts-expect-error: restarts are a policy or false
  captureSystemAudio({ restart: true });
  // @ts-expect-error: fillGaps is a boolean
  captureSystemAudio({ fillGaps: 'yes' });
  // @ts-expect-error: silenceMs is milliseconds
  captureSystemAudio({ silenceMs: '10s' });
  // @ts-expect-error: maxBufferedMs is milliseconds
  captureSystemAudio({ maxBufferedMs: '60s' });
  // @ts-expect-error: a typo in an option is not passed silently
  captureSystemAudio({ fillGap: true });

  // @ts-expect-error: the back-end is tap or sck
  if (capture.backend === 'xyz') return 0;
  capture.on('backend', (backend) => {
    // @ts-expect-error: the back-end is tap or sck
    if (backend === 'xyz') throw new Error(backend);
  });
  // @ts-expect-error: the listener takes the back-end's name
  capture.on('backend', (backend: number) => backend);
  capture.on('gap', ({ atMs, lostMs, cause }: Gap) => {
    // @ts-expect-error: no such cause
    if (cause === 'stall') throw new Error(`${atMs} ${lostMs}`);
  });
  capture.on('fallback', (fallback) => {
    expectType<Equal<typeof fallback, { from: 'tap'; to: 'sck'; reason: 'tap-silent' }>>();
  });
  capture.on('restart', ({ attempt, delayMs, reason, outcome }) => {
    const tag: string | null | undefined = reason?.tag;
    // @ts-expect-error: only a restartable run is restarted
    if (outcome.kind === 'failed') throw new Error(`${attempt} ${delayMs} ${tag}`);
  });
  capture.on('silence', ({ sinceMs }) => sinceMs.toFixed());
  capture.on('sound', ({ atMs }) => atMs.toFixed());
  capture.on('report', ({ tag, message }: ReportLine) => `${tag ?? ''}${message}`);
  capture.on('error', (error) => {
    expectType<Equal<typeof error, ToolError>>();
  });
  capture.on('outcome', (outcome: Outcome) => outcome.restarts);
  capture.on('end', () => capture.bufferedMs);
  // @ts-expect-error: no such event
  capture.on('frames', () => {});

  let samples = 0;
  for await (const frame of capture) {
    expectType<Equal<typeof frame, Frame>>();
    samples += frame.samples.length;
    if (frame.gap !== undefined) samples += Math.round((frame.gap.lostMs * sampleRateHz) / 1000);
    if (frame.timestampMs > 1000) break;
  }
  capture.pipe(new Writable({ objectMode: true, write: (_frame: Frame, _encoding, callback) => callback() }));
  const outcome = await capture.stop();
  const final = await capture.outcome;
  // @ts-expect-error: no such outcome
  if (outcome.kind === 'crashed') return 0;
  if (final.kind === 'failed' && final.error !== undefined) throw final.error;
  if (final.streamError !== undefined || final.signal === 'SIGKILL' || capture.pid !== null) return -1;
  return samples + (final.status ?? 0) + (final.report?.message.length ?? 0) + (final.stopped ? 1 : 0);
}

export function failure(error: unknown): string {
  if (!(error instanceof ToolError)) return '';
  // @ts-expect-error: not a code of the library's
  if (error.code === 'ENOENT') return '';
  switch (error.code) {
    case 'PERMISSION_DENIED':
    case 'SILENT_CAPTURE':
      return error.hint;
    case 'RESTARTS_EXHAUSTED':
      return `${error.outcome.restarts} ${error.line ?? ''} ${error.report?.tag ?? ''}`;
    default:
      return `${error.status ?? error.signal ?? ''} ${error.outcome.kind}`;
  }
}

export function madeErrors(): Error[] {
  const outcome: Outcome = {
    kind: 'failed',
    status: exitStatus.failure,
    signal: null,
    report: parseReportLine('failed: no device'),
    restarts: 0,
    stopped: false,
  };
  const thrown = new ToolError('tovrin-audio-tap ended failed (status 1)', { code: 'FAILED', outcome, hint: '' });
  // @ts-expect-error: a ToolError has one of the library's codes
  new ToolError('no', { code: 'NOPE', outcome });
  // @ts-expect-error: exit statuses are the tools' own numbers
  if (exitStatus.restartable === 76) return [];
  // @ts-expect-error: tags are the tools' own words
  if (reportTag.stalled === 'stall') return [];
  if (outcome.report?.tag === reportTag.deviceChanged) return [];
  return [thrown, new FrameStreamError('bad magic', 0), new MicWatchStreamError('bad line', 1)];
}

export async function probe(): Promise<string> {
  const { answer, message } = await probeSystemAudio({ signal: AbortSignal.timeout(90_000) });
  // @ts-expect-error: the probe answers one of four words
  if (answer === 'yes') return message;
  return answer === 'permission-denied' ? message : answer;
}

export async function watch(): Promise<number[]> {
  const watch = watchMicrophoneUsers({ stopTimeouts: { afterStdinMs: 1000 } });
  watch.on('overrun', ({ lost }) => lost.toFixed());
  watch.on('error', (error) => error.code);
  const pids: number[] = [];
  for await (const apps of watch) {
    expectType<Equal<typeof apps, MicApp[]>>();
    for (const { pid, bundleId, name, output } of apps) {
      // @ts-expect-error: a pid is a number
      pid.toUpperCase();
      if (output && bundleId !== name) pids.push(pid);
    }
  }
  if ((await watch.outcome).kind === 'unsupported') return [];
  const error = new MicWatchStreamError('line 3 is not a list of applications', 3);
  // @ts-expect-error: a corrupt output is the one code of this error
  if (error.code === 'FAILED') return [];
  return [...pids, error.line, error.decoded.length];
}

export function panel(handle: Buffer): boolean {
  const { preventActivation, keepOnAppHide } = loadPanel('/opt/lib/tovrin-panel.node');
  // @ts-expect-error: the addon's path is a string
  loadPanel(42);
  return preventActivation(handle) && keepOnAppHide(handle);
}

export function frames(bytes: Buffer): number {
  const samples = new Int16Array(160);
  const frame = encodeFrame(1234.5, samples);
  // @ts-expect-error: samples are an Int16Array
  encodeFrame(0, [1, 2]);
  const { frames, trailing } = decodeFrames(Buffer.concat([frame, bytes]));
  const decoder = new FrameDecoder();
  const decoded: Frame[] = decoder.push(frame);
  decoder.end();
  const stream = new FrameDecoderStream({ highWaterMark: 4 });
  stream.on('data', (frame: Frame) => frame.samples);
  void (async () => {
    for await (const frame of stream) expectType<Equal<typeof frame, Frame>>();
  })();
  const magicOk = frame.subarray(0, 4).equals(frameMagic);
  const error = new FrameStreamError('bad frame magic at byte 0', 0);
  // @ts-expect-error: a corrupt stream is the one code of this error
  if (error.code === 'FAILED') return 0;
  const headerAndPayload: 16 = headerBytes;
  return (
    frames.length +
    trailing +
    decoded.length +
    decoder.bufferedBytes +
    decoder.offset +
    (magicOk ? 1 : 0) +
    error.offset +
    error.decoded.length +
    headerAndPayload +
    maxPayloadBytes +
    gapToleranceMs
  );
}

export function levels(samples: Int16Array): number[] {
  const meter = new LevelMeter(sampleRateHz);
  const peaks: number[] = [];
  meter.add(samples, ({ rmsDb, peakDb }) => peaks.push(Math.max(rmsDb, peakDb)));
  // @ts-expect-error: a meter measures blocks of a given number of samples
  new LevelMeter();
  return peaks;
}

export async function simulatedMac(wav: string): Promise<void> {
  const world: World = { osVersion: '15.1.0' };
  const mac = await startSimulatedMac({ world, binary: '/opt/tools/tovrin-sim' });
  const other: SimulatedMac = new SimulatedMac('/opt/tools/tovrin-sim', '/tmp/tovrin-mac-x');
  await other.start();
  const capture = captureSystemAudio({ env: mac.env });
  await mac.merge({ permissions: { systemAudio: 'granted' } });
  await mac.load(world);
  const shown: World = await mac.show();
  const { clients } = await mac.inspect();
  await mac.do('kill-aggregate');
  const pid: number = await mac.playTone({ hz: 440, level: 0.5, bundleId: 'com.example.player', name: 'Player' });
  await mac.playWav(wav, { level: 1, pid: 60_100 });
  await mac.stopPlaying(pid);
  await mac.switchOutputDevice({ name: 'USB headphones', sampleRate: 44_100, uid: 'usb-1' });
  await mac.refusePermission('screenRecording');
  await mac.withdrawPermission();
  await mac.grantPermission('systemAudio');
  await mac.askPermission('systemAudio', { answer: 'never', afterMs: 100 });
  // @ts-expect-error: the permissions are systemAudio and screenRecording
  await mac.askPermission('microphone');
  // @ts-expect-error: the user answers allow, deny or never
  await mac.askPermission('systemAudio', { answer: 'later' });
  await mac.stallIo({ device: 3 });
  await mac.resumeIo();
  const uid: string = await mac.useOutputDevice({ kind: 'bluetooth', rate: 48_000, channels: 2, callRate: 16_000 });
  // @ts-expect-error: no such kind of output device
  await mac.useOutputDevice({ kind: 'thunderbolt' });
  const caller = await mac.openMicrophone({ bundleId: 'com.example.calls' });
  await mac.closeMicrophone(caller);
  await mac.switchBluetoothProfile('call', { uid });
  const field: FieldBehaviours = { tapFormatFollowsDevice: false, profileSwitchMs: 300 };
  await mac.setFieldBehaviours({ ...field, silentTapDuringSwitch: true, readOnlyTapDescription: true });
  await mac.denySilently('screenRecording');
  await mac.restartAudioServer();
  await mac.sleep({ ms: 2000, newDefaultDevice: true });
  await mac.stopStream({ code: -3801 });
  await capture.stop();
  const exited = await mac.stop();
  if (exited.error !== undefined || exited.code !== 0 || exited.signal !== null) {
    throw new Error(`${mac.stderr} ${mac.socketPath} ${mac.directory} ${clients.length} ${Object.keys(shown)}`);
  }
}
