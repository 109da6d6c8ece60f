// The frame stream of tovrin-audio-tap: "KRM1", the payload's byte count (u32 LE), the capture
// time of the first sample in milliseconds (f64 LE), then 16 kHz mono 16-bit samples.
export const FRAME_MAGIC = 'KRM1';
export const HEADER_BYTES = 16;
export const SAMPLE_RATE = 16000;

// Decodes the whole frames in `bytes`; `trailing` counts the bytes of a frame not complete yet.
export function decodeFrames(bytes) {
  const frames = [];
  let offset = 0;
  while (offset + HEADER_BYTES <= bytes.length) {
    if (bytes.subarray(offset, offset + 4).toString('latin1') !== FRAME_MAGIC) {
      throw new Error(`bad frame magic at byte ${offset}`);
    }
    const length = bytes.readUInt32LE(offset + 4);
    const timestampMs = bytes.readDoubleLE(offset + 8);
    if (offset + HEADER_BYTES + length > bytes.length) break;
    const start = offset + HEADER_BYTES;
    const payload = bytes.buffer.slice(bytes.byteOffset + start, bytes.byteOffset + start + length);
    frames.push({ timestampMs, samples: new Int16Array(payload) });
    offset = start + length;
  }
  return { frames, trailing: bytes.length - offset };
}
