// Asks tovrin-audio-tap --probe whether process-tap capture can work here. The answer comes from
// the exit status; the message is the tool's report line (or why it could not answer).
import { exitStatus } from './exit_status.mjs';
import { notFoundHint, toolBinary } from './tool_binary.mjs';
import { minimumMacOs } from './tool_error.mjs';
import { ToolProcess, defaultStopTimeouts } from './tool_process.mjs';

const answerOfStatus = new Map([
  [exitStatus.normal, 'ok'],
  [exitStatus.unsupported, 'unsupported'],
  [exitStatus.permissionDenied, 'permission-denied'],
]);

// Resolves with {answer, message}: 'ok', 'unsupported', 'permission-denied', or 'unavailable'
// for everything else (the tap cannot be built, the tool failed or could not be started). The
// probe may wait up to 90 s for the user to answer the system's permission prompt; aborting the
// signal stops it and rejects with the signal's reason.
export async function probeSystemAudio({ binary = toolBinary('tovrin-audio-tap'), env, signal, stopTimeouts } = {}) {
  signal?.throwIfAborted();
  const run = new ToolProcess(binary, ['--probe'], { env, onStdout() {}, onStdoutEnd() {}, onReport() {} });
  const onAbort = () => run.stop({ ...defaultStopTimeouts, ...stopTimeouts });
  signal?.addEventListener('abort', onAbort, { once: true });
  let exit;
  try {
    exit = await run.closed;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
  signal?.throwIfAborted();
  const answer = exit.error || exit.signal ? undefined : answerOfStatus.get(exit.status);
  // The tool's line for this answer is the bare word; what it means is said here.
  if (answer === 'unsupported') {
    return { answer, message: `process taps need macOS ${minimumMacOs['tovrin-audio-tap']} or later` };
  }
  if (answer) return { answer, message: run.lastReport?.message ?? '' };
  let message = run.lastReport?.message;
  if (exit.error?.code === 'ENOENT' && binary === toolBinary('tovrin-audio-tap')) {
    message = notFoundHint('bin', 'tovrin-audio-tap');
  } else if (exit.error) message = `could not start ${binary}: ${exit.error.message}`;
  else if (exit.signal) message = `the probe was killed by ${exit.signal}`;
  return { answer: 'unavailable', message: message ?? `the probe ended with status ${exit.status}` };
}
