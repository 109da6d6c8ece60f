// Cuts tovrin-audio-tap's standard output into frames, whatever the chunking of the pipe.
//
// Samples are Int16Array views into the chunk they arrived in (no copy) when the payload starts at
// an even address; a frame cut across chunks, or one at an odd address, gets its own copy. A view
// keeps its chunk alive, so a source must not reuse the buffers it hands over (child-process pipes
// and file streams do not). Samples are read in host byte order; the hosts we run on (x86-64,
// arm64) are little-endian like the stream.
import { Transform } from 'node:stream';
import { frameMagicU32, headerBytes, maxPayloadBytes } from './frame_format.mjs';

export class FrameStreamError extends Error {
  constructor(message, offset) {
    super(message);
    this.name = 'FrameStreamError';
    this.code = 'CORRUPT_STREAM';
    this.decoded = [];
    // Byte offset in the stream of the frame that is wrong or cut short.
    this.offset = offset;
  }
}

class Frame {
  constructor(timestampMs, samples) {
    this.timestampMs = timestampMs;
    this.samples = samples;
  }
}

// Checks the header at `at`, or as much of it as `available` bytes hold (a corrupt start is
// refused at once, not when the rest arrives); returns the payload length once it is there.
function checkHeader(bytes, at, streamOffset, available = headerBytes) {
  if (available < 4) return undefined;
  if (bytes.readUInt32LE(at) !== frameMagicU32) {
    const seen = bytes
      .subarray(at, at + 4)
      .toString('hex')
      .replace(/(..)(?!$)/g, '$1 ');
    throw new FrameStreamError(`bad frame magic at byte ${streamOffset}: ${seen}`, streamOffset);
  }
  if (available < 8) return undefined;
  const length = bytes.readUInt32LE(at + 4);
  if (length > maxPayloadBytes) {
    throw new FrameStreamError(
      `frame at byte ${streamOffset} announces ${length} payload bytes, more than the ${maxPayloadBytes} allowed`,
      streamOffset
    );
  }
  if (length & 1) {
    throw new FrameStreamError(
      `frame at byte ${streamOffset} announces an odd payload length (${length}); samples are 2 bytes`,
      streamOffset
    );
  }
  return length;
}

function samplesAt(bytes, start, length) {
  const address = bytes.byteOffset + start;
  if ((address & 1) === 0) return new Int16Array(bytes.buffer, address, length >>> 1);
  const samples = new Int16Array(length >>> 1);
  new Uint8Array(samples.buffer).set(bytes.subarray(start, start + length));
  return samples;
}

export class FrameDecoder {
  // Stream offset of the first byte not yet decoded (the start of #partial when there is one).
  #offset = 0;
  // The start of a frame that the last chunk cut off: a header buffer until the header is
  // complete, then a buffer of the whole frame's size. Never reused once a frame is handed out.
  #partial = null;
  #partialBytes = 0;
  #partialNeed = 0;
  #failure = null;

  // Bytes held of a frame not yet complete.
  get bufferedBytes() {
    return this.#partialBytes;
  }
  // Bytes decoded into frames so far.
  get offset() {
    return this.#offset;
  }

  // Decodes what `chunk` completes; the frames come in stream order. On a corrupt header it
  // throws a FrameStreamError whose `decoded` are the good frames of this chunk before it; the
  // decoder then refuses any more input.
  push(chunk) {
    if (this.#failure !== null) throw this.#failure;
    const frames = [];
    try {
      this.#decode(chunk, frames);
    } catch (error) {
      error.decoded = frames;
      this.#failure = error;
      throw error;
    }
    return frames;
  }

  #decode(chunk, frames) {
    let at = 0;
    if (this.#partial !== null) {
      at = this.#completePartial(chunk, frames);
      if (this.#partial !== null) return;
    }
    const end = chunk.length;
    if (at + headerBytes > end) {
      if (at < end) this.#keep(chunk, at);
      return;
    }
    // The hot loop reads the headers through one DataView and cuts the samples from one
    // Int16Array of the rest of the chunk: per frame that is two objects. Headers and payloads
    // have even lengths, so every payload here is aligned when the first one is.
    const view = new DataView(chunk.buffer, chunk.byteOffset, end);
    const start = at;
    const aligned = ((chunk.byteOffset + start) & 1) === 0;
    const all = aligned ? new Int16Array(chunk.buffer, chunk.byteOffset + start, (end - start) >>> 1) : null;
    while (at + headerBytes <= end) {
      if (view.getUint32(at, true) !== frameMagicU32) checkHeader(chunk, at, this.#offset + at - start);
      const length = view.getUint32(at + 4, true);
      if (length > maxPayloadBytes || length & 1) checkHeader(chunk, at, this.#offset + at - start);
      const frameEnd = at + headerBytes + length;
      if (frameEnd > end) break;
      const first = (at + headerBytes - start) >>> 1;
      const samples = aligned
        ? all.subarray(first, first + (length >>> 1))
        : samplesAt(chunk, at + headerBytes, length);
      frames.push(new Frame(view.getFloat64(at + 8, true), samples));
      at = frameEnd;
    }
    this.#offset += at - start;
    if (at < end) this.#keep(chunk, at);
  }

  // Says that the stream has ended: throws FrameStreamError when it ended inside a frame.
  end() {
    if (this.#partial === null) return;
    const need = this.#partialNeed > headerBytes ? this.#partialNeed : `at least ${headerBytes}`;
    throw new FrameStreamError(
      `stream ended inside the frame at byte ${this.#offset}: ${this.#partialBytes} of ${need} bytes`,
      this.#offset
    );
  }

  #keep(chunk, at) {
    const rest = chunk.length - at;
    let need = headerBytes;
    const length = checkHeader(chunk, at, this.#offset, rest);
    if (rest >= headerBytes) need += length;
    this.#partial = Buffer.allocUnsafe(need);
    chunk.copy(this.#partial, 0, at);
    this.#partialBytes = rest;
    this.#partialNeed = need;
  }

  // Fills the cut frame from the front of `chunk`; returns how many bytes of it were used.
  #completePartial(chunk, frames) {
    let used = 0;
    if (this.#partialNeed === headerBytes && this.#partialBytes < headerBytes) {
      used = chunk.copy(this.#partial, this.#partialBytes, 0, headerBytes - this.#partialBytes);
      this.#partialBytes += used;
      const length = checkHeader(this.#partial, 0, this.#offset, this.#partialBytes);
      if (this.#partialBytes < headerBytes) return used;
      if (length > 0) {
        const whole = Buffer.allocUnsafe(headerBytes + length);
        this.#partial.copy(whole, 0);
        this.#partial = whole;
        this.#partialNeed = headerBytes + length;
      }
    }
    const taken = chunk.copy(this.#partial, this.#partialBytes, used, used + this.#partialNeed - this.#partialBytes);
    this.#partialBytes += taken;
    used += taken;
    if (this.#partialBytes === this.#partialNeed) {
      const frame = this.#partial;
      const length = frame.length - headerBytes;
      frames.push(new Frame(frame.readDoubleLE(8), samplesAt(frame, headerBytes, length)));
      this.#offset += frame.length;
      this.#partial = null;
      this.#partialBytes = 0;
      this.#partialNeed = 0;
    }
    return used;
  }
}

// Decodes a whole buffer at once: its complete frames, and `trailing`, the bytes of a frame
// that it ends inside.
export function decodeFrames(bytes) {
  const decoder = new FrameDecoder();
  const frames = decoder.push(bytes);
  return { frames, trailing: decoder.bufferedBytes };
}

// The decoder as a stream: bytes in, frame objects out; a corrupt or cut stream is an 'error'.
export class FrameDecoderStream extends Transform {
  #decoder = new FrameDecoder();

  constructor(options = {}) {
    super({ ...options, readableObjectMode: true });
  }

  _transform(chunk, _encoding, callback) {
    let frames;
    try {
      frames = this.#decoder.push(chunk);
    } catch (error) {
      for (const frame of error.decoded) this.push(frame);
      callback(error);
      return;
    }
    for (const frame of frames) this.push(frame);
    callback();
  }

  _flush(callback) {
    try {
      this.#decoder.end();
      callback();
    } catch (error) {
      callback(error);
    }
  }
}
