import { afterEach, describe, expect, it } from 'vitest';
import { bindCoreContext } from './context.js';
import {
  cashPortion, currencyDecimals, formatMoney, fromMinorUnits, normalizeMoney, quickCashAmounts,
  round2, roundTo, shownMoney, toMinorUnits,
} from './money.js';

afterEach(() => bindCoreContext());

describe('rounding', () => {
  it.each([
    [1.005, 1.01], [2.675, 2.68], [8.575, 8.58], [9.995, 10], [1.004, 1], [0.125, 0.13],
    [-1.005, -1.01], [-2.675, -2.68], [-0.004, 0], [0, 0], [123456.785, 123456.79],
    [14.5 * 0.15, 2.18], [0.1 + 0.2, 0.3],
  ])('round2(%s) is %s', (x, expected) => {
    expect(round2(x)).toBe(expected);
  });

  it('rounds to other places and never gives minus zero', () => {
    expect(roundTo(2.5, 0)).toBe(3);
    expect(roundTo(-2.5, 0)).toBe(-3);
    expect(roundTo(1.0005, 3)).toBe(1.001);
    expect(Object.is(round2(-0.001), 0)).toBe(true);
  });

  it.each([NaN, Infinity, -Infinity, '1.5', null, undefined])('roundTo(%s) is NaN', (x) => {
    expect(roundTo(x)).toBeNaN();
  });

  it('rounds every half cent below 1000 away from zero and agrees with minor units', () => {
    const wrong = [];
    for (let k = 0; k < 100000; k += 1) {
      const x = (10 * k + 5) / 1000;
      if (round2(x) !== (k + 1) / 100) wrong.push(x);
      if (toMinorUnits(x) !== k + 1 || toMinorUnits(-x) !== -(k + 1)) wrong.push(x);
      if (round2(-x) !== -round2(x) || round2(x) !== fromMinorUnits(toMinorUnits(x))) wrong.push(x);
    }
    expect(wrong).toEqual([]);
  });

  it.each([5, 15])('rounds the %s %% tax of every amount up to 2000.00 as decimal half up', (rate) => {
    const wrong = [];
    for (let cents = 1; cents <= 200000; cents += 1) {
      const tax = round2((cents / 100) * rate / 100);
      if (toMinorUnits(tax) !== Math.floor((cents * rate + 50) / 100)) wrong.push(cents);
    }
    expect(wrong).toEqual([]);
  });
});

describe('minor units', () => {
  it.each([
    [0.07, 7], [1.005, 101], [-1.005, -101], ['12.34', 1234], [' 5 ', 500], [0, 0],
    ['', NaN], [null, NaN], [undefined, NaN], ['abc', NaN], [Infinity, NaN],
  ])('toMinorUnits(%j) is %s', (amount, expected) => {
    expect(toMinorUnits(amount, 'SAR')).toBe(expected);
  });

  it('converts back and normalizes', () => {
    expect(fromMinorUnits(1234, 'SAR')).toBe(12.34);
    expect(fromMinorUnits(NaN)).toBeNaN();
    expect(normalizeMoney('7.005')).toBe(7.01);
    expect(normalizeMoney('')).toBeNaN();
    expect(['SAR', 'USD', 'JPY', 'KWD', undefined].map(currencyDecimals)).toEqual([2, 2, 2, 2, 2]);
  });
});

describe('quick cash amounts', () => {
  it.each([
    [37.5, [37.5, 40, 50, 100]],
    [40, [40, 50, 100]],
    [100, [100]],
    [0.01, [0.01, 10, 50, 100]],
    [120, [120, 150, 200]],
    [123.45, [123.45, 130, 150, 200]],
    [0, []],
    [-5, []],
    ['', []],
  ])('for a cash portion of %s', (portion, expected) => {
    expect(quickCashAmounts(portion)).toEqual(expected);
  });

  it('sums the cash tenders in minor units, so a float sum adds no step', () => {
    const tenders = [
      { kind: 'CASH', amount: 0.3 }, { kind: 'CASH', amount: 8.9 }, { kind: 'CASH', amount: 0.8 },
      { kind: 'CARD', amount: 5 },
    ];
    expect(0.3 + 8.9 + 0.8).toBeGreaterThan(10);
    expect(cashPortion(tenders)).toBe(10);
    expect(quickCashAmounts(tenders)).toEqual([10, 50, 100]);
    expect(quickCashAmounts([{ kind: 'CARD', amount: 9 }])).toEqual([]);
  });
});

describe('formatMoney', () => {
  it.each([
    ['en', 1234.5, 'SAR', '\u20C1\u00A01,234.50'],
    ['en', 2.675, 'SAR', '\u20C1\u00A02.68'],
    ['en', undefined, 'SAR', '\u20C1\u00A00.00'],
    ['en', 12, 'USD', '$12.00'],
    ['en', 12, 'JPY', '¥12.00'],
  ])('%s %s %s', (language, amount, currency, expected) => {
    expect(formatMoney(amount, currency, language)).toBe(expected);
  });

  it('keeps Latin digits and the locale order in Arabic', () => {
    expect(formatMoney(1234.5, 'SAR', 'ar')).toBe('\u200F1,234.50\u00A0\u20C1\u200F');
    const text = formatMoney(1234.5, 'SAR', 'ar');
    expect(text).toContain('\u20C1');
    expect(text).toMatch(/1,234\.50/);
    expect(text).not.toMatch(/[\u0660-\u0669]/);
    expect(text).not.toMatch(/ر\.?س/);
  });

  it.each([
    ['en', 1234.5, {}, '\u20C1\u00A01,234.50'],
    ['ar', 1234.5, {}, '\u20661,234.50\u00A0\u20C1\u2069'],
    ['ar', -6, {}, '\u2066-6.00\u00A0\u20C1\u2069'],
    ['ar', 6, { negated: true }, '\u2066\u22126.00\u00A0\u20C1\u2069'],
    ['en', 6, { negated: true }, '\u2212\u20C1\u00A06.00'],
  ])('a screen shows %s %s %j as %j: in Arabic one isolated run, without direction marks', (language, amount, options, shown) => {
    expect(shownMoney(amount, 'SAR', language, options)).toBe(shown);
  });

  it('uses the business currency and language by default', () => {
    bindCoreContext({ currency: () => 'USD', language: () => 'en' });
    expect(formatMoney(3)).toBe('$3.00');
  });

  it('shows an unknown currency code beside the amount', () => {
    expect(formatMoney(3, 'NOT-A-CODE', 'en')).toBe('NOT-A-CODE 3.00');
  });
});
