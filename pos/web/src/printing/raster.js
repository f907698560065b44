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

// Black when a pixel (its RGBA as one little-endian word) over white paper is below 176.
function wordIsBlack(word) {
  const alpha = word >>> 24;
  return (299 * (word & 255) + 587 * ((word >>> 8) & 255) + 114 * ((word >>> 16) & 255)) * alpha
    + PAPER * (255 - alpha) < BLACK_BELOW;
}

function byteIsBlack(data, pixel) {
  const at = pixel * 4;
  const alpha = data[at + 3];
  return (299 * data[at] + 587 * data[at + 1] + 114 * data[at + 2]) * alpha + PAPER * (255 - alpha) < BLACK_BELOW;
}

// Most receipts are mostly paper: reading each pixel as one word lets an
// opaque white pixel cost a single comparison.
function packWords(words, width, height, rowBytes) {
  if (width % 8 !== 0) {
    return packRows(words, width, height, rowBytes);
  }
  // Rows of whole bytes follow each other without a gap: one flat pass.
  const bits = new Uint8Array(rowBytes * height);
  const count = bits.length;
  let pixel = 0;
  for (let out = 0; out < count; out += 1) {
    let byte = 0;
    for (let bit = 128; bit !== 0; bit >>= 1, pixel += 1) {
      const word = words[pixel];
      if (word !== OPAQUE_WHITE && wordIsBlack(word)) byte |= bit;
    }
    bits[out] = byte;
  }
  return bits;
}

function packRows(words, width, height, rowBytes) {
  const bits = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      if (wordIsBlack(words[y * width + x])) bits[y * rowBytes + (x >> 3)] |= 128 >> (x & 7);
    }
  }
  return bits;
}

function packBytes(data, width, height, rowBytes) {
  const bits = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      if (byteIsBlack(data, y * width + x)) bits[y * rowBytes + (x >> 3)] |= 128 >> (x & 7);
    }
  }
  return bits;
}

function packBits(image, rowBytes) {
  const { width, height, data } = image;
  if (LITTLE_ENDIAN && ArrayBuffer.isView(data) && data.BYTES_PER_ELEMENT === 1 && data.byteOffset % 4 === 0) {
    return packWords(new Uint32Array(data.buffer, data.byteOffset, width * height), width, height, rowBytes);
  }
  return packBytes(data, width, height, rowBytes);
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
