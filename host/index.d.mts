// Type declarations of @tovrin/host, for editors.
import { Readable, Transform, TransformOptions } from 'node:stream';

/** One frame of tovrin-audio-tap: 16 kHz mono signed 16-bit samples and their capture time. */
export interface Frame {
  /** Capture time of the first sample in milliseconds, on the clock of the back-end that ran. */
  timestampMs: number;
  /** The samples; a view into the chunk they arrived in when alignment allows. */
  samples: Int16Array;
}

/** A report line of a tool's standard error, split at its first ": ". */
export interface ReportLine {
  /** null for a line without ": ", which is kept whole as the message. */
  tag: string | null;
  message: string;
}

export type OutcomeKind =
  | 'ended'              // status 0: stopped by the host, or ended by itself (its output was closed)
  | 'failed'             // status 1, any status the host has no meaning for, or the tool could not start
  | 'unsupported'        // status 2: this macOS is too old
  | 'restartable'        // status 75 and no restart left (budget spent or restarts off)
  | 'permission-denied'  // status 77: never restarted
  | 'killed'             // ended by a signal
  | 'corrupt-stream';    // the output broke its format; the tool was stopped

/** How a capture or a watch ended. */
export interface Outcome {
  kind: OutcomeKind;
  /** Exit status of the last run; null when killed, not started, or no run was made. */
  status: number | null;
  /** The signal that ended the last run, e.g. 'SIGKILL'. */
  signal: NodeJS.Signals | null;
  /**
   * The report line that explains the last run's end: its last line that is not progress
   * ("capture", "format-changed", "listener-failed", "exclude-update-failed", "teardown-timeout"),
   * else its last line; e.g. {tag: 'permission-denied', message: ...}.
   */
  report: ReportLine | null;
  /** Restarts made before this end. */
  restarts: number;
  /** True when stop() or the AbortSignal ended it. */
  stopped: boolean;
  /** 'corrupt-stream': the format error (naming its byte offset); 'failed': why the tool could not start. */
  error?: Error;
  /** Set when the output ended inside a frame or line (e.g. the tool was killed mid-write). */
  streamError?: Error;
}

export interface RestartPolicy {
  /** At most this many restarts within windowMs (default 5). */
  maxRestarts?: number;
  /** Default 60000. */
  windowMs?: number;
  /** Delay before the first restart in the window, doubled for each further one (default 250). */
  initialDelayMs?: number;
  /** Cap of the delay (default 5000). */
  maxDelayMs?: number;
}

export interface StopTimeouts {
  /** Wait after closing standard input before SIGTERM (default 5000). */
  afterStdinMs?: number;
  /** Wait after SIGTERM before SIGKILL (default 3000). */
  afterTermMs?: number;
}

export interface ToolOptions {
  /** Path of the tool; default: the build directory (TOVRIN_BUILD_DIR, else ./build). */
  binary?: string;
  /** The tool's environment; default process.env. */
  env?: NodeJS.ProcessEnv;
  /** Aborting it is the same as stop(). */
  signal?: AbortSignal;
  stopTimeouts?: StopTimeouts;
}

export interface RestartEvent {
  attempt: number;
  delayMs: number;
  /** The report line that explains the end, e.g. {tag: 'device-changed', ...}. */
  reason: ReportLine | null;
  outcome: Omit<Outcome, 'restarts' | 'stopped'>;
}

interface ToolStreamBase<T> extends Readable {
  /** Resolves with the final outcome once the last run ended and its output was read. */
  readonly outcome: Promise<Outcome>;
  /** Process id of the running tool; null between runs and after the end. */
  readonly pid: number | null;
  /**
   * Closes the tool's standard input, then sends SIGTERM and at last SIGKILL, each after a bounded
   * wait; no restart follows. What the tool wrote before it ended stays readable.
   */
  stop(): Promise<Outcome>;
  [Symbol.asyncIterator](): AsyncIterableIterator<T>;
  on(event: 'data', listener: (item: T) => void): this;
  on(event: 'report', listener: (line: ReportLine) => void): this;
  on(event: 'outcome', listener: (outcome: Outcome) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
}

export interface CaptureOptions extends ToolOptions {
  mode?: 'auto' | 'tap' | 'sck';
  /** false: never restart; otherwise restart on status 75 within this budget. */
  restart?: RestartPolicy | false;
  /** Frames held for a consumer that does not keep up before the tool is paused (default 16). */
  highWaterMark?: number;
}

export interface SystemAudioCapture extends ToolStreamBase<Frame> {
  /** 'tap' or 'sck' once the current run said which back-end runs. */
  readonly backend: string | null;
  on(event: 'data', listener: (frame: Frame) => void): this;
  on(event: 'backend', listener: (backend: string) => void): this;
  on(event: 'restart', listener: (restart: RestartEvent) => void): this;
  on(event: 'report', listener: (line: ReportLine) => void): this;
  on(event: 'outcome', listener: (outcome: Outcome) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
}

/**
 * Starts tovrin-audio-tap and reads its frames. A consumer that does not keep up pauses the tool;
 * a pause longer than 10 s makes the tool end itself with status 75 ("stalled"), which the
 * restart then handles.
 */
export function captureSystemAudio(options?: CaptureOptions): SystemAudioCapture;
export const captureModes: readonly ['auto', 'tap', 'sck'];

export type ProbeAnswer = 'ok' | 'unsupported' | 'permission-denied' | 'unavailable';
/** Runs tovrin-audio-tap --probe; rejects only when the signal aborts it. */
export function probeSystemAudio(options?: ToolOptions): Promise<{ answer: ProbeAnswer; message: string }>;

/** One application that uses the microphone. */
export interface MicApp {
  pid: number;
  bundleId: string;
  name: string;
  /** It plays audio too. */
  output: boolean;
}

export interface MicrophoneWatch extends ToolStreamBase<MicApp[]> {}
/** Starts tovrin-mic-watch; yields the list whenever it changes (the first list always comes). */
export function watchMicrophoneUsers(options?: ToolOptions): MicrophoneWatch;
export class MicWatchStreamError extends Error {
  /** 1-based number of the offending line. */
  line: number;
}

export interface Panel {
  /** true when a click in the window no longer activates the application. */
  preventActivation(handle: Buffer): boolean;
  /** true when the window stays visible when the application hides. */
  keepOnAppHide(handle: Buffer): boolean;
}
/** Loads the tovrin-panel addon (default: the build directory's lib/tovrin-panel.node). */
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
export class FrameDecoderStream extends Transform {
  constructor(options?: TransformOptions);
}
export class FrameStreamError extends Error {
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
export const exitStatus: Readonly<{ normal: 0; failure: 1; unsupported: 2; restartable: 75; permissionDenied: 77 }>;
export const defaultRestartPolicy: Readonly<Required<RestartPolicy>>;
export const defaultStopTimeouts: Readonly<Required<StopTimeouts>>;
