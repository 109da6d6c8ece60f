// tovrin-audio-tap started as the host starts it, against a simulator of its own.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Simulator } from '../../simulator/node/sim_client.mjs';
import { runTool, runWithStandardErrorClosed } from './support/tool.mjs';

// No daemon listens here: a bad argument must be refused before any platform call.
const noDaemonEnv = { ...process.env, TOVRIN_SIM_SOCKET: '/nonexistent/tovrin/sim.sock' };

// The parser's own table is its unit test; these rows show that main refuses what it finds
// before anything else happens (a --probe before the bad argument is not acted on), and that the
// argument reaches the report line byte for byte.
describe('command line', () => {
  const badArguments = [
    [['--probe', '--loud'], '--loud'],
    [['caf\u00e9'], 'caf\u00e9'],
  ];
  for (const [args, bad] of badArguments) {
    test(`refuses ${JSON.stringify(args)}`, async () => {
      const run = await runTool('tovrin-audio-tap', args, { env: noDaemonEnv });
      assert.equal(run.code, 1);
      assert.equal(run.stdout.length, 0);
      assert.equal(run.stderr, `bad-argument: ${bad}\n`);
    });
  }

  test('a bad argument with standard error closed ends with 0, as every failed write does', async () => {
    assert.deepEqual(await runWithStandardErrorClosed('tovrin-audio-tap', ['--loud'], { env: noDaemonEnv }), {
      code: 0,
      signal: null,
    });
  });
});

describe('against the simulated system', () => {
  let sim;
  before(async () => {
    sim = await Simulator.start({ world: { osVersion: '13.6.0' } });
  });
  after(async () => {
    await sim.stop();
  });

  const rows = [
    { os: '13.6.0', args: ['--probe'], code: 2, line: 'probe: unsupported\n' },
    { os: '13.6.0', args: ['--mode=tap', '--probe'], code: 2, line: 'probe: unsupported\n' },
    { os: '14.3.1', args: ['--probe'], code: 2, line: 'probe: unsupported\n' },
    { os: '14.3.1', args: ['--mode=tap'], code: 1, line: 'tap-unavailable: process taps need macOS 14.4\n' },
    {
      os: '13.0.0',
      args: ['--mode=sck', '--mode=tap'],
      code: 1,
      line: 'tap-unavailable: process taps need macOS 14.4\n',
    },
  ];
  for (const row of rows) {
    test(`${row.args.join(' ')} on ${row.os}`, async () => {
      await sim.merge({ osVersion: row.os });
      const run = await runTool('tovrin-audio-tap', row.args, { env: sim.env });
      assert.equal(run.stderr, row.line);
      assert.equal(run.code, row.code);
      assert.equal(run.stdout.length, 0);
    });
  }
});

test('a missing daemon ends the tool with one line naming the socket', async () => {
  const run = await runTool('tovrin-audio-tap', ['--probe'], { env: noDaemonEnv });
  assert.equal(run.code, 1);
  assert.equal(run.stdout.length, 0);
  const lines = run.stderr.split('\n');
  assert.equal(lines.length, 2, run.stderr);
  assert.match(lines[0], /no simulated macOS answers at \/nonexistent\/tovrin\/sim\.sock/);
});
