// Reads a receipt as a printer received it (ESC/POS raster bytes in a file)
// and prints, as one JSON line, what can be read back from its dots:
//   node read-printed.mjs FILE [--top ROWS] [--png OUT]
// {"rowBytes", "rows", "qr" (text or null), "barcode" (text or null),
//  "darkTop" (dark dots in the first ROWS rows, 60 by default)}.
// With --png the dots are also written as a one-bit PNG.
//   node read-printed.mjs --black-square OUT
// writes a black 48 × 48 PNG, a logo whose every dot should print.
import { readFileSync, writeFileSync } from 'node:fs';
import jsQR from 'jsqr';
import zxing from '@zxing/library';
import { encodeDotsPng } from '../../build/artwork.js';

const { BinaryBitmap, Code128Reader, DecodeHintType, HybridBinarizer, RGBLuminanceSource } = zxing;

function bands(bytes) {
  if (bytes[0] !== 27 || bytes[1] !== 64) throw new Error('no initialise command');
  const rows = [];
  let rowBytes = 0;
  let at = 2;
  while (bytes[at] === 29 && bytes[at + 1] === 118) {
    rowBytes = bytes[at + 4] | (bytes[at + 5] << 8);
    const count = bytes[at + 6] | (bytes[at + 7] << 8);
    for (let r = 0; r < count; r += 1) rows.push(bytes.subarray(at + 8 + r * rowBytes, at + 8 + (r + 1) * rowBytes));
    at += 8 + rowBytes * count;
  }
  return { rowBytes, rows };
}

// One byte a dot: 0 black, 255 paper.
function luminances({ rowBytes, rows }) {
  const width = rowBytes * 8;
  const data = new Uint8ClampedArray(width * rows.length);
  rows.forEach((row, y) => {
    for (let x = 0; x < width; x += 1) data[y * width + x] = row[x >> 3] & (128 >> (x & 7)) ? 0 : 255;
  });
  return { width, height: rows.length, data };
}

function readQr({ width, height, data }) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < data.length; i += 1) {
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = data[i];
    rgba[i * 4 + 3] = 255;
  }
  return jsQR(rgba, width, height)?.data ?? null;
}

function readBarcode({ width, height, data }) {
  const hints = new Map([[DecodeHintType.TRY_HARDER, true]]);
  try {
    return new Code128Reader().decode(new BinaryBitmap(new HybridBinarizer(new RGBLuminanceSource(data, width, height))), hints).getText();
  } catch {
    return null;
  }
}

function darkDots({ width, data }, rows) {
  let dark = 0;
  for (let i = 0; i < Math.min(data.length, width * rows); i += 1) dark += data[i] === 0 ? 1 : 0;
  return dark;
}

const args = process.argv.slice(2);
const option = (name) => { const at = args.indexOf(name); return at < 0 ? null : args[at + 1]; };
if (option('--black-square')) {
  writeFileSync(option('--black-square'), encodeDotsPng({ width: 48, rows: Array.from({ length: 48 }, () => Buffer.alloc(6, 255)) }));
  console.log('{}');
  process.exit(0);
}
const raster = bands(readFileSync(args[0]));
const dots = luminances(raster);
if (option('--png')) writeFileSync(option('--png'), encodeDotsPng({ width: raster.rowBytes * 8, rows: raster.rows }));
console.log(JSON.stringify({
  rowBytes: raster.rowBytes,
  rows: raster.rows.length,
  qr: readQr(dots),
  barcode: readBarcode(dots),
  darkTop: darkDots(dots, Number(option('--top') ?? 60)),
}));
