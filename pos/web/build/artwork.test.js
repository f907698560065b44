import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { drawLogo, drawMark, encodeDotsPng, encodePng } from './artwork.js';

// Reads back what encodePng wrote: size and unfiltered RGBA rows.
function decode(png) {
  expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const idat = png.indexOf('IDAT', 0, 'latin1');
  const rows = inflateSync(png.subarray(idat + 4, idat + 4 + png.readUInt32BE(idat - 4)));
  const pixel = (x, y) => [...rows.subarray(y * (width * 4 + 1) + 1 + x * 4, y * (width * 4 + 1) + 5 + x * 4)];
  return { width, height, depth: png[24], colourType: png[25], pixel };
}

describe('artwork', () => {
  it.each([
    ['favicon', () => drawMark(32), 32, 32],
    ['touch icon', () => drawMark(180), 180, 180],
    ['logo', () => drawLogo(), 1000, 240],
  ])('%s is an RGBA PNG of its size', (_, draw, width, height) => {
    const image = decode(encodePng(draw()));
    expect([image.width, image.height, image.depth, image.colourType]).toEqual([width, height, 8, 6]);
    expect(image.pixel(0, 0)[3]).toBe(0); // the rounded corner is transparent
  });

  it('draws the mark: blue square, white bar, amber dot', () => {
    const mark = decode(encodePng(drawMark(180)));
    expect(mark.pixel(20, 90)).toEqual([0x14, 0x5a, 0xc7, 255]);
    expect(mark.pixel(90, 55)).toEqual([0xff, 0xff, 0xff, 255]);
    expect(mark.pixel(123, 122)).toEqual([0xf2, 0xa9, 0x3b, 255]);
  });

  it('draws the same bytes every time', () => {
    expect(encodePng(drawMark(32)).equals(encodePng(drawMark(32)))).toBe(true);
  });

  it('draws printer dots as a one-bit PNG, a set bit dark', () => {
    const png = encodeDotsPng({ width: 16, rows: [Buffer.from([0b10000001, 0]), Buffer.from([0xff, 0x0f])] });
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([16, 2, 1, 0]);
    const idat = png.indexOf('IDAT', 0, 'latin1');
    const lines = inflateSync(png.subarray(idat + 4, idat + 4 + png.readUInt32BE(idat - 4)));
    expect([...lines]).toEqual([0, 0b01111110, 0xff, 0, 0, 0xf0]);
  });
});
