// How a capture or a watch that failed is thrown: one Error subclass whose `code` a program can
// switch on, with the tool's report line exactly as written, the exit status, the outcome, and a
// hint a person can act on. An intended stop is never one of these.
import path from 'node:path';
import { buildDirectory } from './tool_binary.mjs';

const codeOfKind = new Map([
  ['failed', 'FAILED'],
  ['unsupported', 'UNSUPPORTED'],
  ['permission-denied', 'PERMISSION_DENIED'],
  ['killed', 'KILLED'],
  ['corrupt-stream', 'CORRUPT_STREAM'],
  ['silent', 'SILENT_CAPTURE'],
]);

// The command that starts the simulated Mac, written so that it works from the current folder:
// the tools' build directory is rarely on PATH.
export function simulatorCommand(socketPath) {
  // Relative when it lies below the current folder, else absolute.
  const absolute = path.join(buildDirectory(), 'bin', 'tovrin-sim');
  const relative = path.relative(process.cwd(), absolute);
  const program = relative.startsWith('..') || path.isAbsolute(relative) ? absolute : `./${relative}`;
  return `${program} serve${socketPath ? ` --socket ${socketPath}` : ''}`;
}

const settings = 'System Settings > Privacy & Security > Screen & System Audio Recording';

function hintFor(code, { tool, binary, report, error, backend }) {
  const message = report?.message ?? '';
  switch (code) {
    case 'PERMISSION_DENIED':
      if (backend === 'sck' || /SCStream/.test(message)) {
        return `Allow this application to record the screen in ${settings}, then start the capture again.`;
      }
      return `Allow this application to record system audio in ${settings} (or its "System Audio Recording Only" list), then start the capture again.`;
    case 'UNSUPPORTED':
      return `This macOS is too old for ${tool}; the report line says what it lacks. Update macOS to use it.`;
    case 'SPAWN_FAILED':
      if (error?.code === 'EACCES') return `${binary} is not executable: check its permissions (chmod +x).`;
      return `No tool at ${binary}: build it (scripts/setup.sh default), set TOVRIN_BUILD_DIR to the build directory, or pass its path as the binary option.`;
    case 'FAILED': {
      const lost = /no simulated macOS answers at (\S+)/.exec(message);
      if (lost) return `Start the simulated Mac first: ${simulatorCommand(lost[1])}`;
      return `${tool} could not go on; its report line says why.`;
    }
    case 'RESTARTS_EXHAUSTED':
      return 'The audio set-up kept changing, or the tool failed right after each start; start the capture again once the audio devices have settled.';
    case 'RESTART_REQUESTED':
      return 'The tool asked to be started again (its audio set-up changed) and restarts are off: start it again.';
    case 'KILLED':
      return `${tool} was killed from outside (SIGKILL often means the system ran out of memory).`;
    case 'SILENT_CAPTURE':
      return `The Mac hands this application only silence while something plays. Usually the permission to record system audio was withdrawn (allow it again in ${settings}), or the application lacks its audio-capture usage description (NSAudioCaptureUsageDescription in its Info.plist), so macOS never asks and records zeros. Fix either, then start the capture again.`;
    case 'CORRUPT_STREAM':
      return `${tool}'s output is not what this library reads: use the tool and the library of one build.`;
    default:
      return '';
  }
}

export class ToolError extends Error {
  constructor(message, { code, report = null, status = null, signal = null, outcome = null, hint = '', cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'ToolError';
    this.code = code;
    // The report line that explains the end, split ({tag, message}), and as the tool wrote it.
    this.report = report;
    this.line = report === null ? null : `${report.tag === null ? '' : `${report.tag}: `}${report.message}`;
    this.status = status;
    this.signal = signal;
    this.outcome = outcome;
    this.hint = hint;
  }
}

// The error of a final outcome, or null when it is no failure (an end by itself, or a stop).
//   context: {tool, binary, backend, restartsOff}
export function toolErrorOf(outcome, context) {
  if (outcome.kind === 'ended' || outcome.kind === 'stopped') return null;
  let code = codeOfKind.get(outcome.kind) ?? 'FAILED';
  if (outcome.kind === 'failed' && outcome.error) code = 'SPAWN_FAILED';
  if (outcome.kind === 'restartable') code = context.restartsOff ? 'RESTART_REQUESTED' : 'RESTARTS_EXHAUSTED';
  const { report, status, signal, error } = outcome;
  let how = status !== null ? `status ${status}` : signal ? `signal ${signal}` : 'no exit';
  if (code === 'SPAWN_FAILED') how = `could not be started: ${error.message}`;
  if (code === 'CORRUPT_STREAM') how = error.message;
  if (code === 'SILENT_CAPTURE') how = 'only silence while something plays';
  if (code === 'RESTARTS_EXHAUSTED') how += ` after ${outcome.restarts} restarts`;
  let line = report ? `${report.tag === null ? '' : `${report.tag}: `}${report.message}` : null;
  // A silent stream ends on the library's word: its last line only named the back-end.
  if (code === 'SILENT_CAPTURE' && report?.tag !== 'tap-silent') line = null;
  const message = `${context.tool} ended ${outcome.kind} (${how})${line === null ? '' : `: ${line}`}`;
  return new ToolError(message, {
    code,
    report,
    status,
    signal,
    outcome,
    hint: hintFor(code, { ...context, report, error }),
    cause: error,
  });
}
