// Prints Google Benchmark results (JSON) as ratios: within each group (the name's first path
// segment), the benchmark named "<group>/reference..." (else the first) is the reference and every
// other one is shown against it. Groups whose name ends in "Cpu" compare the benchmark thread's
// CPU time instead of the wall-clock time.
import { readFileSync } from 'node:fs';

const report = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const medians = report.benchmarks.filter((b) => b.aggregate_name === 'median');
const groups = new Map();
for (const b of medians) {
  const name = b.run_name;
  const group = name.split('/')[0];
  if (!groups.has(group)) groups.set(group, []);
  groups.get(group).push(b);
}
for (const [group, list] of groups) {
  const reference = list.find((b) => b.run_name.startsWith(`${group}/reference`)) ?? list[0];
  const others = list.filter((b) => b !== reference);
  const time = (b) => (group.endsWith('Cpu') ? b.cpu_time : b.real_time);
  const figure = (b) =>
    b.bytes_per_second
      ? `${(b.bytes_per_second / 1e6).toFixed(1)} MB/s`
      : `${time(b).toFixed(1)} ${b.time_unit}${group.endsWith('Cpu') ? ' of CPU' : ''}`;
  console.log(`${group}: reference ${reference.run_name} ${figure(reference)}`);
  const nanoseconds = (b) => time(b) * { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[b.time_unit];
  for (const b of others) {
    if (b.bytes_per_second && reference.bytes_per_second) {
      const ratio = b.bytes_per_second / reference.bytes_per_second;
      console.log(`  ${b.run_name} ${figure(b)}: ${ratio.toFixed(3)} of the reference's throughput`);
    } else {
      const ratio = nanoseconds(b) / nanoseconds(reference);
      console.log(`  ${b.run_name} ${figure(b)}: ${ratio.toFixed(2)} times the reference's time`);
    }
  }
}
