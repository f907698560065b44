import { describe, expect, it } from 'vitest';
import { receiptDateTime } from './receipt-view.js';

describe('receiptDateTime', () => {
  it.each([
    ['2025-03-04T08:05:00Z', 'Asia/Riyadh', 'en', '04/03/2025, 11:05'],
    ['2025-03-04T22:30:00Z', 'Asia/Riyadh', 'en', '05/03/2025, 01:30'],
    ['2025-03-04T22:30:00Z', 'UTC', 'en', '04/03/2025, 22:30'],
    ['not a time', 'UTC', 'en', null],
  ])('%s in %s (%s) reads %j', (value, zone, language, shown) => {
    expect(receiptDateTime(value, zone, language)).toBe(shown);
  });

  it('pads the day in Arabic too, with Latin digits', () => {
    expect(receiptDateTime('2025-03-04T08:05:00Z', 'Asia/Riyadh', 'ar')).toMatch(/^04\u200f?\/03\u200f?\/2025/);
  });
});
