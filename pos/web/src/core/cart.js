// The sale being rung up, its provisional totals, and the payment checks.
// The server's quote is the binding total: device totals never include
// discounts or tips, which only the quote applies.

import { coreContext } from './context.js';
import { LocalizedError } from './errors.js';
import { fromMinorUnits, round2, toMinorUnits } from './money.js';

export const RESTAURANT_PROFILES = Object.freeze(['QUICK_SERVICE', 'TABLE_SERVICE', 'TAKEAWAY', 'DELIVERY']);

export function isRestaurantProfile(profile) {
  return RESTAURANT_PROFILES.includes(profile);
}

const ITEM_ID_FIELDS = Object.freeze({
  PRODUCT: 'productId',
  SERVICE: 'serviceId',
  MEMBERSHIP: 'membershipId',
  PACKAGE: 'packageId',
  GIFT_CARD: 'giftCardProductId',
  COMBO: 'comboId',
});

const NAME_JOINER = ' \u00B7 ';

function now() {
  return new Date().toISOString();
}

function copyJson(value) {
  return JSON.parse(JSON.stringify(value));
}

/** The currency of a cart: its context's, else the business's. */
export function cartCurrency(cart) {
  const code = cart?.context?.currency;
  return typeof code === 'string' && code !== '' ? code : coreContext.currency;
}

/** A new, empty cart for a sale context. */
export function newCart(context = {}) {
  const copied = copyJson(context ?? {});
  const profile = copied.profile ?? coreContext.profile;
  const restaurant = isRestaurantProfile(profile);
  const createdAt = now();
  return {
    version: 1,
    cartId: crypto.randomUUID(),
    idempotencyKey: crypto.randomUUID(),
    source: restaurant ? 'RESTAURANT' : 'RETAIL',
    context: {
      ...copied,
      deviceId: copied.deviceId ?? null,
      profile,
      pricesTaxInclusive: typeof copied.pricesTaxInclusive === 'boolean' ? copied.pricesTaxInclusive : true,
    },
    customer: null,
    fulfilment: restaurant ? { type: 'TAKEAWAY' } : null,
    pricing: {},
    notes: '',
    lines: [],
    displayTotals: { subtotal: 0, discount: 0, tax: 0, total: 0 },
    createdAt,
    updatedAt: createdAt,
  };
}

function firstNumber(...values) {
  for (const value of values) {
    if (value === undefined || value === null || value === '') {
      continue;
    }
    const number = Number(value);
    if (Number.isFinite(number)) {
      return number;
    }
  }
  return 0;
}

function joinedName(itemName, optionName) {
  return optionName ? `${itemName}${NAME_JOINER}${optionName}` : itemName;
}

function kindExtensions(kind, amount) {
  if (kind === 'SERVICE' || kind === 'MEMBERSHIP') {
    return [{ type: kind }];
  }
  if (kind === 'GIFT_CARD') {
    return [{ type: 'GIFT_CARD', amount }];
  }
  return [];
}

function restaurantExtension() {
  return { type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 0, comboChoices: [], courseNo: 1 };
}

/**
 * A line for one item. `option` is the chosen variant (or, for a combo, the
 * combo size); for a gift card it is the chosen amount.
 */
export function newCartLine(item, kind = 'PRODUCT', option = null) {
  const idField = ITEM_ID_FIELDS[kind];
  if (!idField) {
    throw new TypeError(`Unknown item kind: ${kind}`);
  }
  const giftAmount = kind === 'GIFT_CARD' ? firstNumber(option?.amount ?? option) : null;
  const variant = kind === 'GIFT_CARD' || option === null || typeof option !== 'object' ? null : option;
  const identity = { kind, [idField]: item.id };
  if (variant) {
    identity[kind === 'COMBO' ? 'comboSizeId' : 'variantId'] = variant.id;
  }
  const restaurant = isRestaurantProfile(coreContext.profile);
  const taxDefaults = coreContext.taxDefaults;
  const unitPrice = kind === 'GIFT_CARD'
    ? giftAmount
    : firstNumber(variant?.price, item.price, item.sellingPrice);
  const extensions = kindExtensions(kind, giftAmount);
  if (restaurant) {
    extensions.push(restaurantExtension());
  }
  return {
    clientLineId: crypto.randomUUID(),
    identity,
    name: joinedName(item.name, variant?.name),
    nameAr: joinedName(item.nameAr || item.name, variant ? variant.nameAr || variant.name : null),
    quantity: 1,
    unitPrice,
    taxRate: firstNumber(item.taxRate, restaurant ? taxDefaults.defaultRestaurantTaxRate : taxDefaults.defaultSalesTaxRate),
    taxCategory: item.taxCategory || 'S',
    displayTotals: { subtotal: unitPrice, discount: 0, tax: 0, total: unitPrice },
    extensions,
  };
}

function lineFigures(line) {
  return {
    rate: firstNumber(line?.taxRate),
    price: firstNumber(line?.unitPrice),
    quantity: firstNumber(line?.quantity),
  };
}

/** Totals of a retail line: an inclusive price is split at the unit first. */
export function retailLineTotals(line, inclusive) {
  const { rate, price, quantity } = lineFigures(line);
  if (inclusive && rate > 0) {
    const subtotal = round2(round2(price / (1 + rate / 100)) * quantity);
    const gross = round2(price * quantity);
    const tax = round2(Math.max(0, gross - subtotal));
    return { subtotal, tax, total: round2(subtotal + tax) };
  }
  const subtotal = round2(price * quantity);
  const tax = rate > 0 ? round2((subtotal * rate) / 100) : 0;
  return { subtotal, tax, total: round2(subtotal + tax) };
}

function modifierDelta(line) {
  const extension = (line?.extensions ?? []).find((entry) => entry?.type === 'RESTAURANT');
  return firstNumber(extension?.modifierTotalDelta);
}

/** Totals of a restaurant line, its modifiers in the unit price. */
export function restaurantLineTotals(line, inclusive) {
  const { rate, price, quantity } = lineFigures(line);
  const unit = round2(Math.max(0, price + modifierDelta(line)));
  if (inclusive) {
    const total = round2(unit * quantity);
    const tax = rate > 0 ? round2((total * rate) / (100 + rate)) : 0;
    return { subtotal: round2(total - tax), tax, total };
  }
  const subtotal = round2(unit * quantity);
  const tax = rate > 0 ? round2((subtotal * rate) / 100) : 0;
  return { subtotal, tax, total: round2(subtotal + tax) };
}

/** The device's provisional totals of a cart, line by line and in all. */
export function cartTotals(cart) {
  const inclusive = cart?.context?.pricesTaxInclusive !== false;
  const totalsOf = cart?.source === 'RESTAURANT' ? restaurantLineTotals : retailLineTotals;
  const lines = (cart?.lines ?? []).map((line) => ({ clientLineId: line.clientLineId, ...totalsOf(line, inclusive) }));
  const sum = (field) => round2(lines.reduce((total, line) => total + line[field], 0));
  return { subtotal: sum('subtotal'), tax: sum('tax'), discount: 0, total: sum('total'), lines };
}

export function cartSummary(cart) {
  const { subtotal, tax, discount, total } = cartTotals(cart);
  return { subtotal, tax, discount, total };
}

function isBlank(value) {
  return typeof value !== 'string' || value.trim() === '';
}

function sumMinor(values) {
  return values.reduce((sum, value) => sum + value, 0);
}

/** The payment summary of tenders against a total, with the first issue found. */
export function checkTenders(total, tenders = [], cashReceived, currency = coreContext.currency) {
  const list = tenders ?? [];
  const T = toMinorUnits(total, currency);
  const amounts = list.map((tender) => toMinorUnits(tender?.amount, currency));
  const P = sumMinor(amounts);
  const K = sumMinor(amounts.filter((_, at) => list[at]?.kind === 'CASH'));
  const R = toMinorUnits(cashReceived, currency);
  const remaining = T - P;
  const cashTaken = K > 0 && Number.isFinite(R);
  const major = (minor) => fromMinorUnits(minor, currency);
  const summary = (issue) => ({
    remaining: major(remaining),
    cash: major(K),
    change: major(cashTaken ? Math.max(0, R - K) : 0),
    tendered: major(cashTaken ? R : K),
    issue,
    valid: issue === '',
  });
  if (T === 0 && list.length === 0) {
    return summary('');
  }
  if (!Number.isFinite(T) || T <= 0 || list.length === 0 || amounts.some((amount) => !(amount > 0))) {
    return summary('invalidPayment');
  }
  if (list.some((tender) => tender.kind === 'GIFT_CARD' && isBlank(tender.reference))) {
    return summary('giftReferenceRequired');
  }
  if (remaining > 0) {
    return summary('paymentRemaining');
  }
  if (remaining < 0) {
    return summary('paymentOverpaid');
  }
  if (K > 0 && !(Number.isFinite(R) && R >= K)) {
    return summary('cashInsufficient');
  }
  return summary('');
}

/** Copies of the tenders with the cash received and the change on the cash tenders. */
export function allocateChange(tenders = [], cashReceived, currency = coreContext.currency) {
  const list = (tenders ?? []).map((tender) => ({ ...tender }));
  const lastCash = list.findLastIndex((tender) => tender.kind === 'CASH');
  if (lastCash < 0) {
    return list;
  }
  const K = sumMinor(list.filter((tender) => tender.kind === 'CASH').map((tender) => toMinorUnits(tender.amount, currency)));
  const R = toMinorUnits(cashReceived, currency);
  const change = Number.isFinite(R) && R > K ? R - K : 0;
  return list.map((tender, at) => {
    if (tender.kind !== 'CASH') {
      return tender;
    }
    const amount = toMinorUnits(tender.amount, currency);
    const extra = at === lastCash ? change : 0;
    return { ...tender, tendered: fromMinorUnits(amount + extra, currency), change: fromMinorUnits(extra, currency) };
  });
}

function hasExpired(expiresAt, nowMs) {
  if (expiresAt === undefined || expiresAt === null || expiresAt === '') {
    return false;
  }
  const at = Date.parse(expiresAt);
  return !Number.isFinite(at) || at <= nowMs;
}

/**
 * The checkout request for a cart paid with tenders against its quote, as a
 * deep copy; throws a LocalizedError when the payment may not be sent.
 */
export function checkoutPayload(cart, quote, tenders = [], nowMs = Date.now()) {
  const refuse = (key) => new LocalizedError(key, {}, { language: coreContext.language });
  if (!cart?.lines?.length || quote?.cartId !== cart.cartId || quote?.idempotencyKey !== cart.idempotencyKey) {
    throw refuse('errRefreshTotal');
  }
  if (hasExpired(quote.expiresAt, nowMs)) {
    throw refuse('errTotalExpired');
  }
  const currency = cart.context?.currency || quote.currency;
  const list = tenders ?? [];
  const total = toMinorUnits(quote.total, currency);
  const amounts = list.map((tender) => toMinorUnits(tender?.amount, currency));
  if ((list.length === 0 && total !== 0) || amounts.some((amount) => !(amount > 0))) {
    throw refuse('errInvalidPayment');
  }
  if (sumMinor(amounts) !== total) {
    throw refuse('errPaymentsMustEqual');
  }
  return copyJson({ cart, quote, tenders: list });
}
