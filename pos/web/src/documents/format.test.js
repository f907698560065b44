import { afterEach, describe, expect, it } from 'vitest';
import { DATE_FORMATS, makeTemplateFormat } from './format.js';
import { bindSignedInBusiness } from './business.js';

const instant = '2025-03-04T23:30:00Z'; // 5 March 02:30 in Riyadh

afterEach(() => bindSignedInBusiness(null));

describe('templateFormat', () => {
  it.each([
    ['DD/MM/YY', '05/03/25'],
    ['MM/DD/YYYY', '03/05/2025'],
    ['MM/DD/YY', '03/05/25'],
    ['YYYY-MM-DD', '2025-03-05'],
    ['YYYY/MM/DD', '2025/03/05'],
    ['DD.MM.YYYY', '05.03.2025'],
    ['DD MMM YYYY', '05 Mar 2025'],
    ['MMM DD, YYYY', 'Mar 05, 2025'],
    ['DD MMMM YYYY', '05 March 2025'],
    ['MMMM DD, YYYY', 'March 05, 2025'],
    ['YYYY年MM月DD日', '2025年03月05日'],
    ['DD/MM/YYYY', '05/03/2025'],
    ['something else', '05/03/2025'],
  ])('%s', (dateFormat, expected) => {
    const { fmtDate } = makeTemplateFormat({ timezone: 'Asia/Riyadh', dateFormat }, 'en');
    expect(fmtDate(instant)).toBe(expected);
  });

  it('covers the twelve layouts', () => {
    expect(DATE_FORMATS).toHaveLength(12);
  });

  it('UTC without a zone, the signed-in business zone next', () => {
    expect(makeTemplateFormat({}, 'en').fmtDate(instant)).toBe('04/03/2025');
    bindSignedInBusiness(() => ({ timezone: 'Asia/Riyadh' }));
    expect(makeTemplateFormat({}, 'en').fmtDate(instant)).toBe('05/03/2025');
  });

  it.each([['not a date'], [null], ['']])('unreadable %j gives an en dash', (value) => {
    expect(makeTemplateFormat({}, 'en').fmtDate(value)).toBe('\u2013');
  });

  it('Arabic month names with Latin digits', () => {
    const { fmtDate } = makeTemplateFormat({ timezone: 'Asia/Riyadh', dateFormat: 'DD MMMM YYYY' }, 'ar');
    expect(fmtDate(instant)).toBe('05 مارس 2025');
  });

  it.each([
    [12.5, undefined, 'en', '\u20C1\u00a012.50'],
    ['7', 'sar', 'en', '\u20C1\u00a07.00'],
    [10, 'USD', 'en', '$10.00'],
    ['x', 'SAR', 'en', '\u20C1\u00a00.00'],
    [5, 'BAD CODE', 'en', 'BAD CODE 5.00'],
  ])('fmtCurrency(%j, %j)', (amount, currency, language, expected) => {
    expect(makeTemplateFormat({ currency: 'SAR' }, language).fmtCurrency(amount, currency)).toBe(expected);
  });

  it('the riyal sign in Arabic with Latin digits', () => {
    const text = makeTemplateFormat({}, 'ar').fmtCurrency(1234.5);
    expect(text).toContain('\u20C1');
    expect(text).toMatch(/1,234\.50/);
  });

  it('a bad zone does not throw', () => {
    expect(makeTemplateFormat({ timezone: 'Bad/Zone' }, 'en').fmtDate(instant)).toMatch(/^0[45]\/03\/2025$/);
  });
});
