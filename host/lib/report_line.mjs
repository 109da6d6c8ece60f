// A report line of the tools' standard error: "tag: message". The tag ends at the first ": "; a
// line without one is kept whole as the message, with no tag.
export function parseReportLine(line) {
  const colon = line.indexOf(': ');
  if (colon < 0) return { tag: null, message: line };
  return { tag: line.slice(0, colon), message: line.slice(colon + 2) };
}

// Tags of the lines that tell of progress and never end the tool by themselves; the one list of
// them (index.d.mts refers to it), held against the capture tool's real lines by
// tests/e2e/report_tags.test.mjs. The line that explains an end is the last one with another
// tag: a stall's teardown may still write "teardown-timeout" after the "stalled" line that made
// the tool end.
export const progressTags = new Set([
  'capture',
  'format-changed',
  'listener-failed',
  'exclude-update-failed',
  'teardown-timeout',
]);
