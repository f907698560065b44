'use strict';
// The QR payload that tax invoices carry: Base64 of a TLV list, each field a
// one-byte tag, a one-byte length and its UTF-8 bytes. Tags: 1 seller name,
// 2 VAT number, 3 time of the invoice (ISO 8601), 4 total with VAT, 5 VAT.

const TAGS = [
  ['sellerName', 1],
  ['vatNumber', 2],
  ['time', 3],
  ['total', 4],
  ['vatTotal', 5],
];

function amountText(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) throw new Error('tax QR: an amount must be a number');
  return number.toFixed(2);
}

/**
 * The payload for {sellerName, vatNumber, time (Date or ISO text), total,
 * vatTotal}. Amounts are written with two decimals; a field longer than
 * 255 bytes cannot be written and throws.
 */
function taxQrPayload(fields) {
  const values = {
    sellerName: String(fields.sellerName ?? ''),
    vatNumber: String(fields.vatNumber ?? ''),
    time: new Date(fields.time).toISOString().replace(/\.\d{3}Z$/, 'Z'),
    total: amountText(fields.total),
    vatTotal: amountText(fields.vatTotal),
  };
  const parts = TAGS.map(([name, tag]) => {
    const bytes = Buffer.from(values[name], 'utf8');
    if (bytes.length > 255) throw new Error(`tax QR: ${name} is longer than 255 bytes`);
    return Buffer.concat([Buffer.from([tag, bytes.length]), bytes]);
  });
  return Buffer.concat(parts).toString('base64');
}

module.exports = { taxQrPayload };
