// Reads a receipt as a printer received it (ESC/POS raster bytes in a file)
// and prints, as one JSON line, what can be read back from its dots:
//   node read-printed.mjs FILE [--top ROWS] [--png OUT] [--boxes JSON] [--zbar]
// {"rowBytes", "rows", "qr" (text or null), "barcode" (text or null),
//  "darkTop" (dark dots in the first ROWS rows, 60 by default)}.
// With --png the dots are also written as a one-bit PNG.
// With --boxes (a file of {amounts: [{text, x, y, width, height}], rules:
// [{style, x, y, width, height}]} in dots) also "amounts": [{text, widestGap}]
// (the widest run of blank columns between an amount's first and last dark
// column) and "rules": [{style, width, darkest, runs}] (the darkest row of
// the rule's box: its dark dots and its runs of them).
// The boxes may also hold "words": [{text, x, y, width, height, reference:
// [rows of "1" and "0"]}], each a word's box and the word as the engine draws
// it alone; then also "words": [{text, match}], how well the printed dots in
// the box agree with the reference, their centres of ink together give or
// take two dots: the smaller of the share of the reference's dark dots that
// have a printed one within a dot, and the share of the printed ones that
// have one of the reference's within a dot (0 to 1).
// With --zbar also "zbar": {full, blurred}, each {qr, barcode}: what zbarimg
// decodes from the dots as printed and after a Gaussian blur of one dot.
//   node read-printed.mjs --black-square OUT
// writes a black 48 × 48 PNG, a logo whose every dot should print.
import { spawnSync } from 'node:child_process';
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

function isDark({ width, data }, x, y) {
  return data[y * width + x] === 0;
}

function widestGap(dots, { x, y, width, height }) {
  const dark = [];
  for (let column = x; column < x + width; column += 1) {
    let any = false;
    for (let row = y; row < y + height && !any; row += 1) any = isDark(dots, column, row);
    dark.push(any);
  }
  const first = dark.indexOf(true);
  const last = dark.lastIndexOf(true);
  let widest = 0;
  for (let at = first, run = 0; first >= 0 && at <= last; at += 1) {
    run = dark[at] ? 0 : run + 1;
    widest = Math.max(widest, run);
  }
  return widest;
}

function darkestRow(dots, { x, y, width, height }) {
  let best = { darkest: 0, runs: 0 };
  for (let row = Math.max(0, y); row < Math.min(dots.height, y + height); row += 1) {
    let darkest = 0;
    let runs = 0;
    for (let column = x; column < x + width; column += 1) {
      const dark = isDark(dots, column, row);
      darkest += dark ? 1 : 0;
      runs += dark && (column === x || !isDark(dots, column - 1, row)) ? 1 : 0;
    }
    if (darkest > best.darkest) best = { darkest, runs };
  }
  return best;
}

// Dark dots moved so that their centre of ink is at 0,0 (rounded).
function centred(dark) {
  const cx = Math.round(dark.reduce((sum, [x]) => sum + x, 0) / dark.length);
  const cy = Math.round(dark.reduce((sum, [, y]) => sum + y, 0) / dark.length);
  return dark.map(([x, y]) => [x - cx, y - cy]);
}

function wordMatch(dots, { x, y, width, height, reference }) {
  const printed = [];
  for (let row = Math.max(0, y); row < Math.min(dots.height, y + height); row += 1) {
    for (let column = Math.max(0, x); column < Math.min(dots.width, x + width); column += 1) {
      if (isDark(dots, column, row)) printed.push([column, row]);
    }
  }
  const drawn = [];
  reference.forEach((row, r) => [...row].forEach((bit, c) => { if (bit === '1') drawn.push([c, r]); }));
  if (printed.length === 0 || drawn.length === 0) return 0;
  const mine = centred(printed);
  const theirs = centred(drawn);
  const printedSet = new Set(mine.map(([a, b]) => `${a},${b}`));
  const near = (dots, [a, b]) => {
    for (let dx = -1; dx <= 1; dx += 1) for (let dy = -1; dy <= 1; dy += 1) if (dots.has(`${a + dx},${b + dy}`)) return true;
    return false;
  };
  let best = 0;
  for (let dx = -2; dx <= 2; dx += 1) {
    for (let dy = -2; dy <= 2; dy += 1) {
      const placed = new Set(theirs.map(([a, b]) => `${a + dx},${b + dy}`));
      const found = theirs.filter(([a, b]) => near(printedSet, [a + dx, b + dy])).length / theirs.length;
      const expected = mine.filter((dot) => near(placed, dot)).length / mine.length;
      best = Math.max(best, Math.min(found, expected));
    }
  }
  return Math.round(best * 100) / 100;
}

// A Gaussian blur of one dot (sigma 1, radius 3), as a camera sees a worn print.
function blurred({ width, height, data }) {
  const weights = [-3, -2, -1, 0, 1, 2, 3].map((d) => Math.exp(-(d * d) / 2));
  const sum = weights.reduce((a, b) => a + b, 0);
  const pass = (source, dx, dy) => {
    const out = new Uint8ClampedArray(source.length);
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        let value = 0;
        weights.forEach((weight, i) => {
          const sx = Math.min(width - 1, Math.max(0, x + (i - 3) * dx));
          const sy = Math.min(height - 1, Math.max(0, y + (i - 3) * dy));
          value += weight * source[sy * width + sx];
        });
        out[y * width + x] = Math.round(value / sum);
      }
    }
    return out;
  };
  return { width, height, data: pass(pass(data, 1, 0), 0, 1) };
}

function zbarRead({ width, height, data }, file) {
  writeFileSync(file, Buffer.concat([Buffer.from(`P5\n${width} ${height}\n255\n`), Buffer.from(data)]));
  const run = spawnSync('zbarimg', ['--nodbus', '-q', file], { encoding: 'utf8' });
  if (run.error) throw new Error(`zbarimg: ${run.error.message}`);
  const lines = run.stdout.split('\n');
  const symbol = (prefix) => lines.find((line) => line.startsWith(prefix))?.slice(prefix.length) ?? null;
  return { qr: symbol('QR-Code:'), barcode: symbol('CODE-128:') };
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
const read = {
  rowBytes: raster.rowBytes,
  rows: raster.rows.length,
  qr: readQr(dots),
  barcode: readBarcode(dots),
  darkTop: darkDots(dots, Number(option('--top') ?? 60)),
};
if (option('--boxes')) {
  const boxes = JSON.parse(readFileSync(option('--boxes'), 'utf8'));
  read.amounts = (boxes.amounts ?? []).map((box) => ({ text: box.text, widestGap: widestGap(dots, box) }));
  read.rules = (boxes.rules ?? []).map((box) => ({ style: box.style, width: box.width, ...darkestRow(dots, box) }));
  read.words = (boxes.words ?? []).map((box) => ({ text: box.text, match: wordMatch(dots, box) }));
}
if (args.includes('--zbar')) {
  read.zbar = { full: zbarRead(dots, `${args[0]}.pgm`), blurred: zbarRead(blurred(dots), `${args[0]}.blurred.pgm`) };
}
console.log(JSON.stringify(read));
