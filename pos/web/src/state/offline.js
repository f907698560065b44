// Offline selling: the checks that allow it, the local quote and the offline
// sale record, and the price comparison when it is synced.
import { cartTotals } from '../core/cart.js';
import { toMinorUnits, fromMinorUnits } from '../core/money.js';
import { LocalizedError } from '../core/errors.js';
import { CLOCK_ALLOWANCE_MS, OFFLINE_AUTHORISATION_MS } from './jobs.js';

const deepCopy = (value) => JSON.parse(JSON.stringify(value));
const hasValue = (entry) => entry !== null && entry !== undefined && Number(entry.value) !== 0
  && entry.value !== '' && entry.value !== undefined && entry.value !== null;

function invalidLine(line) {
  const price = Number(line.unitPrice);
  const rate = Number(line.taxRate ?? 0);
  const quantity = Number(line.quantity);
  return typeof line.unitPrice !== 'number' || !Number.isFinite(price) || price < 0
    || (line.taxRate !== undefined && line.taxRate !== null && (typeof line.taxRate !== 'number' || !Number.isFinite(rate) || rate < 0))
    || !Number.isFinite(quantity) || quantity <= 0;
}

const BLOCKERS = [
  ['offlineClockRollback', ({ now, lastSeen }) => Boolean(lastSeen) && now < lastSeen - CLOCK_ALLOWANCE_MS],
  ['offlineRenewAuthorization', ({ now, authorisedAt }) => !authorisedAt || now < authorisedAt
    || now - authorisedAt > OFFLINE_AUTHORISATION_MS],
  ['offlineProfileUnavailable', ({ configuration }) => configuration?.capabilities?.offlineCarts !== true],
  ['offlineSessionRequired', ({ session }) => !session?.id || session.status !== 'OPEN'],
  ['offlineSelectRegister', ({ cart }) => !cart?.context?.deviceId || !(cart?.lines?.length > 0)],
  ['offlineRestaurantOnline', ({ cart }) => Boolean(cart?.fulfilment?.orderId)
    || ['DINE_IN', 'DELIVERY'].includes(cart?.fulfilment?.type)],
  ['offlineProductsOnly', ({ cart }) => (cart?.lines || []).some((line) => line.identity?.kind !== 'PRODUCT')],
  ['offlineDiscountsOnline', ({ cart }) => (cart?.pricing?.discountCodes?.length > 0)
    || hasValue(cart?.pricing?.cartDiscount) || hasValue(cart?.pricing?.tip)],
  ['offlineInvalidPricing', ({ cart }) => (cart?.lines || []).some(invalidLine)],
];

/** Every reason an offline sale is not allowed now, in a fixed order. */
export function offlineSaleBlockers(cart, configuration, session, authorisedAt, now, lastSeen) {
  const facts = { cart, configuration, session, authorisedAt, now, lastSeen };
  return BLOCKERS.filter(([, blocks]) => blocks(facts)).map(([key]) => key);
}

/** The earlier of the member's last confirmation and the register's last preparation. */
export function offlineAuthorisationTime(verifiedAt, preparedAt) {
  if (!verifiedAt || !preparedAt) return 0;
  return Math.min(verifiedAt, preparedAt);
}

export function offlineQuote(cart) {
  const totals = cartTotals(cart);
  return {
    subtotal: totals.subtotal,
    tax: totals.tax,
    discount: totals.discount,
    total: totals.total,
    currency: cart.context?.currency || 'SAR',
    cartId: cart.cartId,
    idempotencyKey: cart.idempotencyKey,
    quoteId: `offline-${cart.cartId}`,
    offline: true,
  };
}

const isCashTender = (tender) => tender?.kind === 'CASH' && typeof tender.amount === 'number'
  && Number.isFinite(tender.amount) && tender.amount > 0;

export function newOfflineSale(cart, quote, tenders, scope, now, { sessionId = null, verifiedAt = null, memberId = null } = {}) {
  if (!quote?.offline || !Array.isArray(tenders) || tenders.length === 0 || !tenders.every(isCashTender)) {
    throw new LocalizedError('errOfflineCashOnly');
  }
  const currency = quote.currency;
  const paid = tenders.reduce((sum, tender) => sum + toMinorUnits(tender.amount, currency), 0);
  if (paid !== toMinorUnits(quote.total, currency)) throw new LocalizedError('errOfflineCashMustEqual');
  return deepCopy({
    id: cart.idempotencyKey,
    kind: 'OFFLINE_SALE',
    draftCart: cart,
    offlineTotals: quote,
    tenders,
    scope,
    memberId,
    sessionId: sessionId ?? null,
    verifiedAt: verifiedAt ? new Date(verifiedAt).toISOString() : null,
    createdAt: new Date(now).toISOString(),
    status: 'QUEUED',
    localReceipt: `OFF-${now}-${String(cart.cartId).slice(0, 8)}`,
  });
}

/** The block sent with the quote and the checkout of an offline sale. */
export function offlineDetails(job) {
  const details = {
    occurredAt: job.createdAt,
    sessionId: job.sessionId ?? null,
    deviceId: job.draftCart?.context?.deviceId ?? null,
    verifiedAt: job.verifiedAt ?? null,
  };
  if (job.priceApproval) {
    details.priceReview = {
      approvedTotal: job.priceApproval.approvedTotal,
      cashAdjustment: job.priceApproval.cashAdjustment,
      reason: job.priceApproval.reason,
      approvedAt: job.priceApproval.approvedAt,
      approvedByMemberId: job.priceApproval.memberId,
    };
  }
  return details;
}

export function offlineTotalsDiffer(offline, server) {
  const currency = offline.currency;
  return ['total', 'subtotal', 'tax', 'discount'].some((name) => toMinorUnits(offline[name] ?? 0, currency)
    !== toMinorUnits(server[name] ?? 0, currency));
}

/** One cash tender of the server total, carrying the cash actually handed over. */
export function rebuildCashTender(job, serverTotal, adjustment, currency) {
  const minor = (value) => toMinorUnits(value, currency);
  const adjust = minor(adjustment || 0);
  const tendered = job.tenders.reduce((sum, tender) => sum + minor(tender.tendered ?? tender.amount), 0)
    + Math.max(0, adjust);
  const change = job.tenders.reduce((sum, tender) => sum + minor(tender.change ?? 0), 0)
    + Math.max(0, -adjust);
  return {
    tenderId: job.tenders[0]?.tenderId,
    kind: 'CASH',
    amount: serverTotal,
    reference: job.tenders[0]?.reference ?? '',
    tendered: fromMinorUnits(tendered, currency),
    change: fromMinorUnits(change, currency),
  };
}
