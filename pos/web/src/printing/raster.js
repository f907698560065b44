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

const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;
const OPAQUE_WHITE = 0xffffffff;

// The luminance weights by table, so a pixel costs three lookups and one multiply.
function weights(factor) {
  const table = new Uint32Array(256);
  for (let value = 0; value < 256; value += 1) table[value] = factor * value;
  return table;
}
const RED = weights(299);
const GREEN = weights(587);
const BLUE = weights(114);

// The pixels as one little-endian RGBA word each, when the bytes allow that view.
function wordView(data, pixels) {
  if (!LITTLE_ENDIAN || !ArrayBuffer.isView(data) || data.BYTES_PER_ELEMENT !== 1 || data.byteOffset % 4 !== 0) {
    return null;
  }
  return new Uint32Array(data.buffer, data.byteOffset, pixels);
}

// Pixels first..last (a band of whole rows, each a whole number of bytes)
// into out from `at`, in one pass. Most of a receipt is paper, and an opaque
// white word costs a single comparison.
function packWords(words, first, last, out, at) {
  const base = at - (first >> 3);
  for (let pixel = first; pixel < last; pixel += 1) {
    const word = words[pixel];
    if (word !== OPAQUE_WHITE) {
      const alpha = word >>> 24;
      if ((RED[word & 255] + GREEN[(word >>> 8) & 255] + BLUE[(word >>> 16) & 255]) * alpha + PAPER * (255 - alpha) < BLACK_BELOW) {
        out[base + (pixel >> 3)] |= 128 >> (pixel & 7);
      }
    }
  }
}

// Any other image, row by row from its bytes.
function packBytes(data, width, top, rows, rowBytes, out, at) {
  for (let y = 0; y < rows; y += 1) {
    const row = at + y * rowBytes;
    let source = (top + y) * width * 4;
    for (let x = 0; x < width; x += 1, source += 4) {
      const alpha = data[source + 3];
      if ((RED[data[source]] + GREEN[data[source + 1]] + BLUE[data[source + 2]]) * alpha + PAPER * (255 - alpha) < BLACK_BELOW) {
        out[row + (x >> 3)] |= 128 >> (x & 7);
      }
    }
  }
}

/** The whole print job for an image { width, height, data (RGBA bytes) }. */
export function rasterizeReceipt(image) {
  const width = Math.trunc(Number(image?.width));
  const height = Math.trunc(Number(image?.height));
  if (!(width > 0) || !(height > 0) || !image.data || image.data.length < width * height * 4) {
    throw new Error('The receipt image is empty or incomplete.');
  }
  const rowBytes = Math.ceil(width / 8);
  const bands = bandRows(height);
  const out = new Uint8Array(INITIALISE.length + bands.length * 8 + rowBytes * height + RECEIPT_END.length);
  out.set(INITIALISE, 0);
  const words = width % 8 === 0 ? wordView(image.data, width * height) : null;
  let at = INITIALISE.length;
  let top = 0;
  for (const rows of bands) {
    out.set([29, 118, 48, 0, rowBytes & 0xff, rowBytes >> 8, rows & 0xff, rows >> 8], at);
    at += 8;
    if (words) {
      packWords(words, top * width, (top + rows) * width, out, at);
    } else {
      packBytes(image.data, width, top, rows, rowBytes, out, at);
    }
    at += rows * rowBytes;
    top += rows;
  }
  out.set(RECEIPT_END, at);
  return out;
}
