import { describe, it, expect } from 'vitest';
import { intlFormat } from './intl.js';

describe('intlFormat', () => {
  it('makes a formatter once for the same locale and options', () => {
    const first = intlFormat(Intl.NumberFormat, 'en-US', { style: 'currency', currency: 'SAR' });
    expect(intlFormat(Intl.NumberFormat, 'en-US', { style: 'currency', currency: 'SAR' })).toBe(first);
    expect(intlFormat(Intl.NumberFormat, 'en-US', { style: 'currency', currency: 'USD' })).not.toBe(first);
    expect(first.format(1.5)).toBe(new Intl.NumberFormat('en-US', { style: 'currency', currency: 'SAR' }).format(1.5));
  });

  it('answers null for arguments Intl refuses, every time', () => {
    expect(intlFormat(Intl.NumberFormat, 'en-US', { style: 'currency', currency: 'NOT A CODE' })).toBeNull();
    expect(intlFormat(Intl.NumberFormat, 'en-US', { style: 'currency', currency: 'NOT A CODE' })).toBeNull();
    expect(intlFormat(Intl.DateTimeFormat, 'en-US', { timeZone: 'Nowhere/Land' })).toBeNull();
  });

  it('keeps a date formatter only when it names its zone, as the device zone may change', () => {
    const zoned = intlFormat(Intl.DateTimeFormat, 'en-GB', { timeZone: 'Asia/Riyadh', hour: '2-digit' });
    expect(intlFormat(Intl.DateTimeFormat, 'en-GB', { timeZone: 'Asia/Riyadh', hour: '2-digit' })).toBe(zoned);
    const local = intlFormat(Intl.DateTimeFormat, 'en-GB', { hour: '2-digit' });
    expect(intlFormat(Intl.DateTimeFormat, 'en-GB', { hour: '2-digit' })).not.toBe(local);
  });
});
