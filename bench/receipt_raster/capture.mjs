// The receipt_raster benchmarks' input and baseline, shared by the Node run
// and the page in the real engine: a 576 × 3000 capture shaped like a
// receipt, and a bare loop that reads every pixel's luminance.

export const WIDTH = 576;
export const HEIGHT = 3000;

// White paper with lines of text, each a band of short dark strokes with
// grey, anti-aliased edges.
export function receiptCapture() {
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

// The least any rasteriser does: every pixel's luminance over white paper,
// compared with the threshold.
export function bareLuminance(image) {
  const { data } = image;
  let dark = 0;
  for (let i = 0; i < data.length; i += 4) {
    const alpha = data[i + 3];
    const luminance = (299 * data[i] + 587 * data[i + 1] + 114 * data[i + 2]) * alpha + 255000 * (255 - alpha);
    if (luminance < 44880000) dark += 1;
  }
  return dark;
}
