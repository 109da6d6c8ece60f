// Type declarations of @tovrin/host, for editors and for applications that compile against the
// library (tests/types compiles them against a use of every export).
import { Readable, Transform, TransformOptions } from 'node:stream';

/** The back-ends of tovrin-audio-tap: a process tap, or a screen-capture stream. */
export type Backend = 'tap' | 'sck';
/** 'auto' tries the process tap first and goes on with the stream where the tap cannot work. */
export type CaptureMode = 'auto' | Backend;

/** One frame of tovrin-audio-tap: 16 kHz mono signed 16-bit samples and their capture time. */
export interface Frame {
  /** Capture time of the first sample in milliseconds, on the clock of the back-end that ran. */
  timestampMs: number;
  /** The samples; a view into the chunk they arrived in when alignment allows. */
  samples: Int16Array;
  /** Set on the first frame handed out after a hole in the audio (with fillGaps: on the first frame of the silence that fills it). */
  gap?: Gap;
}

/** A hole in the audio, said once (event 'gap', and Frame.gap). */
export interface Gap {
  /** Where the hole starts: the end of the frame before it, on that frame's clock. */
  atMs: number;
  /** Its length in milliseconds. */
  lostMs: number;
  /**
   * 'device': cycles lost before the tool wrote them; 'restart': the time between two runs of the
   * tool; 'overrun': audio dropped because the consumer fell more than maxBufferedMs behind.
   */
  cause: 'device' | 'restart' | 'overrun';
}

/** A report line of a tool's standard error, split at its first ": ". */
export interface ReportLine {
  /** null for a line without ": ", which is kept whole as the message. */
  tag: string | null;
  message: string;
}

export type OutcomeKind =
  | 'stopped' // stop(), the AbortSignal (also before the start or while waiting to restart), or leaving the loop; never an error
  | 'ended' // status 0 without a stop: the tool ended by itself (e.g. its output was closed)
  | 'failed' // status 1, any status the host has no meaning for, or the tool could not start
  | 'unsupported' // status 2: this macOS is too old
  | 'restartable' // status 75 and no restart made: quick failures spent the budget, or restarts are off
  | 'permission-denied' // status 77: never restarted
  | 'killed' // ended by a signal from outside
  | 'corrupt-stream' // the output broke its format; the tool was stopped
  | 'silent'; // only zeros while something played, again after a restart (and after the fallback to the stream in auto mode)

/** How a capture or a watch ended. */
export interface Outcome {
  kind: OutcomeKind;
  /** Exit status of the last run (also when stopped); null when killed, not started, or no run was made. */
  status: number | null;
  /** The signal that ended the last run, e.g. 'SIGKILL'. */
  signal: NodeJS.Signals | null;
  /**
   * The report line that explains the last run's end: its last line whose tag is not one of
   * the progress tags (`progressTags` in lib/report_line.mjs, the one list of them), else its
   * last line; e.g. {tag: 'permission-denied', message: ...}.
   */
  report: ReportLine | null;
  /** Restarts made before this end. */
  restarts: number;
  /** True when stop(), the AbortSignal or leaving the loop ended it (kind 'stopped'). */
  stopped: boolean;
  /** 'corrupt-stream': the format error (naming its byte offset); 'failed': why the tool could not start. */
  error?: Error;
  /** Set when the output ended inside a frame or line (e.g. the tool was killed mid-write). */
  streamError?: Error;
}

/**
 * When a capture starts the tool again after status 75. A run that delivered healthyRunMs of audio
 * or more starts again at once and spends nothing; quick failures wait and spend the budget.
 */
export interface RestartPolicy {
  /** At most this many restarts after quick failures within windowMs (default 5). */
  maxRestarts?: number;
  /** Default 60000. */
  windowMs?: number;
  /** Delay before the first restart after a quick failure in the window, doubled for each further one (default 250). */
  initialDelayMs?: number;
  /** Cap of the delay (default 5000). */
  maxDelayMs?: number;
  /** Audio a run must have delivered to count as healthy (default 1000). */
  healthyRunMs?: number;
}

export interface StopTimeouts {
  /** Wait after closing standard input before SIGTERM (default 5000). */
  afterStdinMs?: number;
  /** Wait after SIGTERM before SIGKILL (default 3000). */
  afterTermMs?: number;
}

export interface ToolOptions {
  /**
   * Path of the tool; default: the first that holds it of TOVRIN_BUILD_DIR/bin, the package's
   * native/bin, and a source checkout's build/bin.
   */
  binary?: string;
  /** The tool's environment; default process.env. */
  env?: NodeJS.ProcessEnv;
  /** Aborting it is the same as stop(). */
  signal?: AbortSignal;
  stopTimeouts?: StopTimeouts;
}

export interface RestartEvent {
  attempt: number;
  /** 0 after a healthy run. */
  delayMs: number;
  /** The report line that explains the end, e.g. {tag: 'device-changed', ...}. */
  reason: ReportLine | null;
  /** The run that ended; only a run that asked for a restart (status 75) gets one. */
  outcome: Omit<Outcome, 'kind' | 'restarts' | 'stopped'> & { kind: 'restartable' };
}

/** What a failed capture or watch throws from its iteration (and emits as 'error' where someone listens). */
export type ToolErrorCode =
  | 'PERMISSION_DENIED' // status 77
  | 'UNSUPPORTED' // status 2
  | 'FAILED' // status 1 or a status with no meaning
  | 'SPAWN_FAILED' // the tool could not be started
  | 'CORRUPT_STREAM' // the output broke its format
  | 'RESTARTS_EXHAUSTED' // status 75 and the budget of quick failures spent
  | 'RESTART_REQUESTED' // status 75 with restarts off
  | 'KILLED' // a signal from outside
  | 'SILENT_CAPTURE'; // the Mac gave only silence while something played (permission withdrawn, usage description missing)

export interface ToolErrorOptions {
  code: ToolErrorCode;
  outcome: Outcome;
  report?: ReportLine | null;
  status?: number | null;
  signal?: NodeJS.Signals | null;
  hint?: string;
  cause?: unknown;
}

export class ToolError extends Error {
  /** A program's own double of a capture may throw one; the library fills every field. */
  constructor(message: string, options: ToolErrorOptions);
  name: 'ToolError';
  code: ToolErrorCode;
  /** The report line that explains the end, split; null when the tool wrote none. */
  report: ReportLine | null;
  /** The same line exactly as the tool wrote it. */
  line: string | null;
  status: number | null;
  signal: NodeJS.Signals | null;
  outcome: Outcome;
  /** What a person can do about it, e.g. where to allow the recording of system audio. */
  hint: string;
}

/**
 * A tool run (or a run of restarts) as an object stream. Iterating yields every item and then
 * throws the ToolError of a failure; an 'error' event is emitted only when someone listens for one,
 * so a program that reads `outcome` instead never dies of it. A stop is never an error.
 */
interface ToolStreamBase<T> extends Readable {
  /** Resolves with the final outcome once the last run ended and its output was read. */
  readonly outcome: Promise<Outcome>;
  /** Process id of the running tool; null between runs and after the end. */
  readonly pid: number | null;
  /**
   * Closes the tool's standard input, then sends SIGTERM and at last SIGKILL, each after a bounded
   * wait; no restart follows. What the tool wrote before it ended stays readable. The outcome's
   * kind is then 'stopped', however the tool ended.
   */
  stop(): Promise<Outcome>;
  [Symbol.asyncIterator](): AsyncIterableIterator<T>;
  // The events are listed whole (a subclass's list replaces this one, so each repeats the
  // Readable's own): a misspelt event or a listener of the wrong type does not compile.
  on(event: 'data', listener: (item: T) => void): this;
  on(event: 'report', listener: (line: ReportLine) => void): this;
  on(event: 'outcome', listener: (outcome: Outcome) => void): this;
  on(event: 'error', listener: (error: ToolError) => void): this;
  on(event: 'close' | 'end' | 'pause' | 'readable' | 'resume', listener: () => void): this;
}

export interface CaptureOptions extends ToolOptions {
  mode?: CaptureMode;
  /** false: never restart; otherwise restart on status 75 within this policy. */
  restart?: RestartPolicy | false;
  /**
   * Audio kept for a consumer that does not keep up, the object stream's buffer included
   * (default 60000 ms). The tool is never held back; past this the oldest audio is dropped, with
   * an 'overrun' gap, and the episode is said by one 'overrun' event once the consumer catches up.
   */
  maxBufferedMs?: number;
  /** Audio the object stream itself holds ahead of the consumer, in milliseconds (default 200); part of maxBufferedMs. */
  highWaterMarkMs?: number;
  /** Gone: the stream's buffer is bounded in time (highWaterMarkMs); passing this throws a TypeError. */
  highWaterMark?: never;
  /** Hand out silence of each gap's length before the frame after it, so the audio stays aligned with time (default false). */
  fillGaps?: boolean;
  /** All-zero samples for this long make a 'silence' event (default 10000). */
  silenceMs?: number;
}

export interface SystemAudioCapture extends ToolStreamBase<Frame> {
  /** The back-end once the current run said which one runs; null before. */
  readonly backend: Backend | null;
  /** Audio waiting for the consumer in milliseconds, the object stream's own buffer included. */
  readonly bufferedMs: number;
  on(event: 'data', listener: (frame: Frame) => void): this;
  on(event: 'backend', listener: (backend: Backend) => void): this;
  on(event: 'restart', listener: (restart: RestartEvent) => void): this;
  /** Auto mode goes on with the stream back-end for the rest of the capture: two tap runs in a row gave only zeros while something played. */
  on(event: 'fallback', listener: (fallback: { from: 'tap'; to: 'sck'; reason: 'tap-silent' }) => void): this;
  /** A hole in the audio, as the frame after it enters the stream's buffer (see Frame.gap). */
  on(event: 'gap', listener: (gap: Gap) => void): this;
  /**
   * An episode of drops (the consumer fell more than maxBufferedMs behind), said once when it
   * has caught up to half the bound: where the first drop began and all the audio dropped.
   */
  on(event: 'overrun', listener: (overrun: { atMs: number; lostMs: number }) => void): this;
  /** silenceMs of all-zero samples have arrived, since the frame stamped sinceMs; said once. */
  on(event: 'silence', listener: (silence: { sinceMs: number }) => void): this;
  /** A non-zero sample after a 'silence'. */
  on(event: 'sound', listener: (sound: { atMs: number }) => void): this;
  on(event: 'report', listener: (line: ReportLine) => void): this;
  on(event: 'outcome', listener: (outcome: Outcome) => void): this;
  on(event: 'error', listener: (error: ToolError) => void): this;
  on(event: 'close' | 'end' | 'pause' | 'readable' | 'resume', listener: () => void): this;
}

/**
 * Starts tovrin-audio-tap and reads its frames. The tool's output is read continuously: a
 * consumer that does not keep up never holds the tool back, and loses the oldest audio only
 * past maxBufferedMs.
 */
export function captureSystemAudio(options?: CaptureOptions): SystemAudioCapture;
export const captureModes: readonly ['auto', 'tap', 'sck'];

/** 'unavailable': the tap cannot be built, or the tool failed or could not be started. */
export type ProbeAnswer = 'ok' | 'unsupported' | 'permission-denied' | 'unavailable';
export interface ProbeResult {
  answer: ProbeAnswer;
  /** The tool's report line, or why it could not answer. */
  message: string;
}
/** Runs tovrin-audio-tap --probe; rejects only when the signal aborts it. */
export function probeSystemAudio(options?: ToolOptions): Promise<ProbeResult>;

/** One application that uses the microphone. */
export interface MicApp {
  pid: number;
  bundleId: string;
  name: string;
  /** It plays audio too. */
  output: boolean;
}

export interface MicrophoneWatch extends ToolStreamBase<MicApp[]> {
  /** A consumer more than 1000 lists behind: the oldest lists were dropped (each list is the whole state). */
  on(event: 'overrun', listener: (overrun: { lost: number }) => void): this;
  on(event: 'data', listener: (apps: MicApp[]) => void): this;
  on(event: 'report', listener: (line: ReportLine) => void): this;
  on(event: 'outcome', listener: (outcome: Outcome) => void): this;
  on(event: 'error', listener: (error: ToolError) => void): this;
  on(event: 'close' | 'end' | 'pause' | 'readable' | 'resume', listener: () => void): this;
}
/** Starts tovrin-mic-watch; yields the list whenever it changes (the first list always comes). */
export function watchMicrophoneUsers(options?: ToolOptions): MicrophoneWatch;
export class MicWatchStreamError extends Error {
  constructor(message: string, line: number);
  name: 'MicWatchStreamError';
  code: 'CORRUPT_STREAM';
  /** 1-based number of the offending line. */
  line: number;
  /** Good lists of the same chunk before the fault. */
  decoded: MicApp[][];
}

export interface Panel {
  /** true when a click in the window no longer activates the application. */
  preventActivation(handle: Buffer): boolean;
  /** true when the window stays visible when the application hides. */
  keepOnAppHide(handle: Buffer): boolean;
}
/**
 * Loads the tovrin-panel addon; without a path, the first tovrin-panel.node of TOVRIN_BUILD_DIR/lib,
 * the package's native/lib and a source checkout's build/lib (throws, naming each, when none has it).
 */
export function loadPanel(modulePath?: string): Panel;

/** Streaming frame decoder: any chunking, magic and length checked. */
export class FrameDecoder {
  /** Bytes held of a frame not yet complete. */
  readonly bufferedBytes: number;
  /** Stream offset of the first byte not yet decoded into a frame. */
  readonly offset: number;
  /** Frames that `chunk` completes; throws FrameStreamError on a corrupt header. */
  push(chunk: Buffer): Frame[];
  /** Throws FrameStreamError when the stream ended inside a frame. */
  end(): void;
}
/** Decodes a whole buffer: its complete frames, and the bytes of a frame it ends inside. */
export function decodeFrames(bytes: Buffer): { frames: Frame[]; trailing: number };
/** Bytes in, Frame objects out; a corrupt or cut stream is an 'error' (a FrameStreamError). */
export class FrameDecoderStream extends Transform {
  constructor(options?: TransformOptions);
  [Symbol.asyncIterator](): NodeJS.AsyncIterator<Frame>;
}
export class FrameStreamError extends Error {
  constructor(message: string, offset: number);
  name: 'FrameStreamError';
  code: 'CORRUPT_STREAM';
  /** Byte offset of the frame that is wrong or cut short. */
  offset: number;
  /** Good frames of the same chunk before the fault. */
  decoded: Frame[];
}

export const frameMagic: Buffer;
export const headerBytes: 16;
export const maxPayloadBytes: number;
export const sampleRateHz: 16000;
export function encodeFrame(timestampMs: number, samples: Int16Array): Buffer;
export function parseReportLine(line: string): ReportLine;
/** Every tag the tools write, by name (a ReportLine's `tag` is one of these, or null). */
export const reportTag: Readonly<{
  capture: 'capture';
  formatChanged: 'format-changed';
  listenerFailed: 'listener-failed';
  excludeUpdateFailed: 'exclude-update-failed';
  teardownTimeout: 'teardown-timeout';
  badArgument: 'bad-argument';
  probe: 'probe';
  watch: 'watch';
  permissionDenied: 'permission-denied';
  tapUnavailable: 'tap-unavailable';
  startFailed: 'start-failed';
  noDisplay: 'no-display';
  streamStopped: 'stream-stopped';
  unexpectedFormat: 'unexpected-format';
  deviceChanged: 'device-changed';
  audioServerRestarted: 'audio-server-restarted';
  stalled: 'stalled';
  tapSilent: 'tap-silent';
  productNotExcluded: 'product-not-excluded';
}>;
export const exitStatus: Readonly<{ normal: 0; failure: 1; unsupported: 2; restartable: 75; permissionDenied: 77 }>;
export const defaultRestartPolicy: Readonly<Required<RestartPolicy>>;
export const defaultStopTimeouts: Readonly<Required<StopTimeouts>>;
export const defaultMaxBufferedMs: number;
export const defaultSilenceMs: number;
/** Holes up to this many milliseconds are jitter, not gaps. */
export const gapToleranceMs: number;

/** Level of 16-bit samples over blocks of a fixed number of samples, in dB relative to full scale. */
export class LevelMeter {
  constructor(blockSamples: number);
  /** Calls onBlock for each block that `samples` completes; -Infinity for a block of zeros. */
  add(samples: Int16Array, onBlock: (level: { rmsDb: number; peakDb: number }) => void): void;
}
