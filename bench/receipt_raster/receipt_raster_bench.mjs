// rasterizeReceipt of a 576 × 3000 capture against a bare loop that reads
// every pixel's luminance, in Node: packing bits and writing the bands should
// add little to the one pass over the pixels that any rasteriser needs.
//
// Both sides are one synchronous pass on this thread, with no thread to wait
// on, so each is timed by the CPU time the process spent on it: on a busy
// machine the wall clock also counts the stretches in which another program
// had the core, and those fall on either side at random. The wall medians are
// printed beside the ratio, with how many rounds the process lost its core
// in (wall more than 20 % over CPU time), so a figure that moved can be read.

import { rasterizeReceipt } from '../../pos/web/src/printing/raster.js';
import { bareLuminance, receiptCapture } from './capture.mjs';

// Quick mode (TAV_BENCH_QUICK=1, as ./dev test runs it) proves the line, not the figure.
const QUICK = process.env.TAV_BENCH_QUICK === '1';
const ROUNDS = QUICK ? 3 : 41;
const PREEMPTED = 1.2;

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// Each round times both sides, one after the other, so that a slower stretch
// of a busy machine weighs on both alike; per side, the CPU and wall times of
// every round in milliseconds.
function timeRounds(sides) {
  const times = sides.map(() => ({ cpu: [], wall: [] }));
  for (let round = 0; round < ROUNDS; round += 1) {
    sides.forEach((work, side) => {
      const cpu = process.cpuUsage();
      const start = process.hrtime.bigint();
      work();
      const wall = Number(process.hrtime.bigint() - start) / 1e6;
      const spent = process.cpuUsage(cpu);
      times[side].cpu.push((spent.user + spent.system) / 1e3);
      times[side].wall.push(wall);
    });
  }
  return times;
}

const image = receiptCapture();
let sink = 0;
for (let warm = 0; warm < 5; warm += 1) {
  sink += rasterizeReceipt(image).length + bareLuminance(image);
}
const [bare, raster] = timeRounds([() => { sink += bareLuminance(image); }, () => { sink += rasterizeReceipt(image).length; }]);
if (sink === 0) process.exit(2);
const baseline = median(bare.cpu);
const measured = median(raster.cpu);
for (const [side, time] of [['the baseline', baseline], ['the measured side', measured]]) {
  if (!(Number.isFinite(time) && time > 0)) {
    console.error(`receipt_raster: ${side} took ${time} ms of CPU time, so there is no ratio`);
    process.exit(1);
  }
}
const preempted = [...bare.wall, ...raster.wall].filter((wall, at) => wall > PREEMPTED * [...bare.cpu, ...raster.cpu][at]).length;
const detail = `cpu_ms=${measured.toFixed(2)}/${baseline.toFixed(2)} wall_ms=${median(raster.wall).toFixed(2)}/${median(bare.wall).toFixed(2)}`
  + ` preempted=${preempted}/${2 * ROUNDS}`;
console.log(`receipt_raster ratio=${Number((measured / baseline).toPrecision(4))} goal=1.5 ${detail}${QUICK ? ' (quick)' : ''}`);
