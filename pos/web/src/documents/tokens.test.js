import { describe, expect, it } from 'vitest';
import { fillTokens, formatValue, readPath } from './tokens.js';

const context = {
  doc: { number: 'S-1', currency: 'SAR', issueDate: '2025-03-14T23:30:00Z', taxInvoiceType: 'simplified' },
  tenant: { name: 'Dar', address: { street: 'King Fahd Rd', city: 'Riyadh' } },
  client: null,
  totals: { discount: 0, total: 115 },
  items: [{ name: 'Tea' }],
};
const en = { locale: 'en-US' };

describe('fillTokens', () => {
  it.each([
    ['spaces inside braces and around the bar', '{{  doc.number | text }}', 'S-1'],
    ['an unknown formatter gives the plain value', '{{doc.number|shout}}', 'S-1'],
    ['0 is not empty', '{{totals.discount}}', 'SAR\u00a00.00'],
    ['an object gives empty text', '[{{tenant.address}}]', '[]'],
    ['a missing step gives the fallback', '{{client.fullName}}', ''],
    ['inherited properties are not followed', '{{doc.constructor}}|{{doc.number.length}}|{{doc.__proto__}}', '||'],
    ['array indices are followed', '{{items.0.name}}', 'Tea'],
    ['text outside tokens stays', 'No. {{doc.number}}!', 'No. S-1!'],
    ['the simplified title in English', '{{doc.taxInvoiceTitle}}', 'Simplified Tax Invoice'],
    ['percent divides by 100', '{{doc.rate|percent}}', '12.5%'],
  ])('%s', (name, text, expected) => {
    expect(fillTokens(text, { ...context, doc: { ...context.doc, rate: 12.5 } }, en)).toBe(expected);
  });

  it.each([
    [{ language: 'ar' }, 'فاتورة ضريبية مبسطة'],
    [{ language: 'en' }, 'Simplified Tax Invoice'],
  ])('titles by language %j', (options, expected) => {
    expect(fillTokens('{{doc.taxInvoiceTitle}}', context, { ...en, ...options })).toBe(expected);
  });

  it('a given title wins, and the standard title is the default', () => {
    expect(fillTokens('{{doc.taxInvoiceTitle}}', { doc: { taxInvoiceTitle: 'INVOICE' } }, en)).toBe('INVOICE');
    expect(fillTokens('{{doc.taxInvoiceTitle}}', { doc: {} }, en)).toBe('Tax Invoice');
  });

  it.each([
    ['UTC', '{{doc.issueDate}}', 'Mar 14, 2025'],
    ['Asia/Riyadh', '{{doc.issueDate}}', 'Mar 15, 2025'],
    ['Asia/Riyadh', '{{print.date}}', 'Mar 15, 2025'],
    ['Mars/Olympus', '{{doc.number}}', 'S-1'],
  ])('dates in the business zone %s', (timeZone, text, expected) => {
    const now = new Date('2025-03-14T21:30:00Z');
    expect(fillTokens(text, context, { ...en, timeZone, now })).toBe(expected);
  });

  it('a bad zone or currency code does not throw', () => {
    const filled = fillTokens('{{doc.issueDate|datetime}} {{totals.total}}', context, { ...en, timeZone: 'Nowhere/X', currency: 'NOT A CODE' });
    expect(filled).toMatch(/2025/);
    expect(filled).toMatch(/NOT A CODE 115\.00$/);
  });

  it('an Arabic locale is Gregorian with Latin digits', () => {
    expect(fillTokens('{{totals.total|number}}', context, { locale: 'AR-EG' })).toBe('115');
  });

  it.each([undefined, null, ''])('empty text %j gives ""', (text) => {
    expect(fillTokens(text, context)).toBe('');
  });
});

describe('formatValue and readPath', () => {
  it.each([
    [[1, 2], 'text', ''],
    ['not a date', 'date', 'not a date'],
    ['abc', 'currency', 'abc'],
    ['12.5', 'percent', '12.5%'],
  ])('%j as %s', (value, formatter, expected) => {
    expect(formatValue(value, formatter, { locale: 'en-US', currency: 'SAR' })).toBe(expected);
  });

  it('reads only own properties of plain objects', () => {
    class Hidden { constructor() { this.secret = 1; } }
    expect(readPath({ a: new Hidden() }, 'a.secret')).toBeUndefined();
    expect(readPath({ a: { toString: 'x' } }, 'a.toString')).toBe('x');
    expect(readPath({}, 'hasOwnProperty')).toBeUndefined();
  });
});
