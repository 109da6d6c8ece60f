// When to start a tool again after it asked for a restart (status 75). A run that delivered
// audio for a while (a device change under a working capture) starts again at once and takes
// nothing from the budget: the audio lost is the restart itself. A run that failed quickly (no
// audio, or less than healthyRunMs of it) is started again after a delay that doubles with each
// quick failure in the window, up to a cap, and not at all once the window holds `maxRestarts`
// of them. A set-up that keeps breaking at once therefore ends as 'restartable' instead of
// restarting forever, and a capture that works between device changes never ends.
export const defaultRestartPolicy = Object.freeze({
  maxRestarts: 5,
  windowMs: 60_000,
  initialDelayMs: 250,
  maxDelayMs: 5_000,
  // Audio a run must have delivered to count as healthy. Device changes a couple of seconds
  // apart must still find each run healthy; a tool that fails at once delivers none.
  healthyRunMs: 1_000,
});

export class RestartBudget {
  #policy;
  #now;
  #times = [];

  constructor(policy = {}, now = () => performance.now()) {
    this.#policy = { ...defaultRestartPolicy, ...policy };
    this.#now = now;
  }

  // The delay in milliseconds before the restart of a run that delivered `audioMs` of audio, or
  // null when the budget is spent (nothing is taken then). A healthy run gets 0 and takes
  // nothing.
  next({ audioMs = 0 } = {}) {
    const { maxRestarts, windowMs, initialDelayMs, maxDelayMs, healthyRunMs } = this.#policy;
    if (audioMs >= healthyRunMs) return 0;
    const now = this.#now();
    this.#times = this.#times.filter((time) => now - time < windowMs);
    if (this.#times.length >= maxRestarts) return null;
    const delayMs = Math.min(maxDelayMs, initialDelayMs * 2 ** this.#times.length);
    this.#times.push(now);
    return delayMs;
  }
}
