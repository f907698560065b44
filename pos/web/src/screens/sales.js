// The sales screen's refund rules: the form's defaults, each item's amount,
// the amount to confirm and the body of the refund or void. Server amounts may
// be texts: they are read through `toAmount`, added and compared in minor units.
import { fromMinorUnits, normalizeMoney, toMinorUnits } from '../core/money.js';
import { toAmount } from '../documents/receipt.js';
import { localName } from '../state/page.js';

export const REFUND_METHODS = ['CASH', 'CARD', 'BANK_TRANSFER'];
export const REFUND_REASON = { min: 3, max: 1000 };

const present = (value) => value !== undefined && value !== null && value !== '';

/** The refund form of a sale, at its defaults. */
export function newRefundForm(sale) {
  return {
    status: 'REFUNDED',
    refundReason: '',
    refundMethod: 'CASH',
    refundAmount: toAmount(sale?.totalAmount),
    createCreditNote: true,
    skipStockRestore: false,
    itemIds: [],
  };
}

/** An item's amount: `totalPrice`, else `totalAmount`, else 0. */
export function saleItemAmount(item) {
  if (present(item?.totalPrice)) return toAmount(item.totalPrice);
  return toAmount(item?.totalAmount);
}

const saleItems = (sale) => (Array.isArray(sale?.items) ? sale.items : []);

function tickedItems(form, sale) {
  if (form.status !== 'REFUNDED') return [];
  const ticked = new Set((form.itemIds ?? []).map(String));
  return saleItems(sale).filter((item) => ticked.has(String(item.id)));
}

/** The ticked items' names in the POS language, for the confirmation. */
export const tickedNames = (form, sale) => tickedItems(form, sale).map((item) => localName(item));

/** The sale total for a void; else the ticked items' sum; else the entered amount,
 * in whole minor units as it was checked and is shown. */
export function confirmAmount(form, sale, currency) {
  if (form.status === 'VOIDED') return toAmount(sale?.totalAmount);
  const ticked = tickedItems(form, sale);
  if (ticked.length === 0) return normalizeMoney(toAmount(form.refundAmount), currency);
  const minor = ticked.reduce((sum, item) => sum + (toMinorUnits(saleItemAmount(item), currency) || 0), 0);
  return fromMinorUnits(minor, currency);
}

/** An entered refund amount: from 0.01 up to the sale total, in minor units. */
export function refundAmountValid(amount, sale, currency) {
  const minor = toMinorUnits(amount, currency);
  return Number.isFinite(minor) && minor >= 1 && minor <= toMinorUnits(toAmount(sale?.totalAmount), currency);
}

/** Whether the refund form may be submitted. */
export function refundFormValid(form, sale, currency) {
  const reason = String(form.refundReason ?? '').trim().length;
  if (reason < REFUND_REASON.min || reason > REFUND_REASON.max) return false;
  if (!REFUND_METHODS.includes(form.refundMethod)) return false;
  if (form.status === 'VOIDED') return true;
  if (form.status !== 'REFUNDED') return false;
  return tickedItems(form, sale).length > 0 || refundAmountValid(form.refundAmount, sale, currency);
}

/** The PATCH body: `refundItemIds` when items are ticked, else `refundAmount` as a number. */
export function refundBody(form, sale, currency) {
  const body = {
    status: form.status,
    refundReason: String(form.refundReason ?? '').trim(),
    refundMethod: form.refundMethod,
    createCreditNote: form.createCreditNote !== false,
    skipStockRestore: form.skipStockRestore === true,
  };
  const ticked = tickedItems(form, sale);
  if (ticked.length > 0) body.refundItemIds = ticked.map((item) => item.id);
  else body.refundAmount = confirmAmount(form, sale, currency);
  return body;
}
