// ESC/POS raster of a captured receipt: initialise, GS v 0 bands of at most
// 255 rows, feed and partial cut. A pixel is black when its luminance over
// white paper is below 176, decided in integers so that no rounding error
// turns a grey of exactly 176 black.

export const INITIALISE = Object.freeze([27, 64]);
export const RECEIPT_END = Object.freeze([27, 100, 4, 29, 86, 66, 0]);
export const BAND_ROWS = 255;

// (299 R + 587 G + 114 B) · A + 255000 · (255 − A) < 176 · 255 · 1000
const BLACK_BELOW = 176 * 255 * 1000;
const PAPER = 255000;

/** Rows of each band, top to bottom. */
export function bandRows(height) {
  const bands = [];
  for (let row = 0; row < height; row += BAND_ROWS) {
    bands.push(Math.min(BAND_ROWS, height - row));
  }
  return bands;
}

function packBits(image, rowBytes) {
  const { width, height, data } = image;
  const bits = new Uint8Array(rowBytes * height);
  let pixel = 0;
  for (let y = 0; y < height; y += 1) {
    const rowStart = y * rowBytes;
    for (let x = 0; x < width; x += 1, pixel += 4) {
      const alpha = data[pixel + 3];
      const luminance = (299 * data[pixel] + 587 * data[pixel + 1] + 114 * data[pixel + 2]) * alpha + PAPER * (255 - alpha);
      if (luminance < BLACK_BELOW) {
        bits[rowStart + (x >> 3)] |= 128 >> (x & 7);
      }
    }
  }
  return bits;
}

/** The whole print job for an image { width, height, data (RGBA bytes) }. */
export function rasterizeReceipt(image) {
  const width = Math.trunc(Number(image?.width));
  const height = Math.trunc(Number(image?.height));
  if (!(width > 0) || !(height > 0) || !image.data || image.data.length < width * height * 4) {
    throw new Error('The receipt image is empty or incomplete.');
  }
  const rowBytes = Math.ceil(width / 8);
  const bits = packBits({ width, height, data: image.data }, rowBytes);
  const bands = bandRows(height);
  const out = new Uint8Array(INITIALISE.length + bands.length * 8 + bits.length + RECEIPT_END.length);
  out.set(INITIALISE, 0);
  let at = INITIALISE.length;
  let row = 0;
  for (const rows of bands) {
    out.set([29, 118, 48, 0, rowBytes & 0xff, rowBytes >> 8, rows & 0xff, rows >> 8], at);
    at += 8;
    out.set(bits.subarray(row * rowBytes, (row + rows) * rowBytes), at);
    at += rows * rowBytes;
    row += rows;
  }
  out.set(RECEIPT_END, at);
  return out;
}
