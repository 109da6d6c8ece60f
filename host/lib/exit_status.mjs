// The tools' exit statuses and what each means to the host, in one place.
export const exitStatus = Object.freeze({
  normal: 0,
  failure: 1,
  unsupported: 2,
  restartable: 75,
  permissionDenied: 77,
});

const kindOfStatus = new Map([
  [exitStatus.normal, 'ended'],
  [exitStatus.failure, 'failed'],
  [exitStatus.unsupported, 'unsupported'],
  [exitStatus.restartable, 'restartable'],
  [exitStatus.permissionDenied, 'permission-denied'],
]);

// How one run of a tool ended, from its exit and the last report line it wrote. A status outside
// the table is a failure too: the host cannot act on it in any other way.
//   exit: {status, signal, error} with error set when the tool could not be started at all.
export function outcomeOf(exit, report) {
  const outcome = { kind: 'failed', status: exit.status ?? null, signal: exit.signal ?? null, report: report ?? null };
  if (exit.error) outcome.error = exit.error;
  else if (exit.signal) outcome.kind = 'killed';
  else outcome.kind = kindOfStatus.get(exit.status) ?? 'failed';
  return outcome;
}
