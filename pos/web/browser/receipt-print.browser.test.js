// Prints receipts in Chromium through the real capture library and reads the
// QR codes back from the raster bytes a printer would receive.
import http from 'node:http';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import jsQR from 'jsqr';
import { chromium } from 'playwright-core';
import { createServer } from 'vite';
import vue from '@vitejs/plugin-vue';
import { desktopAssets } from '../build/desktop-assets.js';
import { encodeDotsPng } from '../build/artwork.js';
import { barcodeBars } from '../src/documents/codes.js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
let server;
let browser;
let page;
let silent;
let logos;

// A 48 × 48 black square as PNG, served with and without the CORS header.
function blackSquarePng() {
  return encodeDotsPng({ width: 48, rows: Array.from({ length: 48 }, () => Buffer.alloc(6, 255)) });
}

function pixelsOf(payload) {
  const bytes = Buffer.from(payload, 'base64');
  const rowBytes = bytes[6] | (bytes[7] << 8);
  const width = rowBytes * 8;
  const rows = [];
  let at = 2;
  while (bytes[at] === 29 && bytes[at + 1] === 118) {
    const y = bytes[at + 6] | (bytes[at + 7] << 8);
    for (let r = 0; r < y; r += 1) rows.push(bytes.subarray(at + 8 + r * rowBytes, at + 8 + (r + 1) * rowBytes));
    at += 8 + rowBytes * y;
  }
  expect([...bytes.subarray(at)]).toEqual([27, 100, 4, 29, 86, 66, 0]);
  const data = new Uint8ClampedArray(width * rows.length * 4);
  rows.forEach((row, y) => {
    for (let x = 0; x < width; x += 1) {
      const value = row[x >> 3] & (128 >> (x & 7)) ? 0 : 255;
      data.set([value, value, value, 255], (y * width + x) * 4);
    }
  });
  return { width, height: rows.length, data, rowBytes };
}

beforeAll(async () => {
  // The app's own plugins: the dependency scan reads the whole app, the logo module too.
  server = await createServer({ root: ROOT, configFile: false, plugins: [vue(), desktopAssets()], logLevel: 'error', server: { host: '127.0.0.1', port: 0 } });
  await server.listen();
  // A logo address that accepts the connection and never answers.
  silent = net.createServer(() => {}).listen(0, '127.0.0.1');
  const png = blackSquarePng();
  logos = http.createServer((request, response) => {
    const headers = { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' };
    if (request.url.startsWith('/cors')) headers['Access-Control-Allow-Origin'] = '*';
    response.writeHead(200, headers).end(png);
  }).listen(0, '127.0.0.1');
  browser = await chromium.launch({ executablePath: process.env.TAV_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox', '--headless', '--disable-gpu'] });
  page = await browser.newPage({ viewport: { width: 800, height: 2000 } });
  const { port } = server.httpServer.address();
  await page.goto(`http://127.0.0.1:${port}/browser/receipt.html`);
  await page.waitForFunction(() => typeof globalThis.showReceipt === 'function');
}, 120000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  silent?.close();
  logos?.close();
});

const payload = (length) => Array.from({ length }, (_, i) => 'AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA='[i % 44]).join('');

describe('printing a receipt in the browser', () => {
  const cases = [];
  for (const length of [120, 400, 700]) {
    cases.push([length, 'thermal-mini', '58mm'], [length, 'thermal-receipt', '80mm'], [length, 'thermal-detailed', '80mm'], [length, 'plain', '80mm']);
  }
  it.each(cases)('a %i-character QR on %s (%s) decodes from the bytes', async (length, slug, width) => {
    const value = payload(length);
    const result = await page.evaluate((options) => globalThis.showReceipt(options), { slug, width, qr: value });
    expect(result.error).toBe('');
    const pixels = pixelsOf(result.sent[0]);
    expect(pixels.rowBytes).toBe(width === '58mm' ? 48 : 72);
    expect(jsQR(pixels.data, pixels.width, pixels.height)?.data).toBe(value);
  }, 60000);

  it.each([['en'], ['ar']])('prints the %s receipt, a logo that never answers left out within 5 s', async (language) => {
    const logo = `http://127.0.0.1:${silent.address().port}/logo.png`;
    const result = await page.evaluate((options) => globalThis.showReceipt(options), { slug: 'thermal-receipt', width: '80mm', language, logo, qr: payload(120) });
    expect(result.error).toBe('');
    expect(result.elapsed).toBeLessThan(6500);
    const pixels = pixelsOf(result.sent[0]);
    expect(pixels.height).toBeGreaterThan(300);
  }, 60000);

  // Rows whose dots, read as whole modules, spell the symbol's bars.
  function barcodeRowsFound(pixels, bars) {
    let found = 0;
    for (let y = 0; y < pixels.height; y += 1) {
      let row = '';
      for (let x = 0; x < pixels.width; x += 1) row += pixels.data[(y * pixels.width + x) * 4] === 0 ? '1' : '0';
      const first = row.indexOf('1');
      const last = row.lastIndexOf('1');
      if (first < 0 || last - first + 1 !== 2 * bars.replace(/0+$/, '').replace(/^0+/, '').length) continue;
      let read = '';
      for (let x = first; x <= last; x += 2) read += row[x] === row[x + 1] ? row[x] : '?';
      if (read === bars.replace(/0+$/, '').replace(/^0+/, '')) found += 1;
    }
    return found;
  }

  // Dark dots in the top rows, where the receipt layout puts the logo.
  function darkDotsAtTop(pixels, rows) {
    let dark = 0;
    for (let i = 0; i < pixels.width * rows; i += 1) if (pixels.data[i * 4] === 0) dark += 1;
    return dark;
  }

  it.each([
    ['served with CORS', 'cors', true],
    ['served without CORS', 'plain', false],
  ])('a logo %s', async (name, path, printed) => {
    const logo = `http://127.0.0.1:${logos.address().port}/${path}/logo-${Date.now()}.png`;
    const result = await page.evaluate((options) => globalThis.showReceipt(options), { slug: 'thermal-receipt', width: '80mm', logo });
    expect(result.error).toBe('');
    const pixels = pixelsOf(result.sent[0]);
    // The 56 px logo is about 106 dots high above the business name.
    expect(darkDotsAtTop(pixels, 60) > 2000).toBe(printed);
  }, 60000);

  it.each([['en'], ['ar']])('the detailed %s receipt prints its barcode and QR', async (language) => {
    const result = await page.evaluate((options) => globalThis.showReceipt(options), { slug: 'thermal-detailed', width: '80mm', language, qr: payload(400) });
    expect(result.error).toBe('');
    const pixels = pixelsOf(result.sent[0]);
    expect(jsQR(pixels.data, pixels.width, pixels.height)?.data).toBe(payload(400));
    expect(barcodeRowsFound(pixels, await barcodeBars('POS-20250314-0042'))).toBeGreaterThan(30);
  }, 60000);
});
