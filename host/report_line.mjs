// A report line of the tools' standard error: "tag: message". The tag ends at the first ": "; a
// line without one is kept whole as the message, with no tag.
export function parseReportLine(line) {
  const colon = line.indexOf(': ');
  if (colon < 0) return { tag: null, message: line };
  return { tag: line.slice(0, colon), message: line.slice(colon + 2) };
}
