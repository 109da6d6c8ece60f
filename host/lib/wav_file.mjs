// Writes 16-bit PCM to a WAV file as it arrives. The header's sizes are brought up to date at
// least once a second while recording and at close, so that a recording cut short (the process
// killed, the machine off, the disk full) is still a valid file of what was written before.
import { open } from 'node:fs/promises';

const headerBytes = 44;
// How stale the header's sizes may get while recording.
export const headerRefreshMs = 1000;

function header(sampleRateHz, channels, dataBytes) {
  const bytesPerFrame = channels * 2;
  const h = Buffer.alloc(headerBytes);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE(36 + dataBytes, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16); // size of the fmt chunk
  h.writeUInt16LE(1, 20); // linear PCM
  h.writeUInt16LE(channels, 22);
  h.writeUInt32LE(sampleRateHz, 24);
  h.writeUInt32LE(sampleRateHz * bytesPerFrame, 28);
  h.writeUInt16LE(bytesPerFrame, 32);
  h.writeUInt16LE(16, 34); // bits per sample
  h.write('data', 36, 'latin1');
  h.writeUInt32LE(dataBytes, 40);
  return h;
}

export class WavFileWriter {
  #file;
  #sampleRateHz;
  #channels;
  #headerWrittenAt;
  #headerBytesSaid = 0;
  dataBytes = 0;

  // flag: 'wx' refuses an existing file, 'w' replaces it. Rejects with the open's error.
  static async create(path, { sampleRateHz, channels = 1, flag = 'wx' }) {
    const file = await open(path, flag);
    try {
      await file.write(header(sampleRateHz, channels, 0));
    } catch (error) {
      await file.close();
      throw error;
    }
    return new WavFileWriter(file, sampleRateHz, channels);
  }

  constructor(file, sampleRateHz, channels) {
    this.#file = file;
    this.#sampleRateHz = sampleRateHz;
    this.#channels = channels;
    this.#headerWrittenAt = performance.now();
  }

  // Samples in host order; the hosts we run on are little-endian, as WAV is.
  async write(samples) {
    await this.#file.write(new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength));
    this.dataBytes += samples.byteLength;
    if (performance.now() - this.#headerWrittenAt >= headerRefreshMs) await this.#writeHeader();
  }

  // Writes the sizes of what is in the file, then closes it; the file is closed even when the
  // header cannot be written (the error is thrown after).
  async close() {
    try {
      if (this.#headerBytesSaid !== this.dataBytes) await this.#writeHeader();
    } finally {
      await this.#file.close();
    }
  }

  async #writeHeader() {
    this.#headerWrittenAt = performance.now();
    const dataBytes = this.dataBytes;
    await this.#file.write(header(this.#sampleRateHz, this.#channels, dataBytes), 0, headerBytes, 0);
    this.#headerBytesSaid = dataBytes;
  }
}
