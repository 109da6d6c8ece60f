// Measures the level of 16-bit samples over blocks of a fixed length (one second for the record
// command): RMS and peak in dB relative to full scale.
const fullScale = 32768;

export class LevelMeter {
  #blockSamples;
  #count = 0;
  #sumOfSquares = 0;
  #peak = 0;

  constructor(blockSamples) {
    this.#blockSamples = blockSamples;
  }

  // Calls onBlock({rmsDb, peakDb}) for each block that `samples` completes.
  add(samples, onBlock) {
    for (let i = 0; i < samples.length; i += 1) {
      const s = samples[i];
      this.#sumOfSquares += s * s;
      const magnitude = s < 0 ? -s : s;
      if (magnitude > this.#peak) this.#peak = magnitude;
      this.#count += 1;
      if (this.#count === this.#blockSamples) onBlock(this.#take());
    }
  }

  #take() {
    const toDb = (value) => (value > 0 ? 20 * Math.log10(value / fullScale) : -Infinity);
    const level = { rmsDb: toDb(Math.sqrt(this.#sumOfSquares / this.#count)), peakDb: toDb(this.#peak) };
    this.#count = 0;
    this.#sumOfSquares = 0;
    this.#peak = 0;
    return level;
  }
}
