// How a capture or a watch that failed is thrown: one Error subclass whose `code` a program can
// switch on, with the tool's report line exactly as written, the exit status, the outcome, and a
// hint a person can act on. An intended stop is never one of these.
import { existsSync } from 'node:fs';
import { reportTag } from './report_line.mjs';
import { locate, notFoundHint } from './tool_binary.mjs';

const codeOfKind = new Map([
  ['failed', 'FAILED'],
  ['unsupported', 'UNSUPPORTED'],
  ['permission-denied', 'PERMISSION_DENIED'],
  ['killed', 'KILLED'],
  ['corrupt-stream', 'CORRUPT_STREAM'],
  ['silent', 'SILENT_CAPTURE'],
]);

// Hints that know more than this library about one kind of failure, asked before its own: the
// test kit adds one that knows the simulated Mac it starts. Each takes (code, context) and
// answers a hint, or nothing to leave the failure to the next one.
const hintSources = [];

export function addHintSource(source) {
  hintSources.push(source);
}

const settings = 'System Settings > Privacy & Security > Screen & System Audio Recording';

// The oldest macOS each tool works on (the capture's process tap needs 14.4; its stream works
// from 13.0, the oldest the tools run on).
export const minimumMacOs = Object.freeze({
  'tovrin-mic-watch': '14.0',
  'tovrin-audio-tap': '14.4',
  default: '13.0',
});

// A tool that could not be started. The path the library looked up by itself gets the list of
// every place looked; a path the caller passed is the only place, so it is named alone.
function spawnHint(tool, binary, error) {
  if (error?.code === 'EACCES') return `${binary} is not executable: check its permissions (chmod +x).`;
  // A file that is there and still "not found" lacks the program loader it names: it was built
  // for another system.
  if (error?.code === 'ENOENT' && binary && existsSync(binary)) {
    return `${binary} is there but could not be run (ENOENT): it was built for another system. Use binaries built for this machine.`;
  }
  const search = locate('bin', tool);
  if (!search.found && binary === search.path) return notFoundHint('bin', tool);
  const places = search.places.map((place) => place.path).join(', ');
  return `No tool at ${binary}, the path passed as the binary option: pass the path of a built ${tool}, or leave the option out to use the first of ${places} that exists.`;
}

function hintFor(code, { tool, binary, report, error, backend }) {
  const message = report?.message ?? '';
  switch (code) {
    case 'PERMISSION_DENIED':
      if (backend === 'sck' || /SCStream/.test(message)) {
        return `Allow this application to record the screen in ${settings}, then start the capture again.`;
      }
      return `Allow this application to record system audio in ${settings} (or its "System Audio Recording Only" list), then start the capture again.`;
    case 'UNSUPPORTED':
      return `This macOS is too old for ${tool}, which needs macOS ${minimumMacOs[tool] ?? minimumMacOs.default} or later: update macOS to use it.`;
    case 'SPAWN_FAILED':
      return spawnHint(tool, binary, error);
    case 'FAILED':
      return `${tool} could not go on; its report line says why.`;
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

function hintOf(code, context) {
  for (const source of hintSources) {
    const hint = source(code, context);
    if (hint) return hint;
  }
  return hintFor(code, context);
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
  // The last line is the reason only when the tool said one. A kill or a corrupt stream comes
  // from outside its words, and a line that names the back-end is progress, not a reason; a
  // silent stream ends on the library's word.
  if (code === 'KILLED' || code === 'CORRUPT_STREAM' || report?.tag === reportTag.capture) line = null;
  if (code === 'SILENT_CAPTURE' && report?.tag !== reportTag.tapSilent) line = null;
  const message = `${context.tool} ended ${outcome.kind} (${how})${line === null ? '' : `: ${line}`}`;
  return new ToolError(message, {
    code,
    report,
    status,
    signal,
    outcome,
    hint: hintOf(code, { ...context, report, error }),
    cause: error,
  });
}
