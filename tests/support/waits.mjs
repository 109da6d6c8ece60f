// Waits that the node tests share, unit and end to end.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Calls `check` every 20 ms until it gives something truthy, and resolves with that; rejects
// naming `what` once timeoutMs have passed.
export async function waitFor(check, what = 'a condition', timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// Whether a process of that id exists (one that exists but is not ours counts too).
export function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code !== 'ESRCH';
  }
}
