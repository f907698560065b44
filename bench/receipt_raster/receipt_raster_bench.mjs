// rasterizeReceipt of a 576 × 3000 capture against a bare loop that reads
// every pixel's luminance: packing bits and writing the bands should add
// little to the one pass over the pixels that any rasteriser needs.

import { rasterizeReceipt } from '../../pos/web/src/printing/raster.js';

const WIDTH = 576;
const HEIGHT = 3000;
const ROUNDS = 41;

// A capture shaped like a receipt: white paper with lines of text, each a
// band of short dark strokes with grey, anti-aliased edges.
function capture() {
  const data = new Uint8ClampedArray(WIDTH * HEIGHT * 4).fill(255);
  let seed = 12345;
  const random = () => { seed = (seed * 1103515245 + 12345) >>> 0; return seed >>> 16; };
  for (let top = 8; top + 16 < HEIGHT; top += 24) {
    for (let x = 16; x < WIDTH - 16; x += 3 + (random() % 5)) {
      const height = 6 + (random() % 10);
      for (let y = top + 14 - height; y < top + 14; y += 1) {
        const at = (y * WIDTH + x) * 4;
        const edge = (random() & 3) === 0 ? 160 : 20;
        data.set([20, 20, 20, 255], at);
        data.set([edge, edge, edge, 255], at + 4);
      }
    }
  }
  return { width: WIDTH, height: HEIGHT, data };
}

function bareLuminance(image) {
  const { data } = image;
  let dark = 0;
  for (let i = 0; i < data.length; i += 4) {
    const alpha = data[i + 3];
    const luminance = (299 * data[i] + 587 * data[i + 1] + 114 * data[i + 2]) * alpha + 255000 * (255 - alpha);
    if (luminance < 44880000) dark += 1;
  }
  return dark;
}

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

const image = capture();
let sink = 0;
for (let warm = 0; warm < 5; warm += 1) {
  sink += rasterizeReceipt(image).length + bareLuminance(image);
}
const baseline = median(() => { sink += bareLuminance(image); });
const measured = median(() => { sink += rasterizeReceipt(image).length; });
if (sink === 0) process.exit(2);
console.log(`receipt_raster ratio=${(measured / baseline).toFixed(3)} goal=1.5`);
