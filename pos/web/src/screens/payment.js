// The payment screen's rules apart from its screen: the totals shown, the
// methods a quote allows, the rows and the quick cash amounts.
import { cartSummary } from '../core/cart.js';
import { normalizeMoney, quickCashAmounts, toMinorUnits, fromMinorUnits } from '../core/money.js';

const ZERO_TOTALS = Object.freeze({ subtotal: 0, tax: 0, discount: 0, total: 0 });

/** The totals on screen: the confirmed quote, else the cart's own, else zeros. */
export function shownTotals(quote, cart) {
  if (quote) {
    return { subtotal: quote.subtotal ?? 0, tax: quote.tax ?? 0, discount: quote.discount ?? 0, total: quote.total ?? 0 };
  }
  return cart ? cartSummary(cart) : { ...ZERO_TOTALS };
}

export function paymentCurrency(tenant, quote) {
  return tenant?.currency || quote?.currency || 'SAR';
}

/** [kind, text key] a row may choose: an offline total takes cash alone. */
export function tenderKinds(quote, giftCards) {
  if (quote?.offline) return [['CASH', 'cash']];
  const kinds = [['CASH', 'cash'], ['CARD', 'card'], ['BANK_TRANSFER', 'transfer']];
  if (giftCards) kinds.push(['GIFT_CARD', 'giftCards']);
  return kinds;
}

/**
 * The caution the payment shows, if any: the offline sale's terms for an
 * offline total; the card-terminal caution only while a row is paid by card.
 */
export function paymentHelpKey(quote, rows) {
  if (quote?.offline) return 'offlinePaymentHelp';
  return (rows ?? []).some((row) => row.kind === 'CARD') ? 'paymentCaution' : null;
}

export function quoteExpired(quote, nowMs) {
  const at = quote?.expiresAt;
  if (at === undefined || at === null || at === '') return false;
  const time = Date.parse(at);
  return !Number.isFinite(time) || time <= nowMs;
}

export const isZeroTotal = (quote, currency) => Boolean(quote) && toMinorUnits(quote.total ?? 0, currency) === 0;

export function paymentRow(kind, amount, currency) {
  const rounded = normalizeMoney(amount, currency);
  return { tenderId: globalThis.crypto.randomUUID(), kind, amount: Number.isFinite(rounded) ? rounded : 0, reference: '' };
}

/** A row's new method; changing the first row's empties its reference, later rows keep theirs. */
export function changeRowKind(rows, index, kind) {
  const row = rows[index];
  if (!row) return;
  row.kind = kind;
  if (index === 0) row.reference = '';
}

/** The row "Add payment" appends: cash for what remains, never below 0. */
export function nextRow(remaining, currency) {
  const minor = toMinorUnits(remaining, currency);
  return paymentRow('CASH', Number.isFinite(minor) && minor > 0 ? fromMinorUnits(minor, currency) : 0, currency);
}

/** The quick cash buttons: the cash portion itself ("Exact amount"), then its round-ups. */
export function quickCashButtons(portion, currency) {
  const exact = toMinorUnits(portion, currency);
  return quickCashAmounts(portion, currency)
    .filter((amount) => toMinorUnits(amount, currency) >= exact)
    .map((amount) => ({ amount, exact: toMinorUnits(amount, currency) === exact }));
}

/** The tenders takePayment receives: amounts as numbers in whole minor units
 * (as they were checked and are shown), rows otherwise as entered. */
export function tendersOf(rows, currency) {
  return rows.map((row) => ({
    tenderId: row.tenderId,
    kind: row.kind,
    amount: normalizeMoney(Number(row.amount), currency),
    reference: row.kind === 'CASH' ? '' : (row.reference ?? ''),
  }));
}
