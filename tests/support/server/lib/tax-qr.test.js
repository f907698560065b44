'use strict';
// node --test tests/support/server/lib/tax-qr.test.js
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { taxQrPayload, readTaxQr } = require('./tax-qr.js');

const SALE = { seller: 'Tavrenhold demo shop', vatNumber: '310122393500003', time: '2026-12-17T08:30:00Z', total: 16, vat: 2.09 };

test('five TLV fields in tag order, amounts with two decimals', () => {
  const bytes = Buffer.from(taxQrPayload(SALE), 'base64');
  assert.deepEqual([...bytes.subarray(0, 2)], [1, 20]);
  assert.equal(bytes.subarray(2, 22).toString(), 'Tavrenhold demo shop');
  assert.deepEqual(readTaxQr(taxQrPayload(SALE)),
    { 1: 'Tavrenhold demo shop', 2: '310122393500003', 3: '2026-12-17T08:30:00Z', 4: '16.00', 5: '2.09' });
});

test('a length counts the bytes of UTF-8, not the characters', () => {
  const fields = readTaxQr(taxQrPayload({ ...SALE, seller: 'متجر تافرنهولد' }));
  assert.equal(fields[1], 'متجر تافرنهولد');
  const bytes = Buffer.from(taxQrPayload({ ...SALE, seller: 'متجر' }), 'base64');
  assert.equal(bytes[1], Buffer.byteLength('متجر'));
});

test('a missing field, a value that is no amount and a value over 255 bytes are refused', () => {
  for (const fields of [{ ...SALE, vatNumber: '' }, { ...SALE, total: 'ten' }, { ...SALE, seller: 'x'.repeat(256) }]) {
    assert.throws(() => taxQrPayload(fields));
  }
  assert.throws(() => readTaxQr(Buffer.from([1, 5, 65]).toString('base64')), /cut short/);
});
