import { describe, it, expect } from 'vitest';
import { paymentHelpKey, quickCashButtons, tenderKinds, quoteExpired, shownTotals, nextRow, isZeroTotal, tendersOf, paymentCurrency, changeRowKind } from './payment.js';

describe('quick cash amounts', () => {
  it.each([
    [18.5, [['exact', 18.5], 20, 50, 100]],
    [20, [['exact', 20], 50, 100]],
    [100, [['exact', 100]]],
    [37.5, [['exact', 37.5], 40, 50, 100]],
    [0, []],
    [-5, []],
  ])('a cash portion of %s offers %j', (portion, offers) => {
    const shown = quickCashButtons(portion, 'SAR').map((entry) => (entry.exact ? ['exact', entry.amount] : entry.amount));
    expect(shown).toEqual(offers);
  });
});

describe('payment rules', () => {
  it.each([
    [0, 'CARD', ['', 'GC-2']],
    [1, 'CARD', ['AUTH-1', 'GC-2']],
    [1, 'CASH', ['AUTH-1', 'GC-2']],
  ])('changing the method of row %i to %s leaves the references %j', (index, kind, references) => {
    const rows = [{ kind: 'CARD', reference: 'AUTH-1' }, { kind: 'GIFT_CARD', reference: 'GC-2' }];
    changeRowKind(rows, index, kind);
    expect(rows[index].kind).toBe(kind);
    expect(rows.map((row) => row.reference)).toEqual(references);
  });

  it.each([
    [{ offline: true }, true, ['CASH']],
    [{}, false, ['CASH', 'CARD', 'BANK_TRANSFER']],
    [{}, true, ['CASH', 'CARD', 'BANK_TRANSFER', 'GIFT_CARD']],
  ])('a quote %j with gift cards %s offers %j', (quote, gift, kinds) => {
    expect(tenderKinds(quote, gift).map(([kind]) => kind)).toEqual(kinds);
  });

  it.each([
    ['an offline total', { offline: true }, ['CASH'], 'offlinePaymentHelp'],
    ['cash alone', { total: 5 }, ['CASH'], null],
    ['cash and a card', { total: 5 }, ['CASH', 'CARD'], 'paymentCaution'],
    ['a bank transfer', { total: 5 }, ['BANK_TRANSFER'], null],
  ])('paying %s shows %s', (name, quote, kinds, key) => {
    expect(paymentHelpKey(quote, kinds.map((kind) => ({ kind })))).toBe(key);
  });

  it.each([
    [undefined, false], ['', false], ['2026-01-01T00:00:00.000Z', true], ['2026-01-01T00:00:01.000Z', true],
    ['2026-01-01T00:00:01.001Z', false], ['not a time', true],
  ])('a quote expiring at %j has expired at 00:00:01: %s', (expiresAt, expired) => {
    expect(quoteExpired({ expiresAt }, Date.parse('2026-01-01T00:00:01.000Z'))).toBe(expired);
  });

  it('shows the quote when confirmed, else the cart totals', () => {
    const cart = { source: 'RETAIL', context: { pricesTaxInclusive: true }, lines: [{ unitPrice: 18, quantity: 3, taxRate: 15 }] };
    expect(shownTotals(null, cart)).toEqual({ subtotal: 46.95, tax: 7.05, discount: 0, total: 54 });
    expect(shownTotals({ subtotal: 40, tax: 6, discount: 5.4, total: 48.6 }, cart)).toEqual({ subtotal: 40, tax: 6, discount: 5.4, total: 48.6 });
    expect(shownTotals(null, null)).toEqual({ subtotal: 0, tax: 0, discount: 0, total: 0 });
  });

  it.each([[12.345, 12.35], [0, 0], [-3, 0], [NaN, 0]])('a further row for %s remaining is cash of %s', (remaining, amount) => {
    expect(nextRow(remaining, 'SAR')).toMatchObject({ kind: 'CASH', amount, reference: '' });
  });

  it('reads a zero total in minor units and sends amounts as numbers', () => {
    expect(isZeroTotal({ total: '0.00' }, 'SAR')).toBe(true);
    expect(isZeroTotal({ total: 0.004 }, 'SAR')).toBe(true);
    expect(isZeroTotal({ total: 0.01 }, 'SAR')).toBe(false);
    expect(isZeroTotal(null, 'SAR')).toBe(false);
    expect(tendersOf([{ tenderId: 't', kind: 'CARD', amount: '12.50', reference: 'R1' }, { tenderId: 'u', kind: 'CASH', amount: '1', reference: 'x' }], 'SAR'))
      .toEqual([{ tenderId: 't', kind: 'CARD', amount: 12.5, reference: 'R1' }, { tenderId: 'u', kind: 'CASH', amount: 1, reference: '' }]);
    // A typed third decimal is sent as the amount that was checked and shown.
    expect(tendersOf([{ tenderId: 'c', kind: 'CASH', amount: '10.005' }], 'SAR')[0].amount).toBe(10.01);
    expect(paymentCurrency(null, { currency: 'AED' })).toBe('AED');
    expect(paymentCurrency({ currency: 'KWD' }, { currency: 'AED' })).toBe('KWD');
    expect(paymentCurrency(null, null)).toBe('SAR');
  });
});
