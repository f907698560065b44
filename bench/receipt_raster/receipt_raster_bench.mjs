// rasterizeReceipt of a 576 × 3000 capture against a bare loop that reads
// every pixel's luminance, in Node: packing bits and writing the bands should
// add little to the one pass over the pixels that any rasteriser needs.

import { rasterizeReceipt } from '../../pos/web/src/printing/raster.js';
import { bareLuminance, receiptCapture } from './capture.mjs';

const ROUNDS = 41;

function median(work) {
  const times = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const start = process.hrtime.bigint();
    work();
    times.push(Number(process.hrtime.bigint() - start));
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(ROUNDS / 2)];
}

const image = receiptCapture();
let sink = 0;
for (let warm = 0; warm < 5; warm += 1) {
  sink += rasterizeReceipt(image).length + bareLuminance(image);
}
const baseline = median(() => { sink += bareLuminance(image); });
const measured = median(() => { sink += rasterizeReceipt(image).length; });
if (sink === 0) process.exit(2);
console.log(`receipt_raster ratio=${(measured / baseline).toFixed(3)} goal=1.5`);
