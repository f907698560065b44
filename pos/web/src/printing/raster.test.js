import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { bandRows, rasterizeReceipt } from './raster.js';
import { toBase64 } from './base64.js';

function image(width, height, pixel = () => [255, 255, 255, 255]) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      data.set(pixel(x, y), (y * width + x) * 4);
    }
  }
  return { width, height, data };
}

function bands(bytes) {
  const found = [];
  let at = 2;
  while (bytes[at] === 29 && bytes[at + 1] === 118) {
    const x = bytes[at + 4] | (bytes[at + 5] << 8);
    const y = bytes[at + 6] | (bytes[at + 7] << 8);
    found.push({ x, y, at });
    at += 8 + x * y;
  }
  return { found, end: at };
}

describe('rasterizeReceipt', () => {
  it.each([[600, [255, 255, 90]], [256, [255, 1]], [255, [255]], [1, [1]]])('splits %i rows into %j', (height, expected) => {
    expect(bandRows(height)).toEqual(expected);
    expect(bands(rasterizeReceipt(image(8, height))).found.map((band) => band.y)).toEqual(expected);
  });

  it.each([[384, 48], [576, 72], [10, 2]])('a %i-dot image has %i bytes a row', (width, rowBytes) => {
    const bytes = rasterizeReceipt(image(width, 300));
    const { found, end } = bands(bytes);
    expect(found.every((band) => band.x === rowBytes)).toBe(true);
    expect(bytes.length).toBe(2 + 8 * found.length + rowBytes * 300 + 7);
    expect(end).toBe(bytes.length - 7);
  });

  it('opens with initialise and a band header, ends with feed and partial cut', () => {
    const bytes = [...rasterizeReceipt(image(16, 2))];
    expect(bytes.slice(0, 10)).toEqual([27, 64, 29, 118, 48, 0, 2, 0, 2, 0]);
    expect(bytes.slice(-7)).toEqual([27, 100, 4, 29, 86, 66, 0]);
  });

  it.each([
    ['grey 175', [175, 175, 175, 255], 1],
    ['grey 176', [176, 176, 176, 255], 0],
    ['black at alpha 128', [0, 0, 0, 128], 1],
    ['black at alpha 0', [0, 0, 0, 0], 0],
    ['pure red (luminance 76)', [255, 0, 0, 255], 1],
    ['pure green (luminance 150)', [0, 255, 0, 255], 1],
    ['yellow (luminance 226)', [255, 255, 0, 255], 0],
  ])('%s', (name, pixel, black) => {
    const bytes = rasterizeReceipt(image(1, 1, () => pixel));
    expect(bytes[10]).toBe(black ? 128 : 0);
  });

  it('sets bits from the most significant, row by row', () => {
    const dark = new Set(['0,0', '7,0', '8,0', '9,1']);
    const bytes = rasterizeReceipt(image(10, 2, (x, y) => (dark.has(`${x},${y}`) ? [0, 0, 0, 255] : [255, 255, 255, 255])));
    expect([...bytes.slice(10, 14)]).toEqual([0b10000001, 0b10000000, 0, 0b01000000]);
  });

  it.each([[64, 40], [13, 7]])('reads a plain list of bytes as the typed image does (%i × %i)', (width, height) => {
    const typed = image(width, height, (x, y) => ((x * 7 + y * 3) % 5 === 0 ? [0, 0, 0, 255] : [(x * 11) % 256, 200, (y * 5) % 256, (x + y) % 256]));
    expect(rasterizeReceipt({ ...typed, data: [...typed.data] })).toEqual(rasterizeReceipt(typed));
  });

  it.each([[{ width: 0, height: 1, data: [] }], [{ width: 2, height: 2, data: new Uint8Array(4) }], [null]])('refuses an empty or short image', (bad) => {
    expect(() => rasterizeReceipt(bad)).toThrow('The receipt image is empty or incomplete.');
  });
});

// Fixtures for the native raster check: a pattern per paper width, taller
// than two bands. The native test reads the files committed beside this one.
const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');

describe('raster fixtures', () => {
  it.each([['58mm', 384], ['80mm', 576]])('%s fixture matches the rasteriser', (width, dots) => {
    const bytes = rasterizeReceipt(image(dots, 600, (x, y) => ((x + y) % 7 === 0 || y % 64 < 2 ? [0, 0, 0, 255] : [250, 250, 250, 255])));
    const file = join(FIXTURES, `receipt-${width}.bin`);
    const text = join(FIXTURES, `receipt-${width}.b64`);
    if (process.env.TAV_WRITE_FIXTURES === '1' || (!existsSync(file) && process.env.CI !== 'true')) {
      mkdirSync(FIXTURES, { recursive: true });
      writeFileSync(file, bytes);
      writeFileSync(text, toBase64(bytes));
    }
    expect(new Uint8Array(readFileSync(file))).toEqual(bytes);
    expect(readFileSync(text, 'latin1')).toBe(toBase64(bytes));
  });
});
