// rasterizeReceipt of a 576 × 3000 capture against a bare loop that reads
// every pixel's luminance, in Node: packing bits and writing the bands should
// add little to the one pass over the pixels that any rasteriser needs.

import { rasterizeReceipt } from '../../pos/web/src/printing/raster.js';
import { bareLuminance, receiptCapture } from './capture.mjs';

// Quick mode (TAV_BENCH_QUICK=1, as ./dev test runs it) proves the line, not the figure.
const QUICK = process.env.TAV_BENCH_QUICK === '1';
const ROUNDS = QUICK ? 3 : 41;

// Each round times both sides, one after the other, so that a slower stretch
// of a busy machine weighs on both alike; the medians of the rounds.
function medians(sides) {
  const times = sides.map(() => []);
  for (let round = 0; round < ROUNDS; round += 1) {
    sides.forEach((work, side) => {
      const start = process.hrtime.bigint();
      work();
      times[side].push(Number(process.hrtime.bigint() - start));
    });
  }
  return times.map((list) => list.sort((a, b) => a - b)[Math.floor(ROUNDS / 2)]);
}

const image = receiptCapture();
let sink = 0;
for (let warm = 0; warm < 5; warm += 1) {
  sink += rasterizeReceipt(image).length + bareLuminance(image);
}
const [baseline, measured] = medians([() => { sink += bareLuminance(image); }, () => { sink += rasterizeReceipt(image).length; }]);
if (sink === 0) process.exit(2);
for (const [side, time] of [['the baseline', baseline], ['the measured side', measured]]) {
  if (!(Number.isFinite(time) && time > 0)) {
    console.error(`receipt_raster: ${side} took ${time} ns, so there is no ratio`);
    process.exit(1);
  }
}
console.log(`receipt_raster ratio=${Number((measured / baseline).toPrecision(4))} goal=1.5${QUICK ? ' (quick)' : ''}`);
