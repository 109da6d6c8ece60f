// The tool and the host library's decoder agree on the largest frame: the tool's own frame
// writer, asked for payloads around the decoder's bound, writes those the decoder takes and
// nothing above them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { Writable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { test } from 'node:test';
import { FrameDecoderStream } from '../../host/lib/frame_decoder.mjs';
import { maxPayloadBytes } from '../../host/lib/frame_format.mjs';
import { binary } from './support/tool.mjs';

test('the tool writes frames up to the largest payload the decoder takes, and none above', async () => {
  const sizes = [maxPayloadBytes - 2, maxPayloadBytes, maxPayloadBytes + 2, 4 * maxPayloadBytes];
  const child = spawn(binary('tovrin-frame-writer'), sizes.map(String), { stdio: ['ignore', 'pipe', 'inherit'] });
  const closed = once(child, 'close');
  const frames = [];
  const decoding = pipeline(
    child.stdout,
    new FrameDecoderStream(),
    new Writable({
      objectMode: true,
      write(frame, _encoding, done) {
        frames.push(frame);
        done();
      },
    })
  );
  // A frame the decoder refuses ends the decoding; the writer is not left blocked on a pipe
  // that nobody reads.
  await decoding.catch((error) => {
    child.kill();
    throw error;
  });
  const [status] = await closed;
  assert.equal(status, 0);
  assert.deepEqual(
    frames.map((f) => [f.timestampMs, f.samples.byteLength]),
    [
      [1, maxPayloadBytes - 2],
      [2, maxPayloadBytes],
    ]
  );
});
