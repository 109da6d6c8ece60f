// When to start a tool again after it asked for a restart (status 75): after a delay that doubles
// with each restart in the window, up to a cap, and not at all once the window holds
// `maxRestarts` restarts. A set-up that keeps breaking therefore ends as 'restartable' instead of
// restarting forever, and a capture that broke once an hour restarts quickly every time.
export const defaultRestartPolicy = Object.freeze({
  maxRestarts: 5,
  windowMs: 60_000,
  initialDelayMs: 250,
  maxDelayMs: 5_000,
});

export class RestartBudget {
  #policy;
  #now;
  #times = [];

  constructor(policy = {}, now = () => performance.now()) {
    this.#policy = { ...defaultRestartPolicy, ...policy };
    this.#now = now;
  }

  // Takes one restart from the budget: the delay before it in milliseconds, or null when the
  // budget is spent (nothing is taken then).
  next() {
    const { maxRestarts, windowMs, initialDelayMs, maxDelayMs } = this.#policy;
    const now = this.#now();
    this.#times = this.#times.filter((time) => now - time < windowMs);
    if (this.#times.length >= maxRestarts) return null;
    const delayMs = Math.min(maxDelayMs, initialDelayMs * 2 ** this.#times.length);
    this.#times.push(now);
    return delayMs;
  }
}
