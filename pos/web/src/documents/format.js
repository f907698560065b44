// Money and dates of the table blocks: in the receipt's business (provided
// under "receipt-format-tenant"), else the signed-in one, and the POS language.

import { getCurrentInstance, inject, isRef } from 'vue';
import { currentBusiness, currentLanguage } from './business.js';
import { intlFormat } from '../core/intl.js';
import { readDate, safeFormat } from './tokens.js';

export const RECEIPT_FORMAT_TENANT = 'receipt-format-tenant';
const RIYAL_SIGN = '\u20C1';
const EN_DASH = '\u2013';

function text(value) {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

function amountOf(value) {
  if (value === null || value === undefined || value === '') {
    return 0;
  }
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

function pad(number, width = 2) {
  return String(number).padStart(width, '0');
}

const LAYOUTS = {
  'DD/MM/YY': (p) => `${p.DD}/${p.MM}/${p.YY}`,
  'MM/DD/YYYY': (p) => `${p.MM}/${p.DD}/${p.YYYY}`,
  'MM/DD/YY': (p) => `${p.MM}/${p.DD}/${p.YY}`,
  'YYYY-MM-DD': (p) => `${p.YYYY}-${p.MM}-${p.DD}`,
  'YYYY/MM/DD': (p) => `${p.YYYY}/${p.MM}/${p.DD}`,
  'DD.MM.YYYY': (p) => `${p.DD}.${p.MM}.${p.YYYY}`,
  'DD MMM YYYY': (p) => `${p.DD} ${p.MMM()} ${p.YYYY}`,
  'MMM DD, YYYY': (p) => `${p.MMM()} ${p.DD}, ${p.YYYY}`,
  'DD MMMM YYYY': (p) => `${p.DD} ${p.MMMM()} ${p.YYYY}`,
  'MMMM DD, YYYY': (p) => `${p.MMMM()} ${p.DD}, ${p.YYYY}`,
  'YYYY年MM月DD日': (p) => `${p.YYYY}年${p.MM}月${p.DD}日`,
  'DD/MM/YYYY': (p) => `${p.DD}/${p.MM}/${p.YYYY}`,
};

export const DATE_FORMATS = Object.freeze(Object.keys(LAYOUTS));

function dateParts(date, locale, timeZone) {
  const numeric = safeFormat(Intl.DateTimeFormat, 'en-US', {
    calendar: 'gregory', numberingSystem: 'latn', year: 'numeric', month: 'numeric', day: 'numeric', timeZone,
  });
  const parts = Object.fromEntries(numeric.formatToParts(date).map((part) => [part.type, part.value]));
  const year = Number(parts.year);
  const monthName = (month) => safeFormat(Intl.DateTimeFormat, locale, { calendar: 'gregory', month, timeZone })?.format(date) ?? '';
  return {
    DD: pad(parts.day),
    MM: pad(parts.month),
    YY: pad(year % 100),
    YYYY: String(year),
    MMM: () => monthName('short'),
    MMMM: () => monthName('long'),
  };
}

/** fmtCurrency and fmtDate for one business and language. */
export function makeTemplateFormat(business, language) {
  const tenant = business !== null && typeof business === 'object' ? business : {};
  const signedIn = currentBusiness() ?? {};
  const locale = language === 'ar' ? 'ar-SA-u-ca-gregory-nu-latn' : 'en-US';
  const timeZone = text(tenant.timezone) ?? text(signedIn.timezone) ?? 'UTC';

  function fmtCurrency(amount, currency) {
    const code = (text(currency) ?? text(tenant.currency) ?? 'SAR').toUpperCase();
    const number = amountOf(amount);
    const format = intlFormat(Intl.NumberFormat, locale, { style: 'currency', currency: code, minimumFractionDigits: 2 });
    if (format === null) {
      return `${code} ${number.toFixed(2)}`;
    }
    if (code !== 'SAR') {
      return format.format(number);
    }
    return format.formatToParts(number).map((part) => (part.type === 'currency' ? RIYAL_SIGN : part.value)).join('');
  }

  function fmtDate(value) {
    const date = readDate(value);
    if (date === null) {
      return EN_DASH;
    }
    const layout = LAYOUTS[text(tenant.dateFormat)] ?? LAYOUTS['DD/MM/YYYY'];
    return layout(dateParts(date, locale, timeZone));
  }

  // The zone tokens fill dates in: the receipt's business, else the signed-in
  // one, else the device's (as the plain receipt does).
  const businessZone = text(tenant.timezone) ?? text(signedIn.timezone) ?? undefined;
  return { fmtCurrency, fmtDate, locale, timeZone, businessZone };
}

/**
 * The table formatters for the component being set up (or the signed-in
 * business outside one). The business is read at each call, so a receipt
 * that changes its business reformats.
 */
export function templateFormat() {
  const provided = getCurrentInstance() ? inject(RECEIPT_FORMAT_TENANT, null) : null;
  const current = () => {
    const given = isRef(provided) ? provided.value : provided;
    return makeTemplateFormat(given ?? currentBusiness() ?? {}, currentLanguage());
  };
  return {
    fmtCurrency: (amount, currency) => current().fmtCurrency(amount, currency),
    fmtDate: (value) => current().fmtDate(value),
    get locale() { return current().locale; },
    get timeZone() { return current().timeZone; },
    get businessZone() { return current().businessZone; },
  };
}
