'use strict';
// The selling side of a business's POS API, under /api/v1: the data a register
// loads, quotes, checkouts with keyed replay, the sales lookup by key, receipts,
// cash-register writes and the heartbeat. Everything answers from the handler's
// state, so a test sets up a shop with PUT /state/pos-shop and reads back what
// happened with GET.
//
// Route (one for the whole API):
//   {path: '/api/v1/', prefix: true, handler: 'pos-shop'}
//
// State (every member optional):
//   tokens        accepted bearer tokens; when absent any request is accepted
//   principal     what /me answers
//   bootstrap     {tenant, locations}
//   devices       {locationId: [device]}
//   configuration {profile, capabilities, configurationRevision}; or
//                 configurations {"<locationId>:<deviceId>": configuration}
//   printerConfigurations {deviceId: {printers, defaultPrinterId, stationPrinters}}
//   sessions      {deviceId: cash session}; a register without one answers 404
//   catalogue     {products: [...], services, memberships, packages, combos,
//                 giftCards, categories: [...]}; a page answers {items, total}
//                 (or {items, pagination: {total}} with pagedTotal: true);
//                 combos carry their `sizes` and `choiceGroups` as given
//   productLinks  list for /fnb/product-links; links with a productId are
//                 answered only for that product's ?productId=
//   clients       list for /clients?search=&limit= (search over first and
//                 last name, phone and email); answers {data, pagination}
//   priceDelta    added to every quote's total and subtotal (a price change)
//                 A quote applies the cart's pricing.cartDiscount (type FIXED
//                 or PERCENT; any other type is refused with 422) and tip.
//   quoteTtlMs    a quote's life (default one hour); expireQuotes: true makes
//                 every known quote expired at checkout
//   checkoutStatus the status a checkout answers (default COMPLETED)
//   ignoreSalesFilter  /sales ignores idempotencyKey and lists newest first
//   faults        [{op, path, method, times, record, inFlight, status, code,
//                 message, ...answer fields}]: the first that matches op
//                 (me, bootstrap, configuration, devices, printers, current,
//                 catalogue, categories, links, clients, quote, checkout, sales,
//                 receipt, action, heartbeat) or path answers instead. A
//                 `code` or `message` builds the error body; `record: true`
//                 on a checkout or action carries the write out first (a lost
//                 answer after the sale was recorded); `inFlight: true` keeps
//                 the key in flight (409 IDEMPOTENCY_IN_FLIGHT) after
//                 recording, so the next request with that key is replayed.
// Kept here:
//   quotes        {quoteId: {expiresAt, total}} issued
//   sales         recorded sales, oldest first, with idempotencyKey, checkoutKey,
//                 status, the cart's lines as items and the tenders as payments
//   replays       {key: {fingerprint, answer}} of keyed writes
//   executed      {checkout: n, action: n} writes carried out (replays not
//                 counted)
//   actions       [{path, key, body}] carried out; heartbeats [{deviceId, body}]
// The cash register and business-day operations are pos-register.js's; the
// restaurant orders, the sales list, receipts and sale updates pos-orders.js's.

const crypto = require('node:crypto');
const { registerRead, registerWrite, countSale } = require('./pos-register.js');
const { ordersRead, ordersWrite } = require('./pos-orders.js');

const ANSWER_FIELDS = ['status', 'headers', 'json', 'body', 'delayMs', 'stallMs', 'drop'];
const LISTS = {
  '/catalogue/products': 'products',
  '/catalogue/services': 'services',
  '/catalogue/memberships': 'memberships',
  '/catalogue/packages': 'packages',
  '/fnb/combos': 'combos',
  '/gift-card-products': 'giftCards',
};

function prepare(state) {
  state.faults ??= [];
  state.quotes ??= {};
  state.sales ??= [];
  state.replays ??= {};
  state.executed ??= { checkout: 0, action: 0 };
  state.actions ??= [];
  state.heartbeats ??= [];
  state.requests ??= 0;
  state.principal ??= {
    kind: 'member',
    member: { id: 'm1', name: 'Amal', user: { firstName: 'Amal', lastName: 'Saleh', email: 'amal@example.test' } },
    tenant: { id: 't1', timezone: 'Asia/Riyadh' },
    scopes: ['sales:create', 'sales:view', 'cashRegister:manage', 'catalogue:view'],
  };
}

const envelope = (state, data) => ({ meta: { requestId: `req-${++state.requests}` }, data });
const ok = (state, data, status = 200) => ({ status, json: envelope(state, data) });
const failure = (status, code, message) => ({ status, json: { error: { code, message } } });

function header(request, name) {
  const found = request.headers.find(([key]) => key.toLowerCase() === name);
  return found ? found[1] : undefined;
}

function parseJson(body) {
  try {
    return JSON.parse(body.toString('utf8'));
  } catch {
    return undefined;
  }
}

function takeFault(state, op, path, method) {
  for (const fault of state.faults) {
    if (fault.op !== undefined && fault.op !== op) continue;
    if (fault.path !== undefined && fault.path !== path) continue;
    if (fault.method !== undefined && fault.method !== method) continue;
    if (fault.times !== undefined) {
      if (fault.times <= 0) continue;
      fault.times -= 1;
    }
    return fault;
  }
  return undefined;
}

function faultAnswer(fault) {
  const answer = {};
  for (const name of ANSWER_FIELDS) if (fault[name] !== undefined) answer[name] = fault[name];
  if (fault.code !== undefined || fault.message !== undefined) {
    answer.json = { error: { code: fault.code ?? null, message: fault.message ?? 'Refused.' } };
    answer.status ??= 422;
  }
  return answer;
}

// A fault that only delays or drops applies to the computed answer.
const replaces = (answer) => answer.status !== undefined || answer.json !== undefined || answer.body !== undefined;

function applyFault(fault, compute) {
  if (fault === undefined) return compute();
  const answer = faultAnswer(fault);
  if (replaces(answer) && !fault.record) return answer;
  const computed = compute();
  return { ...computed, ...answer };
}

function authorised(state, request) {
  if (!Array.isArray(state.tokens)) return true;
  const value = header(request, 'authorization') || '';
  return value.startsWith('Bearer ') && state.tokens.includes(value.slice(7));
}

// Decimal half away from zero, as a server that keeps decimal amounts rounds
// (8.575 is 8.58): the cents read back to 15 digits first, so that a binary
// 8.574999… counts as the 8.575 it was written as.
const round2 = (x) => Math.sign(x) * Math.floor(Number((Math.abs(x) * 100).toPrecision(15)) + 0.5) / 100;

function lineTotals(line, inclusive) {
  const rate = Number(line.taxRate) || 0;
  const price = Number(line.unitPrice) || 0;
  const quantity = Number(line.quantity) || 0;
  if (inclusive && rate > 0) {
    const subtotal = round2(round2(price / (1 + rate / 100)) * quantity);
    const gross = round2(price * quantity);
    return { subtotal, tax: round2(Math.max(0, gross - subtotal)) };
  }
  const subtotal = round2(price * quantity);
  return { subtotal, tax: rate > 0 ? round2((subtotal * rate) / 100) : 0 };
}

const DISCOUNT_TYPES = ['FIXED', 'PERCENT'];

function discountOf(discount, gross) {
  if (!discount) return 0;
  const value = Number(discount.value) || 0;
  const amount = discount.type === 'PERCENT' ? (gross * value) / 100 : value;
  return round2(Math.min(gross, Math.max(0, amount)));
}

function quoteOf(state, cart) {
  const inclusive = !cart.context || cart.context.pricesTaxInclusive !== false;
  let subtotal = 0;
  let tax = 0;
  for (const line of cart.lines || []) {
    const totals = lineTotals(line, inclusive);
    subtotal += totals.subtotal;
    tax += totals.tax;
  }
  const delta = Number(state.priceDelta) || 0;
  subtotal = round2(subtotal + delta);
  tax = round2(tax);
  const quoteId = `q-${crypto.randomUUID()}`;
  const expiresAt = new Date(Date.now() + (state.quoteTtlMs ?? 3600000)).toISOString();
  const pricing = cart.pricing || {};
  const discount = discountOf(pricing.cartDiscount, round2(subtotal + tax));
  const tip = round2(Math.max(0, Number(pricing.tip && pricing.tip.value) || 0));
  const total = round2(subtotal + tax - discount + tip);
  state.quotes[quoteId] = { expiresAt, total };
  return {
    quoteId,
    cartId: cart.cartId,
    idempotencyKey: cart.idempotencyKey,
    subtotal,
    tax,
    discount,
    total,
    currency: (cart.context && cart.context.currency) || 'SAR',
    expiresAt,
  };
}

function quote(state, body) {
  const parsed = parseJson(body);
  if (!parsed || typeof parsed.cart !== 'object' || parsed.cart === null) {
    return failure(400, 'VALIDATION_ERROR', 'A quote needs a cart.');
  }
  const discount = parsed.cart.pricing && parsed.cart.pricing.cartDiscount;
  if (discount && !DISCOUNT_TYPES.includes(discount.type)) {
    return failure(422, 'VALIDATION_ERROR', 'The discount type must be FIXED or PERCENT.');
  }
  return ok(state, quoteOf(state, parsed.cart));
}

// A keyed write: the first answer is kept and replayed for the same key and
// request; the same key with another request is refused.
function keyedWrite(state, request, body, kind, fault, carryOut) {
  const key = header(request, 'x-idempotency-key');
  const fingerprint = `${request.method} ${request.target} ${body.toString('base64')}`;
  if (key !== undefined && key in state.replays) {
    const first = state.replays[key];
    if (first.fingerprint !== fingerprint) return failure(422, 'IDEMPOTENCY_KEY_REUSED', 'This key was used for another request.');
    if (fault && !fault.inFlight) return faultAnswer(fault);
    return { ...first.answer, headers: [['Idempotency-Replayed', 'true']] };
  }
  if (fault && !fault.record && !fault.inFlight) return faultAnswer(fault);
  const answer = carryOut(key);
  if (answer.status >= 300) return answer;
  state.executed[kind] += 1;
  if (key !== undefined) state.replays[key] = { fingerprint, answer };
  if (fault && fault.inFlight) return failure(409, 'IDEMPOTENCY_IN_FLIGHT', 'The first request with this key is still running.');
  if (fault) return { ...answer, ...faultAnswer(fault) };
  return answer;
}

// What a business's receipt shows of a sale: its lines with their totals, and
// its payments with the cash tendered and the change.
function soldLines(cart) {
  const inclusive = !cart.context || cart.context.pricesTaxInclusive !== false;
  const items = (cart.lines || []).map((line, at) => {
    const totals = lineTotals(line, inclusive);
    return {
      id: line.lineId ?? `line-${at + 1}`,
      name: line.name,
      quantity: Number(line.quantity) || 0,
      unitPrice: Number(line.unitPrice) || 0,
      taxAmount: totals.tax,
      totalPrice: round2(totals.subtotal + totals.tax),
    };
  });
  const sum = (name) => round2(items.reduce((total, item) => total + item[name], 0));
  return { items, subtotalAmount: round2(sum('totalPrice') - sum('taxAmount')), taxAmount: sum('taxAmount') };
}

function paymentsOf(tenders) {
  return (Array.isArray(tenders) ? tenders : []).map((tender, at) => ({
    id: `payment-${at + 1}`,
    method: tender.kind,
    amount: tender.amount,
    reference: tender.reference ?? null,
    tenderedAmount: tender.tendered ?? null,
    changeAmount: tender.change ?? null,
  }));
}

function checkout(state, request, body, fault) {
  return keyedWrite(state, request, body, 'checkout', fault, (key) => {
    const payload = parseJson(body);
    if (!payload || !payload.cart || !payload.quote) return failure(400, 'VALIDATION_ERROR', 'A checkout needs a cart and a quote.');
    const known = state.quotes[payload.quote.quoteId];
    if (!known) return failure(409, 'POS_QUOTE_MISMATCH', 'The total does not match this cart.');
    if (state.expireQuotes || Date.parse(known.expiresAt) <= Date.now()) {
      return failure(409, 'POS_QUOTE_EXPIRED', 'The total expired.');
    }
    const number = state.sales.length + 1;
    const sale = {
      id: `sale-${number}`,
      saleNumber: `S-${String(number).padStart(5, '0')}`,
      receiptNumber: `R-${String(number).padStart(5, '0')}`,
      status: state.checkoutStatus || 'COMPLETED',
      idempotencyKey: (payload.cart && payload.cart.idempotencyKey) || null,
      checkoutKey: key ?? null,
      total: known.total,
      offline: payload.offline ?? null,
      createdAt: new Date().toISOString(),
      ...soldLines(payload.cart),
      payments: paymentsOf(payload.tenders),
    };
    state.sales.push(sale);
    countSale(state, sale, payload.cart.context && payload.cart.context.deviceId);
    return ok(state, { status: sale.status, saleId: sale.id, receiptNumber: sale.receiptNumber, saleNumber: sale.saleNumber }, 201);
  });
}

function action(state, request, body, path, fault) {
  return keyedWrite(state, request, body, 'action', fault, (key) => {
    const parsed = body.length === 0 ? null : (parseJson(body) ?? null);
    const register = registerWrite(request.method, path) ?? ordersWrite(request.method, path);
    const answer = register ? register(state, parsed, { ok, failure }) : null;
    if (answer && answer.status >= 300) return answer;
    state.actions.push({ method: request.method, path, key: key ?? null, body: parsed });
    return answer ?? ok(state, { ok: true, path, execution: state.executed.action + 1 }, request.method === 'POST' ? 201 : 200);
  });
}

function pageOf(state, name, query) {
  const all = ((state.catalogue || {})[name]) || [];
  const categoryId = query.get('categoryId');
  const search = (query.get('search') || '').toLowerCase();
  const filtered = all.filter((item) => (!categoryId || String(item.categoryId) === categoryId)
    && (!search || `${item.name || ''} ${item.nameAr || ''} ${item.barcode || ''}`.toLowerCase().includes(search)));
  const limit = Math.max(1, Number(query.get('limit')) || 100);
  const page = Math.max(1, Number(query.get('page')) || 1);
  const items = filtered.slice((page - 1) * limit, page * limit);
  return ok(state, state.pagedTotal
    ? { items, pagination: { total: filtered.length, page, limit } }
    : { items, total: filtered.length });
}

function productLinks(state, query) {
  const productId = query.get('productId');
  return (state.productLinks || []).filter((link) => productId === null
    || link.productId === undefined || String(link.productId) === productId);
}

function clients(state, query) {
  const search = (query.get('search') || '').trim().toLowerCase();
  const limit = Math.max(1, Number(query.get('limit')) || 20);
  const found = (state.clients || []).filter((client) => !search
    || [client.firstName, client.lastName, client.phone, client.email].filter(Boolean).join(' ').toLowerCase().includes(search));
  return { data: found.slice(0, limit), pagination: { total: found.length, limit } };
}

function configurationOf(state, query) {
  const byRegister = state.configurations || {};
  const id = `${query.get('locationId')}:${query.get('deviceId') || ''}`;
  return byRegister[id] || state.configuration
    || { profile: 'RETAIL', capabilities: { offlineCarts: true, holdAndRecall: true }, configurationRevision: 'rev-1' };
}

// [method, pattern, op, (state, match, query, request, body, fault) => answer]
const OPERATIONS = [
  ['GET', /^\/me$/, 'me', (state) => ok(state, state.principal)],
  ['GET', /^\/pos\/bootstrap$/, 'bootstrap', (state) => ok(state, state.bootstrap || { tenant: null, locations: [] })],
  ['GET', /^\/pos\/configuration$/, 'configuration', (state, m, query) => ok(state, configurationOf(state, query))],
  ['GET', /^\/cash-register\/devices$/, 'devices', (state, m, query) => ok(state, { devices: (state.devices || {})[query.get('locationId')] || [] })],
  ['GET', /^\/cash-register\/devices\/([^/]+)\/printer-configuration$/, 'printers', (state, m) => {
    const found = (state.printerConfigurations || {})[decodeURIComponent(m[1])];
    return found ? ok(state, { configuration: found }) : failure(404, 'NOT_FOUND', 'No printer configuration.');
  }],
  ['POST', /^\/cash-register\/devices\/([^/]+)\/heartbeat$/, 'heartbeat', (state, m, query, request, body) => {
    state.heartbeats.push({ deviceId: decodeURIComponent(m[1]), body: parseJson(body) ?? null, key: header(request, 'x-idempotency-key') ?? null });
    return ok(state, { ok: true });
  }],
  ['GET', /^\/cash-register\/current$/, 'current', (state, m, query) => {
    const found = (state.sessions || {})[query.get('posDeviceId') || ''];
    return found ? ok(state, { session: found }) : failure(404, 'NOT_FOUND', 'No open cash session.');
  }],
  ['GET', /^\/catalogue\/categories$/, 'categories', (state) => ok(state, ((state.catalogue || {}).categories) || [])],
  ['GET', /^\/fnb\/product-links$/, 'links', (state, m, query) => ok(state, productLinks(state, query))],
  ['GET', /^\/clients$/, 'clients', (state, m, query) => ok(state, clients(state, query))],
  ['POST', /^\/pos\/quote$/, 'quote', (state, m, query, request, body) => quote(state, body)],
];

function findCatalogue(path) {
  return LISTS[path];
}

module.exports = ({ request, body, state }) => {
  prepare(state);
  const url = new URL(request.target, 'https://business');
  const path = url.pathname.replace(/^\/api\/v1/, '');
  const method = request.method;
  if (!authorised(state, request)) return failure(401, 'UNAUTHENTICATED', 'The access token is not accepted.');
  const list = method === 'GET' ? findCatalogue(path) : undefined;
  if (list) return applyFault(takeFault(state, 'catalogue', path, method), () => pageOf(state, list, url.searchParams));
  if (method === 'POST' && path === '/pos/checkout') {
    return checkout(state, request, body, takeFault(state, 'checkout', path, method));
  }
  const read = registerRead(method, path) ?? ordersRead(method, path);
  if (read) return applyFault(takeFault(state, read[0], path, method), () => read[1](state, url.searchParams, { ok, failure }));
  const known = OPERATIONS.find(([m, pattern]) => m === method && pattern.test(path));
  if (known) {
    const [, pattern, op, run] = known;
    const match = path.match(pattern);
    return applyFault(takeFault(state, op, path, method), () => run(state, match, url.searchParams, request, body));
  }
  if (['POST', 'PATCH', 'PUT'].includes(method)) {
    return action(state, request, body, path, takeFault(state, 'action', path, method));
  }
  return failure(404, 'NOT_FOUND', `No operation ${method} ${path}.`);
};
