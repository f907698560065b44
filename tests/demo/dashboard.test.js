'use strict';
// The demo dashboard's receipts: their lines, their ESC/POS raster (which the
// desktop's own check accepts for 80 mm paper) and the words for each outcome.
//   TAV_ESCPOS_CHECK=PATH node --test tests/demo/dashboard.test.js
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const dashboard = require('../../tools/demo/dashboard.js');

const SHOP = { name: 'Tavrenhold demo shop', vatNumber: '310122393500003', tenantId: 't-demo' };
const ORDER = {
  id: 'order-1041', number: '1041', time: 'Today 08:12', total: 26, vat: 3.39,
  items: [{ name: 'Espresso', quantity: 2, price: 9 }, { name: 'Croissant', quantity: 1, price: 8 }],
};

function image(width, height, dark) {
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (const [x, y] of dark) data.fill(0, (y * width + x) * 4, (y * width + x) * 4 + 3);
  return { width, height, data };
}

test('a receipt names the shop, its VAT number, the order, each line and the total', () => {
  const texts = dashboard.receiptLines(SHOP, ORDER).map(([text, style]) => `${text}${style.amount ? ` ${style.amount}` : ''}`);
  for (const line of ['Tavrenhold demo shop', 'VAT 310122393500003', 'Order 1041', '2 × Espresso 18.00', '1 × Croissant 8.00',
    'VAT included 3.39', 'Total SAR 26.00']) {
    assert.ok(texts.includes(line), `no "${line}" in ${JSON.stringify(texts)}`);
  }
});

test('the raster: initialise, bands of at most 255 rows, dark dots set, feed and cut', () => {
  const bytes = dashboard.rasterize(image(576, 300, [[0, 0], [575, 299]]));
  assert.deepEqual([...bytes.subarray(0, 10)], [27, 64, 29, 118, 48, 0, 72, 0, 255, 0]);
  assert.equal(bytes[10], 0x80);
  const second = 10 + 72 * 255;
  assert.deepEqual([...bytes.subarray(second, second + 8)], [29, 118, 48, 0, 72, 0, 45, 0]);
  assert.deepEqual([...bytes.subarray(-8)], [0x01, 27, 100, 4, 29, 86, 66, 0]);
  assert.equal(bytes.length, 2 + 2 * 8 + 72 * 300 + 7);
  assert.ok(bytes.subarray(11, second).every((byte) => byte === 0), 'white paper printed dots');

  const check = process.env.TAV_ESCPOS_CHECK;
  if (check) {
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'dashboard-raster.')), 'receipt.bin');
    fs.writeFileSync(file, bytes);
    assert.match(execFileSync(check, [file, '80mm'], { encoding: 'utf8' }), /^ok /);
    fs.rmSync(path.dirname(file), { recursive: true });
  }
});

test('a print request of the order: a receipt job of its own for the demo printer', () => {
  const printer = { connectionType: 'NETWORK', host: '10.77.0.20', port: 9100 };
  assert.deepEqual(dashboard.printRequest({ shop: SHOP, printer }, ORDER, 'G0A=', 'job-1'), {
    operation: 'SEND', tenantId: 't-demo', destination: printer, payload: 'G0A=', width: '80mm',
    jobId: 'job-1', documentId: 'order-1041', documentKind: 'RECEIPT',
  });
});

test('each outcome in words: sent, already sent, and the refusal\'s own sentence', () => {
  const refusal = 'Approve this printer in Desktop printer approvals first.';
  for (const [ok, value, words] of [
    [true, { status: 'SENT' }, 'Sent to the printer'],
    [true, { status: 'ALREADY_SENT' }, 'Already sent to the printer'],
    [false, refusal, refusal],
    [false, new Error(refusal), refusal],
  ]) {
    assert.equal(dashboard.outcomeText(ok, value), words);
  }
});
