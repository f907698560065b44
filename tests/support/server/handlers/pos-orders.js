'use strict';
// The restaurant orders and the sales side of the POS API, under /api/v1,
// served by pos-shop (it shares that handler's state, helpers, faults and keyed
// replay): tables, open orders, one order and its guest check, the order
// operations with optimistic versions, the sales list with its lookup by key,
// receipts, and refunds or voids of a sale.
//
// State (every member optional):
//   tables   [{id, name}]; /fnb/tables adds each table's open orders
//   orders   [{id, orderNumber, status, orderType, totalAmount, tableId,
//            locationId, version, items: [{id, name, quantity, unitPrice,
//            totalAmount, courseNo, firedAt, isVoided}], ...}]
//   sales    as pos-shop records them; a seeded sale may carry items and
//            totalAmount for its receipt
//   bootstrap.tenant  the business of receipts and checks; with a vatNumber its
//            receipts carry the tax QR payload (lib/tax-qr.js) as
//            invoiceContext.qrCodeData
//   receiptTemplate  the business's receipt template, sent with each receipt
// Operations (op names for faults in brackets):
//   GET  /fnb/tables [tables], /fnb/orders [orders] (open orders; locationId,
//        search on the order number, page, limit; {orders, meta: {total}}),
//        /fnb/orders/ID [order], /fnb/orders/ID/check [check]
//   POST /fnb/orders/ID/void|transfer|split|merge|fire: the body's `version`
//        must be the order's (else 409 VERSION_CONFLICT); each answers the
//        changed order and raises its version; merge checks `sourceVersion`
//   GET  /sales [sales] (idempotencyKey, else search on the sale number, page,
//        limit; newest first; {sales, pagination: {total}}),
//        /sales/ID/receipt [receipt] ({sale, tenant, invoiceContext} and the
//        sale's numbers; invoiceContext.qrCodeData is the tax QR payload of
//        the business's name and VAT number and the sale's time, total and
//        tax, as lib/tax-qr.js writes it)
//   PATCH /sales/ID: status REFUNDED or VOIDED of a COMPLETED sale, kept with
//        the refund fields; a resend with the same key is replayed by pos-shop
// Kept here: the orders and sales changed in place; refunds [{saleId, body}].

const { taxQrPayload } = require('../lib/tax-qr.js');

const CLOSED = ['VOIDED', 'CANCELLED', 'SETTLED', 'MERGED'];
const minor = (amount) => Math.round(Number(amount || 0) * 100);
const major = (cents) => (cents === 0 ? 0 : cents / 100);

function prepareOrders(state) {
  state.orders ??= [];
  state.tables ??= [];
  state.sales ??= [];
  state.refunds ??= [];
}

const isOpen = (order) => !CLOSED.includes(order.status);
const findOrder = (state, id) => state.orders.find((order) => String(order.id) === String(id));
const tableOf = (state, id) => state.tables.find((table) => String(table.id) === String(id));
const liveItems = (order) => (order.items || []).filter((item) => !item.isVoided && item.status !== 'VOIDED');
const itemTotal = (item) => minor(item.totalAmount ?? Number(item.unitPrice || 0) * Number(item.quantity || 0));

function withTable(state, order) {
  const table = order.tableId === undefined || order.tableId === null ? null : tableOf(state, order.tableId);
  return { ...order, table: table ? { name: table.name } : null };
}

function pageOf(list, query) {
  const limit = Math.max(1, Number(query.get('limit')) || 50);
  const page = Math.max(1, Number(query.get('page')) || 1);
  return { items: list.slice((page - 1) * limit, page * limit), total: list.length, page, limit };
}

const matches = (text, search) => !search || String(text || '').toLowerCase().includes(search.toLowerCase());

function ordersList(state, query, helpers) {
  const locationId = query.get('locationId');
  const open = state.orders.filter((order) => isOpen(order)
    && (!locationId || order.locationId === undefined || String(order.locationId) === locationId)
    && matches(order.orderNumber, query.get('search')));
  const shown = pageOf(open, query);
  return helpers.ok(state, { orders: shown.items.map((order) => withTable(state, order)), meta: { total: shown.total } });
}

function tablesList(state, query, helpers) {
  return helpers.ok(state, state.tables.map((table) => ({
    ...table,
    orders: state.orders.filter((order) => isOpen(order) && String(order.tableId) === String(table.id))
      .map((order) => ({ id: order.id, orderNumber: order.orderNumber, totalAmount: order.totalAmount })),
  })));
}

function oneOrder(state, id, helpers) {
  const order = findOrder(state, id);
  return order ? helpers.ok(state, withTable(state, order)) : helpers.failure(404, 'NOT_FOUND', 'No such order.');
}

function orderCheck(state, id, helpers) {
  const order = findOrder(state, id);
  if (!order) return helpers.failure(404, 'NOT_FOUND', 'No such order.');
  return helpers.ok(state, { order: withTable(state, order), tenant: (state.bootstrap && state.bootstrap.tenant) || null });
}

function salesList(state, query, helpers) {
  const key = query.get('idempotencyKey');
  const newest = [...state.sales].reverse();
  const found = key === null || state.ignoreSalesFilter
    ? newest.filter((sale) => matches(sale.saleNumber, query.get('search')))
    : newest.filter((sale) => sale.idempotencyKey === key || sale.checkoutKey === key);
  const shown = pageOf(found, query);
  return helpers.ok(state, { sales: shown.items, pagination: { total: shown.total, page: shown.page, limit: shown.limit } });
}

// A business with a VAT number puts the tax QR on each receipt: seller, VAT
// number, time of the sale, its total and its VAT.
function invoiceContextOf(tenant, sale, totalAmount, completedAt) {
  if (!tenant || !tenant.vatNumber) return undefined;
  return {
    qrCodeData: taxQrPayload({
      seller: tenant.legalNameAr || tenant.legalNameEn || tenant.name, vatNumber: tenant.vatNumber, time: completedAt, total: totalAmount, vat: sale.taxAmount ?? 0,
    }),
  };
}

function receipt(state, saleId, helpers) {
  const sale = state.sales.find((entry) => entry.id === saleId);
  if (!sale) return helpers.failure(404, 'NOT_FOUND', 'No such sale.');
  const totalAmount = sale.totalAmount ?? sale.total;
  const completedAt = sale.completedAt ?? sale.createdAt;
  const tenant = (state.bootstrap && state.bootstrap.tenant) || null;
  const invoiceContext = invoiceContextOf(tenant, sale, totalAmount, completedAt);
  return helpers.ok(state, {
    saleId: sale.id,
    receiptNumber: sale.receiptNumber,
    saleNumber: sale.saleNumber,
    total: totalAmount,
    status: sale.status,
    sale: { ...sale, totalAmount, items: sale.items || [], completedAt },
    tenant,
    ...(invoiceContext ? { invoiceContext } : {}),
    ...(state.receiptTemplate ? { template: state.receiptTemplate } : {}),
  });
}

function retotal(order) {
  order.totalAmount = major(liveItems(order).reduce((sum, item) => sum + itemTotal(item), 0));
}

const ORDER_CHANGES = {
  void(state, order, body, helpers) {
    if (typeof body.reason !== 'string' || body.reason.trim().length < 3) return helpers.failure(400, 'VALIDATION_ERROR', 'A reason of at least 3 characters is required.');
    order.status = 'VOIDED';
    order.voidReason = body.reason;
    return null;
  },
  transfer(state, order, body, helpers) {
    if (!tableOf(state, body.tableId)) return helpers.failure(400, 'VALIDATION_ERROR', 'Choose a table of this branch.');
    order.tableId = body.tableId;
    return null;
  },
  split(state, order, body, helpers) {
    const ids = Array.isArray(body.itemIds) ? body.itemIds.map(String) : [];
    const moved = (order.items || []).filter((item) => ids.includes(String(item.id)));
    if (moved.length === 0 || moved.length !== ids.length) return helpers.failure(400, 'VALIDATION_ERROR', 'Choose items of this order.');
    order.items = order.items.filter((item) => !moved.includes(item));
    const split = { ...order, id: `${order.id}-s${state.orders.length + 1}`, orderNumber: `${order.orderNumber}-S`, version: 1, items: moved };
    retotal(split);
    state.orders.push(split);
    return null;
  },
  merge(state, order, body, helpers) {
    const source = findOrder(state, body.sourceOrderId);
    if (!source || source === order || !isOpen(source)) return helpers.failure(400, 'VALIDATION_ERROR', 'Choose another open order.');
    if (body.sourceVersion !== source.version) return helpers.failure(409, 'VERSION_CONFLICT', 'The other order changed. Reload it.');
    order.items = [...(order.items || []), ...(source.items || [])];
    source.items = [];
    source.status = 'MERGED';
    source.version += 1;
    return null;
  },
  fire(state, order, body, helpers) {
    if (body.courseNo !== undefined && !(Number.isInteger(body.courseNo) && body.courseNo >= 1 && body.courseNo <= 20)) {
      return helpers.failure(400, 'VALIDATION_ERROR', 'The course number must be 1 to 20.');
    }
    const firedAt = new Date().toISOString();
    for (const item of liveItems(order)) {
      if (!item.firedAt && (body.courseNo === undefined || (item.courseNo ?? 1) === body.courseNo)) item.firedAt = firedAt;
    }
    order.status = 'SENT_TO_KITCHEN';
    return null;
  },
};

function orderAction(state, [, id, name], body, helpers) {
  const order = findOrder(state, decodeURIComponent(id));
  if (!order) return helpers.failure(404, 'NOT_FOUND', 'No such order.');
  if (!isOpen(order)) return helpers.failure(409, 'ORDER_CLOSED', 'This order is closed.');
  if (body.version !== order.version) return helpers.failure(409, 'VERSION_CONFLICT', 'The order changed. Reload it.');
  const refused = ORDER_CHANGES[name](state, order, body, helpers);
  if (refused) return refused;
  retotal(order);
  order.version += 1;
  return helpers.ok(state, withTable(state, order));
}

function updateSale(state, [, id], body, helpers) {
  const sale = state.sales.find((entry) => entry.id === decodeURIComponent(id));
  if (!sale) return helpers.failure(404, 'NOT_FOUND', 'No such sale.');
  if (!['REFUNDED', 'VOIDED'].includes(body.status)) return helpers.failure(400, 'VALIDATION_ERROR', 'The status must be REFUNDED or VOIDED.');
  if (sale.status !== 'COMPLETED') return helpers.failure(409, 'SALE_NOT_REFUNDABLE', 'Only a completed sale can be refunded or voided.');
  sale.status = body.status;
  state.refunds.push({ saleId: sale.id, body });
  return helpers.ok(state, { sale });
}

// [method, pattern, op, (state, match, query, helpers) => answer]; writes are keyed by pos-shop.
const READS = [
  ['GET', /^\/fnb\/tables$/, 'tables', (state, m, query, helpers) => tablesList(state, query, helpers)],
  ['GET', /^\/fnb\/orders$/, 'orders', (state, m, query, helpers) => ordersList(state, query, helpers)],
  ['GET', /^\/fnb\/orders\/([^/]+)$/, 'order', (state, m, query, helpers) => oneOrder(state, decodeURIComponent(m[1]), helpers)],
  ['GET', /^\/fnb\/orders\/([^/]+)\/check$/, 'check', (state, m, query, helpers) => orderCheck(state, decodeURIComponent(m[1]), helpers)],
  ['GET', /^\/sales$/, 'sales', (state, m, query, helpers) => salesList(state, query, helpers)],
  ['GET', /^\/sales\/([^/]+)\/receipt$/, 'receipt', (state, m, query, helpers) => receipt(state, decodeURIComponent(m[1]), helpers)],
];
const WRITES = [
  ['POST', /^\/fnb\/orders\/([^/]+)\/(void|transfer|split|merge|fire)$/, orderAction],
  ['PATCH', /^\/sales\/([^/]+)$/, updateSale],
];

/** The read operation of this path, as [op, run], or undefined. */
function ordersRead(method, path) {
  const found = READS.find(([m, pattern]) => m === method && pattern.test(path));
  if (!found) return undefined;
  const [, pattern, op, run] = found;
  return [op, (state, query, helpers) => { prepareOrders(state); return run(state, path.match(pattern), query, helpers); }];
}

/** The write of this path, as a function of (state, parsed body, helpers), or undefined. */
function ordersWrite(method, path) {
  const found = WRITES.find(([m, pattern]) => m === method && pattern.test(path));
  if (!found) return undefined;
  return (state, body, helpers) => { prepareOrders(state); return found[2](state, path.match(found[1]), body ?? {}, helpers); };
}

module.exports = { ordersRead, ordersWrite };
