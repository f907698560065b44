import { describe, it, expect } from 'vitest';
import { posState } from '../state/pos-state.js';
import {
  newRefundForm, saleItemAmount, confirmAmount, refundAmountValid, refundFormValid, refundBody, tickedNames,
} from './sales.js';

const sale = {
  id: 's1',
  status: 'COMPLETED',
  totalAmount: '30.30',
  items: [
    { id: 'a', name: 'Tea', totalPrice: '10.10', totalAmount: '99' },
    { id: 'b', name: 'Cake', totalAmount: '20.20' },
    { id: 'c', name: 'Gift' },
  ],
};
const form = (fields = {}) => ({ ...newRefundForm(sale), refundReason: 'Damaged', ...fields });

describe('the refund form', () => {
  it('starts as a cash refund of the whole sale with a credit note', () => {
    expect(newRefundForm(sale)).toEqual({
      status: 'REFUNDED', refundReason: '', refundMethod: 'CASH', refundAmount: 30.3, createCreditNote: true, skipStockRestore: false, itemIds: [],
    });
  });

  it.each([
    [{ totalPrice: '10.10', totalAmount: '99' }, 10.1],
    [{ totalAmount: '20.20' }, 20.2],
    [{ totalPrice: '', totalAmount: 3 }, 3],
    [{}, 0],
    [{ totalPrice: 'n/a' }, 0],
  ])('the amount of %j is %d', (item, amount) => {
    expect(saleItemAmount(item)).toBe(amount);
  });

  it.each([
    ['a void confirms the sale total', { status: 'VOIDED', itemIds: ['a'] }, 30.3],
    ['two ticked items add in minor units', { itemIds: ['a', 'b'] }, 30.3],
    ['an item without an amount adds nothing', { itemIds: ['b', 'c'] }, 20.2],
    ['no ticks confirm the entered amount', { refundAmount: '12.5' }, 12.5],
    ['an entered amount in whole minor units, as checked', { refundAmount: '30.304' }, 30.3],
  ])('%s', (name, fields, amount) => {
    expect(confirmAmount(form(fields), sale, 'SAR')).toBe(amount);
  });

  it.each([
    ['0.01', true], ['30.30', true], ['30.31', false], ['0', false], ['0.004', false], ['', false], ['abc', false],
  ])('an entered amount of %j is valid: %s', (amount, valid) => {
    expect(refundAmountValid(amount, sale, 'SAR')).toBe(valid);
  });

  it.each([
    ['a refund with an amount and reason', {}, true],
    ['a reason of two letters', { refundReason: ' ab ' }, false],
    ['a reason over 1000 letters', { refundReason: 'x'.repeat(1001) }, false],
    ['an amount above the total without ticks', { refundAmount: 31 }, false],
    ['an amount above the total with ticks', { refundAmount: 31, itemIds: ['a'] }, true],
    ['a void ignores the amount', { status: 'VOIDED', refundAmount: 0 }, true],
    ['an unknown method', { refundMethod: 'CHEQUE' }, false],
  ])('%s is valid: %s', (name, fields, valid) => {
    expect(refundFormValid(form(fields), sale, 'SAR')).toBe(valid);
  });
});

describe('the refund body', () => {
  it.each([
    ['ticked items send their ids without an amount', { itemIds: ['b', 'a'], refundMethod: 'CARD' },
      { status: 'REFUNDED', refundReason: 'Damaged', refundMethod: 'CARD', createCreditNote: true, skipStockRestore: false, refundItemIds: ['a', 'b'] }],
    ['no ticks send the amount as a number', { refundAmount: '12.50', refundReason: '  Damaged  ' },
      { status: 'REFUNDED', refundReason: 'Damaged', refundMethod: 'CASH', createCreditNote: true, skipStockRestore: false, refundAmount: 12.5 }],
    ['a void sends the sale total, never ticked items', { status: 'VOIDED', itemIds: ['a'], refundMethod: 'BANK_TRANSFER' },
      { status: 'VOIDED', refundReason: 'Damaged', refundMethod: 'BANK_TRANSFER', createCreditNote: true, skipStockRestore: false, refundAmount: 30.3 }],
  ])('%s', (name, fields, body) => {
    expect(refundBody(form(fields), sale, 'SAR')).toEqual(body);
  });

  it('names the ticked items for a refund only', () => {
    expect(tickedNames(form({ itemIds: ['b', 'a'] }), sale)).toEqual(['Tea', 'Cake']);
    expect(tickedNames(form({ status: 'VOIDED', itemIds: ['a'] }), sale)).toEqual([]);
  });

  it('names them in Arabic when the item has an Arabic name', () => {
    const named = { ...sale, items: sale.items.map((item) => (item.id === 'a' ? { ...item, nameAr: 'شاي' } : item)) };
    posState.language = 'ar';
    try {
      expect(tickedNames(form({ itemIds: ['a', 'b'] }), named)).toEqual(['شاي', 'Cake']);
    } finally {
      posState.language = 'en';
    }
  });
});
