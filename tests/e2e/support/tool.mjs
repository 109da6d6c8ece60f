// Starts the tools the way the host application does: pipes on standard input, output and
// error, and collects what they write.
import { spawn } from 'node:child_process';
import { binary } from '../../../simulator/node/sim_client.mjs';

// Frames are decoded by the host library, the one place that knows their format.
export { decodeFrames } from '../../../host/lib/frame_decoder.mjs';
export { binary };

// Starts `name` with `args`. The result holds the child, its collected output, and `exited`, a
// promise of {code, signal} that resolves once the child has ended and its output has been read
// to the end ('close', not 'exit': at 'exit' Node may not have read the last bytes yet).
// Standard input stays open until closeStdin() (the parent alive).
export function startTool(name, args = [], { env = process.env } = {}) {
  const child = spawn(binary(name), args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const run = {
    child,
    stdout: Buffer.alloc(0),
    stderr: '',
    exited: new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal }))),
    closeStdin() {
      child.stdin.end();
    },
    // Resolves once standard error holds `count` complete lines.
    async lines(count, timeoutMs = 10_000) {
      const deadline = Date.now() + timeoutMs;
      while (run.stderr.split('\n').length - 1 < count) {
        if (Date.now() > deadline)
          throw new Error(`timed out waiting for ${count} lines; have: ${JSON.stringify(run.stderr)}`);
        await new Promise((r) => setTimeout(r, 10));
      }
      return run.stderr.split('\n').slice(0, count);
    },
  };
  child.stdin.on('error', () => {}); // the tool may exit before we close it
  child.stdout.on('data', (chunk) => {
    run.stdout = Buffer.concat([run.stdout, chunk]);
  });
  child.stderr.on('data', (chunk) => {
    run.stderr += chunk;
  });
  return run;
}

// Runs a tool to its end; standard input stays open meanwhile, as a living parent's would.
export async function runTool(name, args = [], options = {}) {
  const run = startTool(name, args, options);
  const { code, signal } = await run.exited;
  run.child.stdin.destroy();
  return { code, signal, stdout: run.stdout, stderr: run.stderr };
}

// Runs a tool whose standard error is a pipe that nobody reads any more, as a host that closed
// it leaves it: a shell waits until the read end is closed, then becomes the tool. Resolves with
// {code, signal}.
export function runWithStandardErrorClosed(name, args = [], { env = process.env } = {}) {
  const child = spawn('/bin/sh', ['-c', 'sleep 0.3; exec "$0" "$@"', binary(name), ...args], {
    env,
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  child.stderr.destroy();
  child.stdin.on('error', () => {});
  return new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
}
