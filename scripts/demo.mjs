// The main job on the simulator, as a person would want to see it: a simulated Mac plays the
// product's own sounds and other applications' sounds at once; tovrin-audio-tap records it as
// the host does, through a process tap and then, on an older macOS, through a screen-capture
// stream; each capture is written as a WAV file and a spectrogram, and a table shows what was
// captured and what was left out. Then the Mac's output device changes, and the tool asks to be
// started again. Run through scripts/demo.sh, which installs and builds first.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { decodeFrames, sampleRateHz as SAMPLE_RATE } from '../host/index.mjs';
import { binary, Simulator } from '../simulator/node/sim_client.mjs';
import { toneLevelDb } from '../tests/e2e/support/capture_support.mjs';

const [speechWav, outDir] = process.argv.slice(2);
const product = 'com.tovrin.desktop';
// This script is the tool's parent, so it plays the product's application.
const sources = [
  { pid: 7001, bundleId: product, what: '440 Hz tone', sound: { tone: 440, level: 0.2 }, hz: 440 },
  { pid: 7002, bundleId: `${product}.helper`, what: '660 Hz tone', sound: { tone: 660, level: 0.2 }, hz: 660 },
  { pid: 7003, bundleId: 'com.example.browser', what: 'speech', sound: { wav: speechWav, level: 0.5 } },
  { pid: 7004, bundleId: 'com.example.music', what: '5000 Hz tone', sound: { tone: 5000, level: 0.1 }, hz: 5000 },
];
const world = {
  osVersion: '15.1.0',
  applications: [
    { pid: process.pid, bundleId: product, name: 'Tovrin' },
    ...sources.map((s) => ({ pid: s.pid, bundleId: s.bundleId, name: s.bundleId.split('.').at(-1) })),
  ],
  processes: sources.map((s) => ({ pid: s.pid, bundleId: s.bundleId, runningOutput: true, sound: s.sound })),
};

function startTool(sim) {
  const child = spawn(binary('tovrin-audio-tap'), [], { env: sim.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const run = { child, stdout: [], stderr: '' };
  child.stdout.on('data', (chunk) => run.stdout.push(chunk));
  child.stderr.on('data', (chunk) => {
    run.stderr += chunk;
    process.stdout.write(`  stderr: ${chunk}`);
  });
  run.exited = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
  return run;
}

// Levels in dB relative to a full-scale sine (0 dB: a sine from -32768 to 32767). A tone's level
// is the median over blocks of a quarter second (toneLevelDb), so that a click from a lost cycle,
// which has energy at every frequency for a moment, cannot make a tone look partly captured.
const sinePower = 0.5;
const dB = (level) => (Number.isFinite(level) && level > -200 ? level.toFixed(1) : '-inf');
const powerDb = (power) => (power > 1e-14 ? 10 * Math.log10(power / sinePower) : -Infinity);

function wavFile(samples) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + samples.byteLength, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(SAMPLE_RATE, 24);
  header.writeUInt32LE(SAMPLE_RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(samples.byteLength, 40);
  return Buffer.concat([header, Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength)]);
}

// Records for five seconds with the back-end the simulated Mac's version leads to, writes the
// capture as <name>.wav and <name>.png, and shows what of each source it holds.
async function recordAndShow(sim, name) {
  console.log('\n$ tovrin-audio-tap            (for 5 s, then standard input closes)');
  const run = startTool(sim);
  await new Promise((r) => setTimeout(r, 5000));
  run.child.stdin.end();
  const { code } = await run.exited;
  const { frames } = decodeFrames(Buffer.concat(run.stdout));
  const samples = Int16Array.from(frames.flatMap((f) => Array.from(f.samples)));
  console.log(
    `  ${frames.length} frames, ${samples.length} samples (${(samples.length / SAMPLE_RATE).toFixed(2)} s at 16 kHz); exit status ${code}`
  );

  mkdirSync(outDir, { recursive: true });
  const wavPath = path.join(outDir, `${name}.wav`);
  writeFileSync(wavPath, wavFile(samples));
  const pngPath = path.join(outDir, `${name}.png`);
  execFileSync('sox', [wavPath, '-n', 'spectrogram', '-t', `tovrin-audio-tap ${name} (16 kHz mono)`, '-o', pngPath]);
  console.log(`  wrote ${wavPath} and ${pngPath}`);

  // Tones are measured at their frequency; the speech is what remains of the capture's power
  // once the tones' is taken out.
  const steady = samples.subarray(SAMPLE_RATE / 2);
  const total = steady.reduce((sum, v) => sum + (v / 32768) ** 2, 0) / steady.length;
  const tones = sources.filter((s) => s.hz).map((s) => ({ ...s, levelDb: toneLevelDb(steady, s.hz) }));
  const tonesPower = tones.reduce((sum, t) => sum + sinePower * 10 ** (t.levelDb / 10), 0);
  const speechDb = powerDb(Math.max(total - tonesPower, 0));
  // A tone counts as captured when it arrives within 6 dB of the level it plays at, and as left
  // out when it is at least 40 dB below it (what remains there is the speech's own energy).
  console.log('\n  levels in dB relative to a full-scale sine');
  console.log('  source                       sound          played    in capture   result');
  for (const s of sources) {
    const level = s.hz ? tones.find((t) => t.pid === s.pid).levelDb : speechDb;
    const played = s.hz ? 20 * Math.log10(s.sound.level) : null;
    let result;
    if (played === null) {
      result = level > powerDb(1e-5) ? 'captured' : 'left out';
    } else {
      const below = played - level;
      result = below < 6 ? 'captured' : below >= 40 ? 'left out' : 'partly captured';
    }
    const playedText = played === null ? 'speech' : `${dB(played)} dB`;
    console.log(
      `  ${s.bundleId.padEnd(28)} ${s.what.padEnd(14)} ${playedText.padStart(9)} ${`${dB(level)} dB`.padStart(12)}   ${result}`
    );
  }
  return [wavPath, pngPath];
}

const sim = await Simulator.start({ world });
try {
  console.log('== a simulated Mac plays four sounds; the product (this script) owns two of them');
  for (const s of sources) console.log(`  ${s.bundleId.padEnd(28)} ${s.what}`);
  const files = await recordAndShow(sim, 'capture');

  console.log('\n== the same Mac on macOS 13.6, which has no process taps: a screen-capture audio stream');
  await sim.merge({ osVersion: '13.6.0' });
  files.push(...(await recordAndShow(sim, 'capture-sck')));
  await sim.merge({ osVersion: world.osVersion });

  console.log('\n== the restart contract: the default output device changes during a capture');
  const second = startTool(sim);
  await new Promise((r) => setTimeout(r, 1500));
  await sim.do('set-default-output', { name: 'USB headphones' });
  const outcome = await second.exited;
  console.log(`  exit status ${outcome.code}: the host starts the tool again`);

  console.log("\n== open these to hear and see what was captured (the product's 440 and 660 Hz tones must be absent):");
  for (const file of files) console.log(`  ${path.resolve(file)}`);
} finally {
  await sim.stop();
}
