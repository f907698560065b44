import jsQR from 'jsqr';
import { describe, expect, it } from 'vitest';
import { barcodeBars, qrMatrix } from '../documents/codes.js';
import { BARCODE_MARGIN_PX, barcodeDotsPerModule, captureScale, qrBoxPx, thermalContentPx } from '../documents/layout.js';
import { rasterizeReceipt } from './raster.js';
import { dotBox, repaintBars, repaintQr, repaintRule } from './repaint.js';

function white(width, height) {
  return { width, height, data: new Uint8ClampedArray(width * height * 4).fill(255) };
}

// The printed dots of a raster job, back as RGBA pixels.
function printedPixels(bytes) {
  const rowBytes = bytes[6] | (bytes[7] << 8);
  const width = rowBytes * 8;
  const rows = [];
  let at = 2;
  while (bytes[at] === 29 && bytes[at + 1] === 118) {
    const y = bytes[at + 6] | (bytes[at + 7] << 8);
    for (let r = 0; r < y; r += 1) rows.push(bytes.subarray(at + 8 + r * rowBytes, at + 8 + (r + 1) * rowBytes));
    at += 8 + rowBytes * y;
  }
  const data = new Uint8ClampedArray(width * rows.length * 4);
  rows.forEach((row, y) => {
    for (let x = 0; x < width; x += 1) {
      const dark = row[x >> 3] & (128 >> (x & 7));
      data.set(dark ? [0, 0, 0, 255] : [255, 255, 255, 255], (y * width + x) * 4);
    }
  });
  return { width, height: rows.length, data };
}

const payload = (length) => Array.from({ length }, (_, i) => 'AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA='[i % 44]).join('');

describe('QR codes repainted on whole dots', () => {
  const cases = [];
  for (const length of [120, 400, 700]) {
    for (const [width, sizePx] of [['58mm', 88], ['80mm', 96], ['80mm', 104], ['80mm', 130]]) {
      cases.push([length, width, sizePx]);
    }
  }
  it.each(cases)('%i characters at %s in a %i px box decode from the printed dots', async (length, width, sizePx) => {
    const value = payload(length);
    const matrix = await qrMatrix(value);
    const scale = captureScale(width);
    const box = qrBoxPx(sizePx, matrix.size, scale);
    const dots = width === '58mm' ? 384 : 576;
    const image = white(dots, Math.ceil((box + 40) * scale));
    const k = repaintQr(image, dotBox({ x: (dots / scale - box) / 2, y: 20, width: box, height: box }, scale), matrix);
    expect(k).toBeGreaterThanOrEqual(3);
    const printed = printedPixels(rasterizeReceipt(image));
    expect(jsQR(printed.data, printed.width, printed.height)?.data).toBe(value);
  });
});

describe('barcode repainted on whole dots', () => {
  it('POS-20250314-0042 prints its bars two dots a module on 80 mm', async () => {
    const bars = await barcodeBars('POS-20250314-0042');
    const scale = captureScale('80mm');
    const k = barcodeDotsPerModule(bars.length, scale, thermalContentPx('80mm', 6));
    expect(k).toBe(2);
    const widthPx = (bars.length * k) / scale + 2 * BARCODE_MARGIN_PX;
    const image = white(576, 120);
    const box = dotBox({ x: 20, y: 4, width: widthPx, height: 36 + 16 }, scale);
    const margin = Math.round(BARCODE_MARGIN_PX * scale);
    repaintBars(image, box, bars, { k, marginDots: margin, heightDots: box.height - 2 * margin });
    const printed = printedPixels(rasterizeReceipt(image));
    const row = box.y + margin + 10;
    let read = '';
    for (let i = 0; i < bars.length; i += 1) {
      const x = box.x + margin + i * k;
      const dark = [0, 1].map((d) => printed.data[(row * printed.width + x + d) * 4] === 0);
      expect(dark[0]).toBe(dark[1]);
      read += dark[0] ? '1' : '0';
    }
    expect(read).toBe(bars);
    expect(box.x + box.width).toBeLessThanOrEqual(576);
  });
});

describe('rules repainted on whole dots', () => {
  const darkRuns = (image, y) => {
    const runs = [];
    for (let x = 0; x < image.width; x += 1) {
      const dark = image.data[(y * image.width + x) * 4] === 0;
      if (dark && (x === 0 || image.data[(y * image.width + x - 1) * 4] !== 0)) runs.push([x, 1]);
      else if (dark) runs[runs.length - 1][1] += 1;
    }
    return runs;
  };
  it.each([
    ['solid', [[10, 40]]],
    ['dashed', [[10, 6], [20, 6], [30, 6], [40, 6]]],
    ['dotted', Array.from({ length: 10 }, (_, i) => [10 + 4 * i, 2])],
  ])('%s, two dots thick', (style, runs) => {
    const image = white(64, 8);
    repaintRule(image, { x: 10, y: 3, width: 40, height: 2 }, 2, style);
    for (const y of [3, 4]) expect(darkRuns(image, y)).toEqual(runs);
    for (const y of [2, 5]) expect(darkRuns(image, y)).toEqual([]);
  });
});
