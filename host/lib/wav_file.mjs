// Writes 16-bit PCM to a WAV file as it arrives. The header's sizes are brought up to date at
// least once a second while recording and at close, so that a recording cut short (the process
// killed, the machine off, the disk full) is still a valid file of what was written before.
//
// The sizes count only what the file really holds. A disk that fills up takes part of a write
// and refuses the rest: the part that landed is counted (in whole samples), never the write as
// it was asked for, so the header never claims bytes that a player would find missing.
import { open as openFile, stat, unlink } from 'node:fs/promises';

const headerBytes = 44;
// How stale the header's sizes may get while recording.
export const headerRefreshMs = 1000;
// The most audio a WAV file can say it holds: the RIFF size (36 bytes more than the data) is a
// 32-bit number, and the data of 16-bit samples has an even length.
export const maxDataBytes = 0xffffffff - 36 - 1;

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

// A regular file that takes none of the bytes of a write has no room left for them.
function noRoom() {
  const error = new Error('ENOSPC: no space left on device, write');
  error.code = 'ENOSPC';
  return error;
}

export class WavFileWriter {
  #file;
  #path;
  #sampleRateHz;
  #channels;
  #bytesPerFrame;
  #headerWrittenAt;
  #headerBytesSaid = 0;
  // Bytes of whole sample frames that the file holds after its header: what the header may claim.
  dataBytes = 0;

  // flag: 'wx' refuses an existing file, 'w' replaces it. Rejects with the open's error, or with
  // the header's, after removing the file it could not start (so that a second try is not refused
  // because the file exists). `open` is fs/promises' open or one that answers the same kind of
  // file handle (write(buffer, offset, length, position), stat(), close()).
  static async create(path, { sampleRateHz, channels = 1, flag = 'wx', open = openFile }) {
    const file = await open(path, flag);
    const writer = new WavFileWriter(file, path, sampleRateHz, channels);
    try {
      await writer.#writeHeader();
    } catch (error) {
      // The header's error is the one worth saying; a file that cannot be removed as well is
      // left, as it would be after a kill.
      await writer.discard().catch(() => {});
      throw error;
    }
    return writer;
  }

  constructor(file, path, sampleRateHz, channels) {
    this.#file = file;
    this.#path = path;
    this.#sampleRateHz = sampleRateHz;
    this.#channels = channels;
    this.#bytesPerFrame = channels * 2;
    this.#headerWrittenAt = performance.now();
  }

  // Samples in host order; the hosts we run on are little-endian, as WAV is. Rejects with the
  // write's error once the file takes no more; what landed before it is counted.
  async write(samples) {
    const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
    if (this.dataBytes + bytes.length > maxDataBytes) {
      const error = new Error(`a WAV file holds at most ${maxDataBytes} bytes of audio`);
      error.code = 'EFBIG';
      throw error;
    }
    const { landed, error } = await this.#writeAt(bytes, headerBytes + this.dataBytes);
    // A part of a sample frame that landed is not counted; the next write goes over it.
    this.dataBytes += landed - (landed % this.#bytesPerFrame);
    if (error !== null) throw error;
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

  // Closes the file and removes it: a recording that never started is no file worth keeping, and
  // would make the next try without --force fail as "exists". Only a regular file that its path
  // still names is removed; a device written to with --force (/dev/null) stays.
  async discard() {
    let opened;
    try {
      opened = await this.#file.stat();
    } finally {
      await this.#file.close();
    }
    if (!opened.isFile()) return;
    const named = await stat(this.#path).catch(() => null);
    if (named !== null && named.ino === opened.ino && named.dev === opened.dev) await unlink(this.#path);
  }

  async #writeHeader() {
    this.#headerWrittenAt = performance.now();
    const dataBytes = this.dataBytes;
    const { error } = await this.#writeAt(header(this.#sampleRateHz, this.#channels, dataBytes), 0);
    if (error !== null) throw error;
    this.#headerBytesSaid = dataBytes;
  }

  // Writes all of `bytes` at `position`, writing the rest again after a short write (the file
  // system may take part of a write: a disk that fills up takes what fits). Answers how many
  // bytes landed, and the error that stopped it, or null.
  async #writeAt(bytes, position) {
    let landed = 0;
    while (landed < bytes.length) {
      let bytesWritten;
      try {
        ({ bytesWritten } = await this.#file.write(bytes, landed, bytes.length - landed, position + landed));
      } catch (error) {
        return { landed, error };
      }
      if (bytesWritten === 0) return { landed, error: noRoom() };
      landed += bytesWritten;
    }
    return { landed, error: null };
  }
}
