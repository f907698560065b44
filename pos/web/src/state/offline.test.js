import { describe, it, expect } from 'vitest';
import {
  offlineSaleBlockers, offlineAuthorisationTime, offlineQuote, newOfflineSale, offlineTotalsDiffer, rebuildCashTender,
} from './offline.js';
import { retailCart } from './test-support.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const OPEN = { id: 'cs1', status: 'OPEN' };
const OFFLINE_CONFIG = { capabilities: { offlineCarts: true } };
const HOUR = 3_600_000;

const blockers = (cart, { configuration = OFFLINE_CONFIG, session = OPEN, authorisedAt = NOW - HOUR, now = NOW, lastSeen = 0 } = {}) => (
  offlineSaleBlockers(cart, configuration, session, authorisedAt, now, lastSeen));

describe('offlineSaleBlockers', () => {
  it('allows a cash-only retail cart on an open, prepared register', () => {
    expect(blockers(retailCart())).toEqual([]);
  });

  it.each([
    [12 * HOUR, []],
    [12 * HOUR + 1, ['offlineRenewAuthorization']],
    [-1, ['offlineRenewAuthorization']],
  ])('authorisation %i ms old', (age, expected) => {
    expect(blockers(retailCart(), { authorisedAt: NOW - age })).toEqual(expected);
  });

  it.each([
    [6 * 60_000, ['offlineClockRollback']],
    [4 * 60_000, []],
  ])('a device clock %i ms behind the last recorded time', (behind, expected) => {
    expect(blockers(retailCart(), { lastSeen: NOW + behind })).toEqual(expected);
  });

  it('a register never prepared cannot sell offline', () => {
    expect(offlineAuthorisationTime(NOW, 0)).toBe(0);
    expect(offlineAuthorisationTime(NOW, NOW - 5)).toBe(NOW - 5);
    expect(blockers(retailCart(), { authorisedAt: 0 })).toEqual(['offlineRenewAuthorization']);
  });

  it('gives every blocker together, in order', () => {
    const cart = retailCart([
      { unitPrice: 10, quantity: 0, taxRate: 15 },
      { unitPrice: 5, quantity: 1, taxRate: 15, identity: { kind: 'SERVICE', serviceId: 's1' } },
    ], {
      context: { deviceId: null, currency: 'SAR' },
      fulfilment: { type: 'DINE_IN' },
      pricing: { tip: { type: 'FIXED', value: 2 }, discountCodes: ['X'] },
    });
    expect(blockers(cart, {
      configuration: { capabilities: {} }, session: { id: 'cs1', status: 'CLOSED' }, authorisedAt: 0, lastSeen: NOW + 10 * 60_000,
    })).toEqual([
      'offlineClockRollback', 'offlineRenewAuthorization', 'offlineProfileUnavailable', 'offlineSessionRequired',
      'offlineSelectRegister', 'offlineRestaurantOnline', 'offlineProductsOnly', 'offlineDiscountsOnline', 'offlineInvalidPricing',
    ]);
  });

  it.each([
    ['a tip', { pricing: { tip: { type: 'FIXED', value: 1 } } }, 'offlineDiscountsOnline'],
    ['a discount code', { pricing: { discountCodes: ['SPRING'] } }, 'offlineDiscountsOnline'],
    ['a cart discount', { pricing: { cartDiscount: { type: 'PERCENT', value: 10 } } }, 'offlineDiscountsOnline'],
    ['a dine-in fulfilment', { fulfilment: { type: 'DINE_IN' } }, 'offlineRestaurantOnline'],
    ['an existing order', { fulfilment: { type: 'TAKEAWAY', orderId: 'o1' } }, 'offlineRestaurantOnline'],
    ['no lines', { lines: [] }, 'offlineSelectRegister'],
  ])('blocks %s', (name, overrides, key) => {
    expect(blockers(retailCart(undefined, overrides))).toEqual([key]);
  });

  it.each([
    ['a service line', { identity: { kind: 'SERVICE', serviceId: 's1' } }, 'offlineProductsOnly'],
    ['a zero quantity', { quantity: 0 }, 'offlineInvalidPricing'],
    ['a negative price', { unitPrice: -1 }, 'offlineInvalidPricing'],
    ['a price that is no number', { unitPrice: Number.NaN }, 'offlineInvalidPricing'],
  ])('blocks %s', (name, line, key) => {
    expect(blockers(retailCart([{ unitPrice: 10, quantity: 1, taxRate: 15, ...line }]))).toEqual([key]);
  });
});

describe('the offline sale record', () => {
  const cart = retailCart([{ unitPrice: 11.5, quantity: 2, taxRate: 15 }]);
  const quote = offlineQuote(cart);
  const cash = (amount, extra = {}) => ({ tenderId: 't-1', kind: 'CASH', amount, ...extra });

  it('quotes the device totals with the cart keys', () => {
    expect(quote).toMatchObject({ total: 23, currency: 'SAR', cartId: cart.cartId, idempotencyKey: cart.idempotencyKey, quoteId: `offline-${cart.cartId}`, offline: true, discount: 0 });
  });

  it('is a QUEUED copy with a local receipt number', () => {
    const sale = newOfflineSale(cart, quote, [cash(23)], 't1:m1:b1:r1', NOW, { sessionId: 'cs1', verifiedAt: NOW - HOUR, memberId: 'm1' });
    expect(sale).toMatchObject({
      id: cart.idempotencyKey, kind: 'OFFLINE_SALE', status: 'QUEUED', scope: 't1:m1:b1:r1', sessionId: 'cs1', memberId: 'm1',
      createdAt: new Date(NOW).toISOString(), verifiedAt: new Date(NOW - HOUR).toISOString(), localReceipt: `OFF-${NOW}-cart-000`,
    });
    expect(sale.draftCart).not.toBe(cart);
    expect(sale.draftCart).toEqual(cart);
  });

  it.each([
    [[{ kind: 'CARD', amount: 23 }], 'errOfflineCashOnly'],
    [[], 'errOfflineCashOnly'],
    [[cash(0)], 'errOfflineCashOnly'],
    [[cash(22.99)], 'errOfflineCashMustEqual'],
  ])('refuses tenders %j', (tenders, key) => {
    expect(() => newOfflineSale(cart, quote, tenders, 's', NOW)).toThrow(expect.objectContaining({ key }));
  });

  it('compares totals in minor units', () => {
    expect(offlineTotalsDiffer(quote, { ...quote, total: 23.001 })).toBe(false);
    expect(offlineTotalsDiffer(quote, { ...quote, total: 24 })).toBe(true);
    expect(offlineTotalsDiffer(quote, { ...quote, tax: quote.tax + 0.01 })).toBe(true);
  });

  it.each([
    [1, { amount: 24, tendered: 51, change: 27 }],
    [-1, { amount: 22, tendered: 50, change: 28 }],
    [0, { amount: 23, tendered: 50, change: 27 }],
  ])('rebuilds one cash tender with an adjustment of %d', (adjustment, expected) => {
    const job = { tenders: [cash(23, { tendered: 50, change: 27 })] };
    expect(rebuildCashTender(job, 23 + adjustment, adjustment, 'SAR')).toMatchObject({ tenderId: 't-1', kind: 'CASH', ...expected });
  });
});
