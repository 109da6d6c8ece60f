// Writes 16-bit PCM to a WAV file as it arrives; the sizes in the header are filled in at close.
import { open } from 'node:fs/promises';

const headerBytes = 44;

function header(sampleRateHz, channels, dataBytes) {
  const bytesPerFrame = channels * 2;
  const h = Buffer.alloc(headerBytes);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE(36 + dataBytes, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16);           // size of the fmt chunk
  h.writeUInt16LE(1, 20);            // linear PCM
  h.writeUInt16LE(channels, 22);
  h.writeUInt32LE(sampleRateHz, 24);
  h.writeUInt32LE(sampleRateHz * bytesPerFrame, 28);
  h.writeUInt16LE(bytesPerFrame, 32);
  h.writeUInt16LE(16, 34);           // bits per sample
  h.write('data', 36, 'latin1');
  h.writeUInt32LE(dataBytes, 40);
  return h;
}

export class WavFileWriter {
  #file;
  #sampleRateHz;
  #channels;
  dataBytes = 0;

  static async create(path, { sampleRateHz, channels = 1 }) {
    const file = await open(path, 'w');
    await file.write(header(sampleRateHz, channels, 0));
    return new WavFileWriter(file, sampleRateHz, channels);
  }

  constructor(file, sampleRateHz, channels) {
    this.#file = file;
    this.#sampleRateHz = sampleRateHz;
    this.#channels = channels;
  }

  // Samples in host order; the hosts we run on are little-endian, as WAV is.
  async write(samples) {
    await this.#file.write(new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength));
    this.dataBytes += samples.byteLength;
  }

  async close() {
    await this.#file.write(header(this.#sampleRateHz, this.#channels, this.dataBytes), 0, headerBytes, 0);
    await this.#file.close();
  }
}
