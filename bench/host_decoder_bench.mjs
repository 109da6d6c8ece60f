// Throughput of the host library's frame decoder, as a ratio to a plain loop that only finds the
// frame boundaries, both measured in the same run over the same chunks. The chunks are what a pipe
// read gives (64 KiB each, a buffer of its own), so frames are cut across chunks as in a capture.
// The decoder does what the boundary loop does plus the magic and length checks, the time stamp,
// an Int16Array of the samples and a frame object; each round makes every frame's samples
// reachable so that no work can be skipped.
//
//   node bench/host_decoder_bench.mjs [--megabytes M] [--rounds R] [--samples N[,N...]]
//
// --samples: samples per frame (default 171, what the simulator's 512-frame IO cycle at 48 kHz
// gives at 16 kHz, and 1600, a 100 ms frame).
import { parseArgs } from 'node:util';
import { FrameDecoder } from '../host/lib/frame_decoder.mjs';
import { encodeFrame, headerBytes } from '../host/lib/frame_format.mjs';

const { values: options } = parseArgs({
  options: {
    megabytes: { type: 'string', default: '64' },
    rounds: { type: 'string', default: '15' },
    samples: { type: 'string', default: '171,1600' },
  },
});
const chunkBytes = 64 * 1024;

function chunkedStream(samplesPerFrame, totalBytes) {
  const samples = Int16Array.from({ length: samplesPerFrame }, (_, i) => (i * 37) & 0x7fff);
  const frame = encodeFrame(0, samples);
  const count = Math.ceil(totalBytes / frame.length);
  const stream = Buffer.allocUnsafe(count * frame.length);
  for (let i = 0; i < count; i += 1) {
    frame.writeDoubleLE(i, 8);
    frame.copy(stream, i * frame.length);
  }
  const chunks = [];
  for (let at = 0; at < stream.length; at += chunkBytes) chunks.push(Buffer.from(stream.subarray(at, at + chunkBytes)));
  return { chunks, bytes: stream.length, frames: count };
}

// The reference: walks the headers to count frames, carrying a header cut across chunks.
function countBoundaries(chunks) {
  const head = Buffer.alloc(headerBytes);
  let headHave = 0;
  let rest = 0;
  let frames = 0;
  for (const chunk of chunks) {
    let at = 0;
    const end = chunk.length;
    while (at < end) {
      if (rest > 0) {
        const take = Math.min(rest, end - at);
        at += take;
        rest -= take;
      } else if (headHave === 0 && at + headerBytes <= end) {
        rest = headerBytes + chunk.readUInt32LE(at + 4);
        frames += 1;
      } else {
        const take = Math.min(headerBytes - headHave, end - at);
        chunk.copy(head, headHave, at, at + take);
        headHave += take;
        at += take;
        if (headHave === headerBytes) {
          rest = head.readUInt32LE(4);
          headHave = 0;
          frames += 1;
        }
      }
    }
  }
  return frames;
}

let sink = 0;
function decode(chunks) {
  const decoder = new FrameDecoder();
  let frames = 0;
  for (const chunk of chunks) {
    const decoded = decoder.push(chunk);
    frames += decoded.length;
    const last = decoded[decoded.length - 1];
    if (last) sink += last.samples.length + last.timestampMs;
  }
  decoder.end();
  return frames;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

const rounds = Number(options.rounds);
console.log(
  `node ${process.version}, ${options.megabytes} MB per round, ${rounds} rounds, 64 KiB chunks; median of rounds`
);
for (const samplesPerFrame of options.samples.split(',').map(Number)) {
  const { chunks, bytes, frames } = chunkedStream(samplesPerFrame, Number(options.megabytes) * 1e6);
  const runs = { boundaries: [], decoder: [] };
  const cases = [
    ['boundaries', countBoundaries],
    ['decoder', decode],
  ];
  for (let round = 0; round < rounds + 2; round += 1) {
    // Alternate the order so that neither case always runs on a warmer machine.
    for (const [name, run] of round % 2 ? cases : [...cases].reverse()) {
      const start = process.hrtime.bigint();
      const counted = run(chunks);
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      if (counted !== frames) throw new Error(`${name} found ${counted} frames of ${frames}`);
      if (round >= 2) runs[name].push(bytes / seconds / 1e6); // two rounds of warm-up
    }
  }
  const reference = median(runs.boundaries);
  const decoder = median(runs.decoder);
  const frameBytes = headerBytes + 2 * samplesPerFrame;
  console.log(
    `${frameBytes}-byte frames: boundary loop ${reference.toFixed(0)} MB/s, decoder ${decoder.toFixed(0)} MB/s` +
      ` (${((decoder * 1e6) / frameBytes / 1e6).toFixed(2)} M frames/s): ${(decoder / reference).toFixed(3)} of the reference`
  );
}
if (sink === 0) console.log('');
