// The host library's frame decoder over the ways a pipe can cut the stream, and over corrupt or
// cut-short streams.
import assert from 'node:assert/strict';
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { describe, test } from 'node:test';
import { FrameDecoder, FrameDecoderStream, FrameStreamError } from '../../../host/lib/frame_decoder.mjs';
import { encodeFrame, headerBytes, maxPayloadBytes } from '../../../host/lib/frame_format.mjs';

// Two frames whose second header starts at byte 22; an odd split point leaves a payload at an odd
// address in the chunk that holds it.
const first = { timestampMs: 2.5, samples: [1, -2, 32767] };
const second = { timestampMs: 1e12 + 0.25, samples: [-32768, 0, 7, 300] };
const stream = Buffer.concat([first, second].map((f) => encodeFrame(f.timestampMs, Int16Array.from(f.samples))));
const emptyFrame = encodeFrame(3, new Int16Array(0));

// Each chunk gets a buffer of its own, as a pipe's reads do.
function decodeChunks(chunks) {
  const decoder = new FrameDecoder();
  const frames = [];
  for (const chunk of chunks) frames.push(...decoder.push(Buffer.from(chunk)));
  decoder.end();
  return frames.map((f) => ({ timestampMs: f.timestampMs, samples: Array.from(f.samples) }));
}

function bytesOneByOne(bytes) {
  return Array.from(bytes, (byte) => Buffer.of(byte));
}

describe('chunkings', () => {
  const cases = [
    ['one chunk', [stream]],
    ['one byte at a time', bytesOneByOne(stream)],
    ...Array.from({ length: stream.length - 1 }, (_, i) => [
      `split at byte ${i + 1}`,
      [stream.subarray(0, i + 1), stream.subarray(i + 1)],
    ]),
    ['an empty chunk between', [stream.subarray(0, 5), Buffer.alloc(0), stream.subarray(5)]],
  ];
  for (const [name, chunks] of cases) {
    test(name, () => assert.deepEqual(decodeChunks(chunks), [first, second]));
  }

  test('frames with no samples, whole and cut in the header', () => {
    const bytes = Buffer.concat([emptyFrame, emptyFrame, stream]);
    const expected = [{ timestampMs: 3, samples: [] }, { timestampMs: 3, samples: [] }, first, second];
    assert.deepEqual(decodeChunks([bytes]), expected);
    assert.deepEqual(decodeChunks([bytes.subarray(0, 20), bytes.subarray(20)]), expected);
  });

  test('a payload of the largest allowed length, arriving in pipe-sized chunks', () => {
    const samples = Int16Array.from({ length: maxPayloadBytes / 2 }, (_, i) => i);
    const bytes = encodeFrame(9, samples);
    const chunks = [];
    for (let at = 0; at < bytes.length; at += 65536) chunks.push(bytes.subarray(at, at + 65536));
    const decoder = new FrameDecoder();
    const frames = chunks.flatMap((chunk) => decoder.push(Buffer.from(chunk)));
    assert.equal(frames.length, 1);
    assert.deepEqual(frames[0].samples, samples);
  });

  test('samples of an aligned payload are a view of the chunk, not a copy', () => {
    const chunk = Buffer.from(stream);
    const frames = new FrameDecoder().push(chunk);
    assert.equal(frames[1].samples.buffer, chunk.buffer);
  });
});

describe('corrupt streams', () => {
  const header = (magic, length) => {
    const h = Buffer.alloc(headerBytes);
    h.write(magic, 0, 'latin1');
    h.writeUInt32LE(length, 4);
    return h;
  };
  const rows = [
    {
      name: 'bad magic first',
      bytes: Buffer.concat([header('KRM2', 2), Buffer.alloc(2)]),
      offset: 0,
      message: /bad frame magic at byte 0: 4b 52 4d 32/,
      seen: 4,
    },
    {
      name: 'bad magic after a good frame',
      bytes: Buffer.concat([stream.subarray(0, 22), header('\0\0\0\0', 0)]),
      offset: 22,
      good: 1,
      message: /bad frame magic at byte 22/,
      seen: 4,
    },
    {
      name: 'a length above the bound',
      bytes: header('KRM1', maxPayloadBytes + 2),
      offset: 0,
      message: /announces 1048578 payload bytes, more than the 1048576 allowed/,
      seen: 8,
    },
    {
      name: 'the largest length field',
      bytes: Buffer.concat([stream, header('KRM1', 0xffffffff)]),
      offset: 46,
      good: 2,
      message: /at byte 46 announces 4294967295/,
      seen: 8,
    },
    {
      name: 'an odd length',
      bytes: Buffer.concat([header('KRM1', 7), Buffer.alloc(7)]),
      offset: 0,
      message: /at byte 0 announces an odd payload length \(7\)/,
      seen: 8,
    },
  ];
  for (const row of rows) {
    for (const [chunking, chunks] of [
      ['one chunk', [row.bytes]],
      ['byte by byte', bytesOneByOne(row.bytes)],
    ]) {
      // Refused as soon as the bad field has arrived (`seen` bytes of the header), before the
      // rest of the frame is waited for.
      test(`${row.name}, ${chunking}`, () => {
        const decoder = new FrameDecoder();
        const frames = [];
        let consumed = 0;
        let failure;
        for (const chunk of chunks) {
          try {
            frames.push(...decoder.push(chunk));
            consumed += chunk.length;
          } catch (error) {
            failure = error;
            frames.push(...error.decoded);
            consumed += chunk.length;
            break;
          }
        }
        assert.ok(failure instanceof FrameStreamError, `no error; decoded ${frames.length} frames`);
        assert.match(failure.message, row.message);
        assert.equal(failure.offset, row.offset);
        assert.equal(frames.length, row.good ?? 0);
        if (chunking === 'byte by byte') assert.equal(consumed, row.offset + row.seen);
        assert.throws(() => decoder.push(stream), FrameStreamError, 'a failed decoder takes no more input');
      });
    }
  }
});

describe('a stream that ends inside a frame', () => {
  const rows = [
    {
      name: 'inside the first header',
      bytes: stream.subarray(0, 5),
      message: 'stream ended inside the frame at byte 0: 5 of at least 16 bytes',
    },
    {
      name: 'inside the second header',
      bytes: stream.subarray(0, 30),
      message: 'stream ended inside the frame at byte 22: 8 of at least 16 bytes',
    },
    {
      name: 'inside the second payload',
      bytes: stream.subarray(0, stream.length - 1),
      message: 'stream ended inside the frame at byte 22: 23 of 24 bytes',
    },
  ];
  for (const row of rows) {
    for (const [chunking, chunks] of [
      ['one chunk', [row.bytes]],
      ['byte by byte', bytesOneByOne(row.bytes)],
    ]) {
      test(`${row.name}, ${chunking}`, () => {
        const decoder = new FrameDecoder();
        for (const chunk of chunks) decoder.push(chunk);
        assert.equal(decoder.bufferedBytes, row.bytes.length - (row.bytes.length >= 22 ? 22 : 0));
        assert.throws(() => decoder.end(), { name: 'FrameStreamError', message: row.message });
      });
    }
  }
});

describe('as a stream', () => {
  async function collect(chunks) {
    const frames = [];
    const error = await pipeline(Readable.from(chunks), new FrameDecoderStream(), async (source) => {
      for await (const frame of source) frames.push(frame.timestampMs);
    }).then(
      () => null,
      (e) => e
    );
    return { frames, error: error?.message ?? null };
  }

  // An error destroys a Node stream, so frames not yet read when it comes may be dropped.
  test('frames of any chunking come out; a cut stream is an error', async () => {
    assert.deepEqual(await collect(bytesOneByOne(stream)), { frames: [2.5, 1e12 + 0.25], error: null });
    assert.equal(
      (await collect([stream.subarray(0, 40)])).error,
      'stream ended inside the frame at byte 22: 18 of 24 bytes'
    );
  });
});
