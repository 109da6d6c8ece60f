// A report line of the tools' standard error: "tag: message". The tag ends at the first ": "; a
// line without one is kept whole as the message, with no tag.
export function parseReportLine(line) {
  const colon = line.indexOf(': ');
  if (colon < 0) return { tag: null, message: line };
  return { tag: line.slice(0, colon), message: line.slice(colon + 2) };
}

// Every tag the tools write, by name: the library's one list of them, held equal to the tools'
// own table (common/report_tags.h) by tests/unit/host/shared_words.check.mjs.
export const reportTag = Object.freeze({
  capture: 'capture',
  formatChanged: 'format-changed',
  listenerFailed: 'listener-failed',
  excludeUpdateFailed: 'exclude-update-failed',
  teardownTimeout: 'teardown-timeout',
  badArgument: 'bad-argument',
  probe: 'probe',
  watch: 'watch',
  permissionDenied: 'permission-denied',
  tapUnavailable: 'tap-unavailable',
  startFailed: 'start-failed',
  noDisplay: 'no-display',
  streamStopped: 'stream-stopped',
  unexpectedFormat: 'unexpected-format',
  deviceChanged: 'device-changed',
  audioServerRestarted: 'audio-server-restarted',
  stalled: 'stalled',
  tapSilent: 'tap-silent',
  productNotExcluded: 'product-not-excluded',
});

// Tags of the lines that tell of progress and never end the tool by themselves; the one list of
// them (index.d.mts refers to it), held against the capture tool's real lines by
// tests/e2e/report_tags.test.mjs. The line that explains an end is the last one with another
// tag: a stall's teardown may still write "teardown-timeout" after the "stalled" line that made
// the tool end.
export const progressTags = new Set([
  reportTag.capture,
  reportTag.formatChanged,
  reportTag.listenerFailed,
  reportTag.excludeUpdateFailed,
  reportTag.teardownTimeout,
]);
