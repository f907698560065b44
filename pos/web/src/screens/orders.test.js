import { describe, it, expect } from 'vitest';
import {
  listPath, listTotal, lastPage, liveItems, actionReady, actionBody, orderActionPath, orderCart, newActionForm,
} from './orders.js';

const context = {
  tenantId: 't1', locationId: 'b1', deviceId: 'r1', operatorId: 'm1', profile: 'TABLE_SERVICE', currency: 'SAR', pricesTaxInclusive: true,
};

const order = {
  id: 'o1',
  orderNumber: 'ORD-7',
  version: 4,
  orderType: 'DINE_IN',
  tableId: 'tb2',
  guestCount: 3,
  clientId: 'c9',
  client: { firstName: ' Huda ', lastName: '', phone: '+966 5' },
  customerName: 'Guest',
  items: [
    {
      id: 'i1', name: 'Kabsa', nameAr: 'كبسة', quantity: '2', unitPrice: '30.50', taxRate: '15', productId: 'p1', variantId: 'v1',
      modifiers: [{ modifierId: 'm1', name: 'Extra rice', priceDelta: '0.10' }, { modifierId: 'm2', name: 'Sauce', priceDelta: 0.2 }],
      courseNo: 2, firedAt: '2025-03-14T20:00:00Z',
    },
    { id: 'i2', name: 'Meal', quantity: 1, unitPrice: 40, comboId: 'cb1', comboSizeId: 'cs1', comboSelections: [{ optionId: 'op1', productName: 'Cola' }] },
    { id: 'i3', name: 'Soup', quantity: 1, unitPrice: 12, isVoided: true },
    { id: 'i4', name: 'Salad', quantity: 1, unitPrice: 9, status: 'VOIDED' },
  ],
};

describe('list queries and totals', () => {
  it('keeps the query keys in order, encoded', () => {
    expect(listPath('/fnb/orders', { locationId: 'b 1', search: 'a&b', page: 2 }))
      .toBe('/fnb/orders?locationId=b+1&search=a%26b&page=2&limit=50');
  });

  it.each([
    [{ orders: [1, 2], meta: { total: 120 } }, 'meta', 120],
    [{ orders: [1, 2], meta: {}, total: '80' }, 'meta', 80],
    [{ sales: [1, 2], pagination: { total: 0 } }, 'pagination', 0],
    [{ sales: [1, 2], meta: { total: 9 } }, 'pagination', 2],
    [[1, 2, 3], 'meta', 3],
    [null, 'meta', 2],
  ])('%j with %s totals %i', (answer, member, total) => {
    expect(listTotal(answer, Array.isArray(answer) ? answer : [1, 2], member)).toBe(total);
  });

  it.each([[1, 0, true], [1, 50, true], [1, 51, false], [2, 100, true], [2, 101, false]])('page %i of %i is last: %s', (page, total, last) => {
    expect(lastPage(page, total)).toBe(last);
  });
});

describe('the action forms', () => {
  it.each([
    ['void', { reason: '  ab ' }, 0, false],
    ['void', { reason: 'abc' }, 0, true],
    ['void', { reason: 'x'.repeat(501) }, 0, false],
    ['transfer', { tableId: '' }, 0, false],
    ['transfer', { tableId: 'tb1' }, 0, true],
    ['merge', { sourceOrderId: '' }, 0, false],
    ['merge', { sourceOrderId: 'o2' }, 0, true],
    ['split', {}, 0, false],
    ['split', {}, 2, true],
    ['fire', { courseNo: 1 }, 0, true],
    ['fire', { courseNo: '' }, 0, true],
    ['fire', { courseNo: 21 }, 0, false],
    ['fire', { courseNo: 0 }, 0, false],
    ['fire', { courseNo: 1.5 }, 0, false],
  ])('%s with %j and %i ticked is ready: %s', (action, form, ticked, ready) => {
    expect(actionReady(action, { ...newActionForm(), ...form }, ticked)).toBe(ready);
  });

  it.each([
    ['void', { reason: ' Wrong table order ' }, {}, { version: 4, reason: 'Wrong table order' }],
    ['transfer', { tableId: 'tb5' }, {}, { version: 4, tableId: 'tb5' }],
    ['split', {}, { itemIds: ['i1', 'i2'] }, { version: 4, itemIds: ['i1', 'i2'] }],
    ['merge', { sourceOrderId: 'o2' }, { source: { id: 'o2', version: 9 } }, { version: 4, sourceOrderId: 'o2', sourceVersion: 9 }],
    ['fire', { courseNo: '2' }, {}, { version: 4, courseNo: 2 }],
    ['fire', { courseNo: '' }, {}, { version: 4 }],
  ])('%s sends %j', (action, form, extra, body) => {
    expect(actionBody(action, order, { ...newActionForm(), ...form }, extra)).toEqual(body);
  });

  it('posts to the order path, the id encoded', () => {
    expect(orderActionPath('o/1', 'void')).toBe('/fnb/orders/o%2F1/void');
  });
});

describe('an order as a cart', () => {
  const ids = () => { let n = 0; return () => `line-${++n}`; };

  it('drops voided items and fills every line from its item', () => {
    expect(liveItems(order).map((item) => item.id)).toEqual(['i1', 'i2']);
    const cart = orderCart(order, context, ids());
    expect(cart.source).toBe('RESTAURANT');
    expect(cart.fulfilment).toEqual({ orderId: 'o1', orderVersion: 4, type: 'DINE_IN', tableId: 'tb2', guestCount: 3 });
    expect(cart.customer).toEqual({ id: 'c9', name: 'Huda', phone: '+966 5' });
    expect(cart.lines).toEqual([
      {
        clientLineId: 'line-1',
        sourceLineId: 'i1',
        identity: { kind: 'PRODUCT', productId: 'p1', variantId: 'v1', comboId: null, comboSizeId: null },
        name: 'Kabsa',
        nameAr: 'كبسة',
        quantity: 2,
        unitPrice: 30.5,
        taxRate: 15,
        displayTotals: { subtotal: 0, discount: 0, tax: 0, total: 0 },
        extensions: [{
          type: 'RESTAURANT',
          modifiers: [{ modifierId: 'm1', name: 'Extra rice', priceDelta: 0.1 }, { modifierId: 'm2', name: 'Sauce', priceDelta: 0.2 }],
          modifierTotalDelta: 0.3,
          comboChoices: [],
          courseNo: 2,
          fired: true,
        }],
      },
      {
        clientLineId: 'line-2',
        sourceLineId: 'i2',
        identity: { kind: 'COMBO', productId: null, variantId: null, comboId: 'cb1', comboSizeId: 'cs1' },
        name: 'Meal',
        nameAr: undefined,
        quantity: 1,
        unitPrice: 40,
        taxRate: 0,
        displayTotals: { subtotal: 0, discount: 0, tax: 0, total: 0 },
        extensions: [{ type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 0, comboChoices: [{ optionId: 'op1', name: 'Cola' }], courseNo: 1, fired: false }],
      },
    ]);
  });

  it.each([
    [{ clientId: null, client: null, customerName: 'Walk in' }, null],
    [{ clientId: 'c1', client: null, customerName: 'Mona' }, { id: 'c1', name: 'Mona', phone: null }],
    [{ clientId: 'c1', client: { firstName: 'Sara', lastName: 'Ali' } }, { id: 'c1', name: 'Sara Ali', phone: null }],
    [{ clientId: 'c1' }, { id: 'c1', name: '', phone: null }],
  ])('the customer of %j is %j', (fields, customer) => {
    expect(orderCart({ id: 'o', items: [], ...fields }, context).customer).toEqual(customer);
  });
});
