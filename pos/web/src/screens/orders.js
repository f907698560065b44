// The orders screen's rules: list queries and totals, the live items of an
// order, the order actions' forms and bodies, and the cart an order is paid
// from.
import { newCart } from '../core/cart.js';
import { fromMinorUnits, toMinorUnits } from '../core/money.js';
import { toAmount } from '../documents/receipt.js';
import { isVoidedItem } from '../documents/check.js';

export const PAGE_SIZE = 50;
export const ORDER_ACTIONS = ['void', 'transfer', 'split', 'merge', 'fire'];
export const VOID_REASON = { min: 3, max: 500 };
export const COURSE = { min: 1, max: 20 };

const present = (value) => value !== undefined && value !== null && value !== '';

/** A list path with the query keys locationId, search, page and limit, in this order. */
export function listPath(path, { locationId, search, page }) {
  const query = new URLSearchParams({
    locationId: locationId || '', search: search || '', page: String(page || 1), limit: String(PAGE_SIZE),
  });
  return `${path}?${query}`;
}

/** The list's total: `total` of the answer's member (meta, pagination), else its own, else the length. */
export function listTotal(answer, list, member) {
  const nested = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
  for (const value of [nested[member]?.total, nested.total]) {
    if (present(value) && Number.isFinite(Number(value))) return Number(value);
  }
  return list.length;
}

/** Whether the pager's next button is disabled on this page. */
export const lastPage = (page, total) => page * PAGE_SIZE >= total;

/** The order's items that still count: neither voided nor in status VOIDED. */
export function liveItems(order) {
  return (Array.isArray(order?.items) ? order.items : []).filter((item) => item && !isVoidedItem(item));
}

/** A fresh action form: no reason, table or source order, course 1. */
export function newActionForm() {
  return { reason: '', tableId: '', sourceOrderId: '', courseNo: 1 };
}

function courseGiven(value) {
  return present(value) && String(value).trim() !== '';
}

/** Whether an action form may be submitted. */
export function actionReady(action, form, tickedCount) {
  if (action === 'void') {
    const length = String(form.reason ?? '').trim().length;
    return length >= VOID_REASON.min && length <= VOID_REASON.max;
  }
  if (action === 'transfer') return present(form.tableId);
  if (action === 'merge') return present(form.sourceOrderId);
  if (action === 'split') return tickedCount > 0;
  if (action === 'fire') {
    if (!courseGiven(form.courseNo)) return true;
    const course = Number(form.courseNo);
    return Number.isInteger(course) && course >= COURSE.min && course <= COURSE.max;
  }
  return false;
}

/**
 * The POST body of an action: always the open order's version, then the
 * action's own fields. `source` is the merged order as just read.
 */
export function actionBody(action, order, form, { itemIds = [], source = null } = {}) {
  const body = { version: order.version };
  if (action === 'void') body.reason = String(form.reason ?? '').trim();
  if (action === 'transfer') body.tableId = form.tableId;
  if (action === 'split') body.itemIds = [...itemIds];
  if (action === 'merge') {
    body.sourceOrderId = source?.id;
    body.sourceVersion = source?.version;
  }
  if (action === 'fire' && courseGiven(form.courseNo)) body.courseNo = Number(form.courseNo);
  return body;
}

export function orderActionPath(orderId, action) {
  return `/fnb/orders/${encodeURIComponent(orderId)}/${action}`;
}

const trimmedText = (value) => (present(value) ? String(value).trim() : '');

function orderCustomer(order) {
  const client = order?.client && typeof order.client === 'object' ? order.client : null;
  const id = order?.clientId ?? client?.id;
  if (!present(id) && !client) return null;
  const fullName = `${trimmedText(client?.firstName)} ${trimmedText(client?.lastName)}`.trim();
  return {
    id: present(id) ? id : null,
    name: fullName || trimmedText(order.customerName),
    phone: client?.phone ?? null,
  };
}

function restaurantExtension(item) {
  const modifiers = (Array.isArray(item.modifiers) ? item.modifiers : []).map((modifier) => ({
    modifierId: modifier.modifierId, name: modifier.name, priceDelta: toAmount(modifier.priceDelta),
  }));
  const deltaMinor = modifiers.reduce((sum, modifier) => sum + (toMinorUnits(modifier.priceDelta) || 0), 0);
  return {
    type: 'RESTAURANT',
    modifiers,
    modifierTotalDelta: fromMinorUnits(deltaMinor),
    comboChoices: (Array.isArray(item.comboSelections) ? item.comboSelections : []).map((selection) => ({
      optionId: selection.optionId, name: selection.productName,
    })),
    courseNo: present(item.courseNo) ? Number(item.courseNo) : 1,
    fired: present(item.firedAt),
  };
}

function orderLine(item, newId) {
  return {
    clientLineId: newId(),
    sourceLineId: item.id,
    identity: {
      kind: present(item.comboId) ? 'COMBO' : 'PRODUCT',
      productId: item.productId ?? null,
      variantId: item.variantId ?? null,
      comboId: item.comboId ?? null,
      comboSizeId: item.comboSizeId ?? null,
    },
    name: item.name,
    nameAr: item.nameAr,
    quantity: toAmount(item.quantity),
    unitPrice: toAmount(item.unitPrice),
    taxRate: toAmount(item.taxRate),
    displayTotals: { subtotal: 0, discount: 0, tax: 0, total: 0 },
    extensions: [restaurantExtension(item)],
  };
}

/** A new cart for the sale context, filled from the order so selling can charge it. */
export function orderCart(order, context, newId = () => globalThis.crypto.randomUUID()) {
  const cart = newCart(context);
  cart.fulfilment = {
    orderId: order.id,
    orderVersion: order.version ?? null,
    type: order.orderType ?? null,
    tableId: order.tableId ?? null,
    guestCount: order.guestCount ?? null,
  };
  cart.customer = orderCustomer(order);
  cart.lines = liveItems(order).map((item) => orderLine(item, newId));
  return cart;
}
