// Money arithmetic of the POS. Amounts are kept in major units with two
// decimals and compared in minor units. One rounding rule holds everywhere:
// decimal half away from zero, as the server rounds, so a total computed
// offline is the one the server later records.

import { coreContext } from './context.js';
import { intlFormat } from './intl.js';

/** Every currency is kept with two decimal places. */
export function currencyDecimals() {
  return 2;
}

// |x| × 10^places read back at 15 significant digits, so that the binary
// error of a decimal such as 8.575 (8.57499…) does not decide the half.
function scaledRounded(x, places) {
  const magnitude = Number((Math.abs(x) * 10 ** places).toPrecision(15));
  const rounded = Math.floor(magnitude + 0.5);
  return rounded === 0 ? 0 : Math.sign(x) * rounded;
}

/** x rounded to `places` decimals, halves away from zero; NaN unless x is finite. */
export function roundTo(x, places = 2) {
  if (typeof x !== 'number' || !Number.isFinite(x)) {
    return NaN;
  }
  return scaledRounded(x, places) / 10 ** places;
}

export function round2(x) {
  return roundTo(x, 2);
}

/** An amount as an integer of minor units, or NaN when it is no amount. */
export function toMinorUnits(amount, currency) {
  if (amount === undefined || amount === null || amount === '') {
    return NaN;
  }
  const number = Number(amount);
  return Number.isFinite(number) ? scaledRounded(number, currencyDecimals(currency)) : NaN;
}

export function fromMinorUnits(minor, currency) {
  return Number(minor) / 10 ** currencyDecimals(currency);
}

/** The amount rounded through minor units (NaN when it is no amount). */
export function normalizeMoney(amount, currency) {
  return fromMinorUnits(toMinorUnits(amount, currency), currency);
}

/** The sum of the cash tenders' amounts, added in minor units. */
export function cashPortion(tenders, currency) {
  const minor = (tenders ?? [])
    .filter((tender) => tender?.kind === 'CASH')
    .reduce((sum, tender) => sum + (toMinorUnits(tender.amount, currency) || 0), 0);
  return fromMinorUnits(minor, currency);
}

const QUICK_CASH_STEPS = [10, 50, 100];

/**
 * The cash amounts offered beside the cash-received field: the cash portion
 * itself, then it rounded up to the next 10, 50 and 100, without repeats.
 * Takes the tenders (their cash portion is used) or the portion itself.
 */
export function quickCashAmounts(tendersOrPortion, currency) {
  const portion = Array.isArray(tendersOrPortion)
    ? cashPortion(tendersOrPortion, currency)
    : tendersOrPortion;
  const minor = toMinorUnits(portion, currency);
  if (!(minor > 0)) {
    return [];
  }
  const unit = 10 ** currencyDecimals(currency);
  const offers = [minor, ...QUICK_CASH_STEPS.map((step) => Math.ceil(minor / (step * unit)) * step * unit)];
  return [...new Set(offers)].map((value) => fromMinorUnits(value, currency));
}

const RIYAL_SIGN = '\u20C1';

function numberFormat(locale, currency) {
  const options = { style: 'currency', currency, minimumFractionDigits: 2, maximumFractionDigits: 2 };
  return intlFormat(Intl.NumberFormat, locale, options);
}

// The direction marks the number format puts around an Arabic amount.
const DIRECTION_MARKS = /[\u200E\u200F\u061C]/g;

/**
 * An amount as a screen shows it. In Arabic it is one isolated left-to-right
 * run without the format's direction marks, so its minus sign stays before
 * its digits whatever text stands around it; `negated` shows the amount after
 * a minus sign ("−" and the amount), kept in the same run.
 */
export function shownMoney(amount, currency, language = coreContext.language, { negated = false } = {}) {
  const text = `${negated ? '\u2212' : ''}${formatMoney(amount, currency, language)}`;
  return language === 'ar' ? `\u2066${text.replace(DIRECTION_MARKS, '')}\u2069` : text;
}

/**
 * An amount for display: Latin digits in both languages, the riyal sign in
 * place of the currency symbol for "SAR".
 */
export function formatMoney(amount, currency = coreContext.currency, language = coreContext.language) {
  const code = typeof currency === 'string' && currency !== '' ? currency.toUpperCase() : 'SAR';
  const locale = language === 'ar' ? 'ar-SA-u-nu-latn' : 'en-US';
  const value = normalizeMoney(amount ?? 0, code);
  const shown = Number.isFinite(value) ? value : 0;
  const format = numberFormat(locale, code);
  if (!format) {
    return `${code} ${shown.toFixed(2)}`;
  }
  if (code !== 'SAR') {
    return format.format(shown);
  }
  return format
    .formatToParts(shown)
    .map((part) => (part.type === 'currency' ? RIYAL_SIGN : part.value))
    .join('');
}
