import { afterEach, describe, expect, it } from 'vitest';
import { bindCoreContext } from './context.js';
import { LocalizedError } from './errors.js';
import {
  allocateChange, cartSummary, cartTotals, checkTenders, checkoutPayload, newCart, newCartLine,
  restaurantLineTotals, retailLineTotals,
} from './cart.js';

afterEach(() => bindCoreContext());

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const context = {
  tenantId: 't1', locationId: 'l1', deviceId: 'd1', operatorId: 'm1', profile: 'RETAIL',
  currency: 'SAR', pricesTaxInclusive: true,
};

function restaurantLine(unitPrice, quantity, taxRate, modifierTotalDelta = 0) {
  return { unitPrice, quantity, taxRate, extensions: [{ type: 'RESTAURANT', modifierTotalDelta }] };
}

describe('newCart', () => {
  it('starts an empty retail cart with its own ids and a copy of the context', () => {
    const cart = newCart(context);
    expect(Object.keys(cart)).toEqual([
      'version', 'cartId', 'idempotencyKey', 'source', 'context', 'customer', 'fulfilment', 'pricing',
      'notes', 'lines', 'displayTotals', 'createdAt', 'updatedAt',
    ]);
    expect(cart).toMatchObject({
      version: 1, source: 'RETAIL', context, customer: null, fulfilment: null, pricing: {}, notes: '',
      lines: [], displayTotals: { subtotal: 0, discount: 0, tax: 0, total: 0 },
    });
    expect(cart.cartId).toMatch(UUID);
    expect(cart.idempotencyKey).toMatch(UUID);
    expect(cart.idempotencyKey).not.toBe(cart.cartId);
    expect(cart.context).not.toBe(context);
    expect(cart.updatedAt).toBe(cart.createdAt);
    expect(Number.isFinite(Date.parse(cart.createdAt))).toBe(true);
  });

  it.each(['QUICK_SERVICE', 'TABLE_SERVICE', 'TAKEAWAY', 'DELIVERY'])('sells %s as a restaurant takeaway', (profile) => {
    const cart = newCart({ ...context, profile });
    expect(cart.source).toBe('RESTAURANT');
    expect(cart.fulfilment).toEqual({ type: 'TAKEAWAY' });
  });

  it('takes no register and tax-inclusive prices when the context does not say', () => {
    const cart = newCart({ tenantId: 't1', profile: 'SERVICE' });
    expect(cart.context).toMatchObject({ deviceId: null, pricesTaxInclusive: true, profile: 'SERVICE' });
    expect(cart.source).toBe('RETAIL');
  });
});

describe('newCartLine', () => {
  const product = { id: 'p1', name: 'Tea', nameAr: 'شاي', price: '18.00', taxRate: 15, taxCategory: 'Z' };

  it('makes a product line', () => {
    const line = newCartLine(product);
    expect(Object.keys(line)).toEqual([
      'clientLineId', 'identity', 'name', 'nameAr', 'quantity', 'unitPrice', 'taxRate', 'taxCategory',
      'displayTotals', 'extensions',
    ]);
    expect(line).toMatchObject({
      identity: { kind: 'PRODUCT', productId: 'p1' }, name: 'Tea', nameAr: 'شاي', quantity: 1,
      unitPrice: 18, taxRate: 15, taxCategory: 'Z',
      displayTotals: { subtotal: 18, discount: 0, tax: 0, total: 18 }, extensions: [],
    });
    expect(line.clientLineId).toMatch(UUID);
  });

  it('joins the variant name and takes its price and id', () => {
    const line = newCartLine(product, 'PRODUCT', { id: 'v1', name: 'Large', nameAr: 'كبير', price: 21 });
    expect(line).toMatchObject({
      identity: { kind: 'PRODUCT', productId: 'p1', variantId: 'v1' },
      name: 'Tea \u00B7 Large', nameAr: 'شاي \u00B7 كبير', unitPrice: 21,
    });
    expect(newCartLine({ id: 'p2', name: 'Cake' }, 'PRODUCT', { id: 'v2', name: 'Slice' }).nameAr).toBe('Cake \u00B7 Slice');
  });

  it.each([
    [{ id: 's1', name: 'Cut', sellingPrice: 40 }, 'SERVICE', null, { kind: 'SERVICE', serviceId: 's1' }, 40, [{ type: 'SERVICE' }]],
    [{ id: 'm1', name: 'Gold', price: 99 }, 'MEMBERSHIP', null, { kind: 'MEMBERSHIP', membershipId: 'm1' }, 99, [{ type: 'MEMBERSHIP' }]],
    [{ id: 'k1', name: 'Pack' }, 'PACKAGE', null, { kind: 'PACKAGE', packageId: 'k1' }, 0, []],
    [{ id: 'g1', name: 'Gift', price: 5 }, 'GIFT_CARD', 250, { kind: 'GIFT_CARD', giftCardProductId: 'g1' }, 250, [{ type: 'GIFT_CARD', amount: 250 }]],
    [{ id: 'c1', name: 'Meal', price: 30 }, 'COMBO', { id: 'z1', name: 'Big', price: 35 }, { kind: 'COMBO', comboId: 'c1', comboSizeId: 'z1' }, 35, []],
  ])('makes a %j line of kind %s', (item, kind, option, identity, unitPrice, extensions) => {
    expect(newCartLine(item, kind, option)).toMatchObject({ identity, unitPrice, extensions });
  });

  it.each([
    ['RETAIL', { taxRate: 0 }, 0],
    ['RETAIL', {}, 15],
    ['TAKEAWAY', {}, 5],
    ['RETAIL', { taxRate: null }, 15],
  ])('takes the tax rate of the item or the %s default', (profile, item, rate) => {
    bindCoreContext({ profile: () => profile, taxDefaults: () => ({ defaultSalesTaxRate: 15, defaultRestaurantTaxRate: 5 }) });
    expect(newCartLine({ id: 'p', name: 'X', price: 1, ...item }).taxRate).toBe(rate);
  });

  it('gives restaurant lines one restaurant extension', () => {
    bindCoreContext({ profile: () => 'TABLE_SERVICE' });
    expect(newCartLine({ id: 'p', name: 'Soup', price: 12 }).extensions).toEqual([
      { type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 0, comboChoices: [], courseNo: 1 },
    ]);
  });

  it('refuses an unknown kind', () => {
    expect(() => newCartLine({ id: 'x' }, 'TICKET')).toThrow(TypeError);
  });
});

describe('line totals', () => {
  it.each([
    ['retail inclusive', retailLineTotals, { unitPrice: 18, quantity: 1, taxRate: 15 }, true, { subtotal: 15.65, tax: 2.35, total: 18 }],
    ['retail inclusive x3', retailLineTotals, { unitPrice: 18, quantity: 3, taxRate: 15 }, true, { subtotal: 46.95, tax: 7.05, total: 54 }],
    ['retail exclusive', retailLineTotals, { unitPrice: 10, quantity: 3, taxRate: 15 }, false, { subtotal: 30, tax: 4.5, total: 34.5 }],
    ['retail exclusive half cent', retailLineTotals, { unitPrice: 14.5, quantity: 1, taxRate: 15 }, false, { subtotal: 14.5, tax: 2.18, total: 16.68 }],
    ['retail rate 0 inclusive', retailLineTotals, { unitPrice: 18, quantity: 2, taxRate: 0 }, true, { subtotal: 36, tax: 0, total: 36 }],
    ['retail rate 0 exclusive', retailLineTotals, { unitPrice: 18, quantity: 2 }, false, { subtotal: 36, tax: 0, total: 36 }],
    ['retail missing price', retailLineTotals, { quantity: 2, taxRate: 15 }, false, { subtotal: 0, tax: 0, total: 0 }],
    ['restaurant inclusive x3', restaurantLineTotals, restaurantLine(18, 3, 15), true, { subtotal: 46.96, tax: 7.04, total: 54 }],
    ['restaurant exclusive', restaurantLineTotals, restaurantLine(10, 3, 15), false, { subtotal: 30, tax: 4.5, total: 34.5 }],
    ['restaurant modifiers', restaurantLineTotals, restaurantLine(10, 2, 15, 2.5), false, { subtotal: 25, tax: 3.75, total: 28.75 }],
    ['restaurant clamped', restaurantLineTotals, restaurantLine(18, 3, 15, -20), true, { subtotal: 0, tax: 0, total: 0 }],
    ['restaurant rate 0', restaurantLineTotals, restaurantLine(18, 3, 0), true, { subtotal: 54, tax: 0, total: 54 }],
    ['restaurant without extension', restaurantLineTotals, { unitPrice: 18, quantity: 1, taxRate: 15 }, true, { subtotal: 15.65, tax: 2.35, total: 18 }],
  ])('%s', (name, totals, line, inclusive, expected) => {
    expect(totals(line, inclusive)).toEqual(expected);
  });
});

describe('cart totals', () => {
  function cartOf(source, inclusive, lines) {
    return { source, context: { pricesTaxInclusive: inclusive }, lines: lines.map((line, at) => ({ clientLineId: `l${at}`, ...line })) };
  }

  it.each([
    ['RETAIL', true, [{ unitPrice: 18, quantity: 3, taxRate: 15 }, { unitPrice: 5, quantity: 1, taxRate: 0 }], { subtotal: 51.95, tax: 7.05, discount: 0, total: 59 }],
    ['RETAIL', false, [{ unitPrice: 10, quantity: 3, taxRate: 15 }, { unitPrice: 0.1, quantity: 3, taxRate: 15 }], { subtotal: 30.3, tax: 4.55, discount: 0, total: 34.85 }],
    ['RESTAURANT', true, [restaurantLine(18, 3, 15), restaurantLine(7, 1, 15, 1)], { subtotal: 53.92, tax: 8.08, discount: 0, total: 62 }],
    ['RESTAURANT', false, [restaurantLine(10, 3, 15)], { subtotal: 30, tax: 4.5, discount: 0, total: 34.5 }],
    ['RETAIL', true, [], { subtotal: 0, tax: 0, discount: 0, total: 0 }],
  ])('%s inclusive=%s', (source, inclusive, lines, expected) => {
    const cart = cartOf(source, inclusive, lines);
    expect(cartSummary(cart)).toEqual(expected);
    const totals = cartTotals(cart);
    expect(totals.lines.map((line) => line.clientLineId)).toEqual(lines.map((_, at) => `l${at}`));
  });

  it('leaves a discount or tip to the server', () => {
    const cart = cartOf('RETAIL', true, [{ unitPrice: 18, quantity: 1, taxRate: 15 }]);
    cart.pricing = { cartDiscount: { type: 'FIXED', value: 5 }, tip: { type: 'FIXED', value: 2 } };
    expect(cartSummary(cart)).toEqual({ subtotal: 15.65, tax: 2.35, discount: 0, total: 18 });
  });
});

describe('checkTenders', () => {
  const cash = (amount) => ({ kind: 'CASH', amount });
  const card = (amount) => ({ kind: 'CARD', amount, reference: '' });
  it.each([
    ['nothing to pay', 0, [], undefined, { issue: '', valid: true, remaining: 0, cash: 0, change: 0, tendered: 0 }],
    ['cash and card with change', 54.5, [cash(20), card(34.5)], 50, { issue: '', valid: true, remaining: 0, cash: 20, change: 30, tendered: 50 }],
    ['exact card', 54.5, [card(54.5)], '', { issue: '', remaining: 0, cash: 0, change: 0, tendered: 0 }],
    ['short by a cent', 54.5, [card(54.49)], undefined, { issue: 'paymentRemaining', remaining: 0.01, valid: false }],
    ['over by a cent', 54.5, [card(54.51)], undefined, { issue: 'paymentOverpaid', remaining: -0.01 }],
    ['blank gift reference before the sum', 54.5, [{ kind: 'GIFT_CARD', amount: 1, reference: '  ' }], undefined, { issue: 'giftReferenceRequired' }],
    ['gift card with reference', 10, [{ kind: 'GIFT_CARD', amount: 10, reference: 'GC-1' }], undefined, { issue: '' }],
    ['no tenders', 10, [], undefined, { issue: 'invalidPayment' }],
    ['zero tender', 10, [cash(0), card(10)], 10, { issue: 'invalidPayment' }],
    ['empty amount', 10, [cash('')], 10, { issue: 'invalidPayment' }],
    ['negative total', -1, [cash(1)], 1, { issue: 'invalidPayment' }],
    ['zero total with a tender', 0, [cash(1)], 1, { issue: 'invalidPayment' }],
    ['no total', undefined, [cash(1)], 1, { issue: 'invalidPayment' }],
    ['cash not entered', 10, [cash(10)], '', { issue: 'cashInsufficient', change: 0, tendered: 10 }],
    ['cash short', 10, [cash(10)], 9.99, { issue: 'cashInsufficient' }],
    ['cash exact', 10, [cash(10)], 10, { issue: '', change: 0, tendered: 10 }],
    ['float sum', 0.3, [cash(0.1), cash(0.2)], 0.3, { issue: '', cash: 0.3 }],
  ])('%s', (name, total, tenders, received, expected) => {
    expect(checkTenders(total, tenders, received, 'SAR')).toMatchObject(expected);
  });
});

describe('allocateChange', () => {
  it('puts the change on the last cash tender', () => {
    const tenders = [
      { tenderId: 'a', kind: 'CASH', amount: 10 },
      { tenderId: 'b', kind: 'CARD', amount: 20, reference: '1234' },
      { tenderId: 'c', kind: 'CASH', amount: 24.5 },
    ];
    const allocated = allocateChange(tenders, 50, 'SAR');
    expect(allocated).toEqual([
      { tenderId: 'a', kind: 'CASH', amount: 10, tendered: 10, change: 0 },
      { tenderId: 'b', kind: 'CARD', amount: 20, reference: '1234' },
      { tenderId: 'c', kind: 'CASH', amount: 24.5, tendered: 40, change: 15.5 },
    ]);
    expect(allocated[1]).not.toBe(tenders[1]);
    expect(tenders[0]).not.toHaveProperty('change');
  });

  it.each([
    ['received short', [{ kind: 'CASH', amount: 20 }], 10, [{ kind: 'CASH', amount: 20, tendered: 20, change: 0 }]],
    ['nothing received', [{ kind: 'CASH', amount: 20 }], '', [{ kind: 'CASH', amount: 20, tendered: 20, change: 0 }]],
    ['one cash tender', [{ kind: 'CASH', amount: 20 }, { kind: 'CARD', amount: 34.5 }], 50, [{ kind: 'CASH', amount: 20, tendered: 50, change: 30 }, { kind: 'CARD', amount: 34.5 }]],
    ['no cash', [{ kind: 'GIFT_CARD', amount: 5, reference: 'G' }], 50, [{ kind: 'GIFT_CARD', amount: 5, reference: 'G' }]],
  ])('%s', (name, tenders, received, expected) => {
    expect(allocateChange(tenders, received, 'SAR')).toEqual(expected);
  });
});

describe('checkoutPayload', () => {
  const NOW = Date.parse('2026-03-01T10:00:00.000Z');
  function setup(quoteFields = {}) {
    const cart = newCart(context);
    cart.lines.push(newCartLine({ id: 'p1', name: 'Tea', price: 54.5 }));
    const quote = { cartId: cart.cartId, idempotencyKey: cart.idempotencyKey, quoteId: 'q1', total: 54.5, currency: 'SAR', ...quoteFields };
    return { cart, quote };
  }
  const paid = [{ tenderId: 't', kind: 'CASH', amount: 20 }, { tenderId: 'u', kind: 'CARD', amount: 34.5 }];

  it('returns a deep copy of cart, quote and tenders', () => {
    const { cart, quote } = setup({ expiresAt: '2026-03-01T10:05:00.000Z' });
    const payload = checkoutPayload(cart, quote, paid, NOW);
    expect(payload).toEqual({ cart, quote, tenders: paid });
    expect(payload.cart).not.toBe(cart);
    expect(payload.tenders[0]).not.toBe(paid[0]);
  });

  it.each([
    ['no lines', (s) => { s.cart.lines = []; }, paid, 'errRefreshTotal'],
    ['another cart', (s) => { s.quote.cartId = 'other'; }, paid, 'errRefreshTotal'],
    ['another key', (s) => { s.quote.idempotencyKey = 'other'; }, paid, 'errRefreshTotal'],
    ['expired a millisecond ago', (s) => { s.quote.expiresAt = new Date(NOW - 1).toISOString(); }, paid, 'errTotalExpired'],
    ['expiring now', (s) => { s.quote.expiresAt = new Date(NOW).toISOString(); }, paid, 'errTotalExpired'],
    ['unreadable expiry', (s) => { s.quote.expiresAt = 'soon'; }, paid, 'errTotalExpired'],
    ['no tenders', () => {}, [], 'errInvalidPayment'],
    ['a zero tender', () => {}, [...paid, { kind: 'CASH', amount: 0 }], 'errInvalidPayment'],
    ['a text tender', () => {}, [{ kind: 'CASH', amount: 'x' }], 'errInvalidPayment'],
    ['a cent short', () => {}, [{ kind: 'CARD', amount: 54.49 }], 'errPaymentsMustEqual'],
  ])('refuses %s', (name, change, tenders, key) => {
    const state = setup();
    change(state);
    let thrown = null;
    try {
      checkoutPayload(state.cart, state.quote, tenders, NOW);
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(LocalizedError);
    expect(thrown.key).toBe(key);
  });

  it('lets a quote total of 0 pass without tenders', () => {
    const { cart, quote } = setup({ total: 0 });
    expect(checkoutPayload(cart, quote, [], NOW).tenders).toEqual([]);
  });

  it('compares in minor units', () => {
    const { cart, quote } = setup({ total: 0.3 });
    expect(() => checkoutPayload(cart, quote, [{ kind: 'CASH', amount: 0.1 }, { kind: 'CASH', amount: 0.2 }], NOW)).not.toThrow();
  });
});
