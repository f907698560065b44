'use strict';
// The QR payload that a tax receipt carries: Base64 of five TLV fields (a
// tag byte, the length of the UTF-8 value in one byte, the value): 1 seller
// name, 2 VAT number, 3 time of the sale (ISO 8601), 4 total and 5 VAT, the
// amounts with two decimals.

const FIELDS = [['seller', 1], ['vatNumber', 2], ['time', 3], ['total', 4], ['vat', 5]];

function text(name, value) {
  if (value === undefined || value === null || value === '') throw new Error(`the tax QR needs ${name}`);
  if (name === 'total' || name === 'vat') {
    const amount = Number(value);
    if (!Number.isFinite(amount)) throw new Error(`the tax QR ${name} is not an amount: ${value}`);
    return amount.toFixed(2);
  }
  if (name === 'time') {
    const time = new Date(value);
    if (Number.isNaN(time.getTime())) throw new Error(`the tax QR time is not a time: ${value}`);
    return time.toISOString().replace(/\.\d{3}Z$/, 'Z'); // whole seconds, as tax QR codes carry
  }
  return String(value);
}

/** The Base64 payload for {seller, vatNumber, time, total, vat}. */
function taxQrPayload(fields) {
  const parts = FIELDS.map(([name, tag]) => {
    const value = Buffer.from(text(name, fields[name]), 'utf8');
    if (value.length > 255) throw new Error(`the tax QR ${name} is longer than 255 bytes`);
    return Buffer.concat([Buffer.from([tag, value.length]), value]);
  });
  return Buffer.concat(parts).toString('base64');
}

/** The fields of a payload, by tag: {1: seller, 2: VAT number, ...}. */
function readTaxQr(payload) {
  const bytes = Buffer.from(payload, 'base64');
  const fields = {};
  for (let at = 0; at < bytes.length;) {
    const tag = bytes[at];
    const length = bytes[at + 1];
    if (length === undefined || at + 2 + length > bytes.length) throw new Error('the tax QR payload is cut short');
    fields[tag] = bytes.subarray(at + 2, at + 2 + length).toString('utf8');
    at += 2 + length;
  }
  return fields;
}

module.exports = { taxQrPayload, readTaxQr };
