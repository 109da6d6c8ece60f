// The frame format of tovrin-audio-tap's standard output, in one place for every reader in
// JavaScript: a 16-byte header ("KRM1", payload length as u32 LE, capture time in milliseconds as
// f64 LE) followed by the payload, 16 kHz mono signed 16-bit little-endian samples.
export const frameMagic = Buffer.from('KRM1', 'latin1');
// The magic read as one little-endian u32, so that the decoder compares it in one read.
export const frameMagicU32 = frameMagic.readUInt32LE(0);
export const headerBytes = 16;
export const sampleRateHz = 16000;
export const bytesPerSample = 2;

// The largest payload of one frame, 1 MiB. Real frames carry one audio delivery (a few hundred
// bytes), and the tool never writes a frame above this bound: it skips such a delivery
// (audio-tap/contract/frame_stream.h holds the same number, and tests/unit/host/shared_words.check.mjs holds them equal). A larger announced length means a
// corrupt stream, and refusing it keeps a bad header from turning into a huge allocation.
export const maxPayloadBytes = 1024 * 1024;

// Builds one frame; the test doubles and benchmarks write frames with it.
export function encodeFrame(timestampMs, samples) {
  const payload = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const frame = Buffer.allocUnsafe(headerBytes + payload.length);
  frameMagic.copy(frame, 0);
  frame.writeUInt32LE(payload.length, 4);
  frame.writeDoubleLE(timestampMs, 8);
  payload.copy(frame, headerBytes);
  return frame;
}
