// The token language of document templates: "{{ path | formatter }}" filled
// from a document context. Never throws: bad paths, values, zones and
// currency codes degrade to empty or plain text.

import { intlFormat } from '../core/intl.js';

/** The tokens an editor offers; the engine reads only their default formatters. */
export const tokenCatalogue = Object.freeze({
  document: [
    ['doc.number'], ['doc.taxInvoiceTitle'], ['doc.status'], ['print.date'], ['print.time'],
    ['print.datetime'], ['doc.cashierName'], ['doc.issueDate', 'date'], ['doc.dueDate', 'date'],
    ['doc.expiryDate', 'date'], ['doc.currency'], ['doc.poNumber'], ['doc.notes'], ['doc.terms'],
    ['doc.project'], ['doc.analyticAccount'],
  ],
  business: [
    ['tenant.name'], ['tenant.legalNameAr'], ['tenant.legalNameEn'], ['tenant.crNumber'],
    ['tenant.email'], ['tenant.phone'], ['tenant.website'], ['tenant.vatNumber'],
    ['tenant.address.buildingNumber'], ['tenant.address.street'], ['tenant.address.district'],
    ['tenant.address.city'], ['tenant.address.state'], ['tenant.address.postalCode'],
    ['tenant.address.country'],
  ],
  client: [
    ['client.fullName'], ['client.firstName'], ['client.lastName'], ['client.businessName'],
    ['client.email'], ['client.phone'], ['client.vatNumber'], ['client.address.formatted'],
    ['client.address.buildingNumber'], ['client.address.street'], ['client.address.district'],
    ['client.address.city'], ['client.address.postalCode'],
  ],
  totals: [
    'subtotal', 'discount', 'shipping', 'tax', 'total', 'paid', 'balanceDue', 'cashTendered', 'change',
  ].map((name) => [`totals.${name}`, 'currency']),
});

const DEFAULT_FORMATTERS = new Map(
  Object.values(tokenCatalogue).flat().filter((entry) => entry[1]).map(([path, formatter]) => [path, formatter]),
);

export const taxInvoiceTitles = Object.freeze({
  standard: { en: 'Tax Invoice', ar: 'فاتورة ضريبية' },
  simplified: { en: 'Simplified Tax Invoice', ar: 'فاتورة ضريبية مبسطة' },
});

const TOKEN = /\{\{\s*([A-Za-z0-9_.]+)\s*(?:\|\s*([A-Za-z]+)\s*)?\}\}/g;
const ARABIC_LOCALE = 'ar-SA-u-ca-gregory-nu-latn';

/** A locale for documents: any Arabic locale becomes Gregorian with Latin digits. */
export function documentLocale(locale) {
  const given = typeof locale === 'string' && locale !== '' ? locale : webViewLanguage();
  return /^ar\b/i.test(given) ? ARABIC_LOCALE : given;
}

function webViewLanguage() {
  const language = globalThis.navigator?.language;
  return typeof language === 'string' && language !== '' ? language : 'en-US';
}

function isPlainContainer(value) {
  if (Array.isArray(value)) {
    return true;
  }
  if (value === null || typeof value !== 'object') {
    return false;
  }
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

/** Follows a dotted path through own properties of plain objects and arrays. */
export function readPath(context, path) {
  let value = context;
  for (const step of String(path).split('.')) {
    if (step === '' || !isPlainContainer(value) || !Object.hasOwn(value, step)) {
      return undefined;
    }
    value = value[step];
  }
  return value;
}

/** An Intl formatter, retried without the time zone, or null. */
export function safeFormat(Kind, locale, options) {
  // Again without the zone; a bad locale or currency ends at null.
  return intlFormat(Kind, locale, options) ?? intlFormat(Kind, locale, { ...options, timeZone: undefined })
    ?? intlFormat(Kind, 'en-US', { ...options, timeZone: undefined });
}

function readNumber(value) {
  if (typeof value === 'number') {
    return Number.isFinite(value) ? value : null;
  }
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value);
    return Number.isFinite(number) ? number : null;
  }
  return null;
}

/** A date value, or text or number that reads as one; else null. */
export function readDate(value) {
  if (value instanceof Date) {
    return Number.isNaN(value.getTime()) ? null : value;
  }
  if ((typeof value === 'string' && value.trim() !== '') || (typeof value === 'number' && Number.isFinite(value))) {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
  }
  return null;
}

function formatCurrencyValue(number, options) {
  const code = String(options.currency || 'SAR');
  const format = safeFormat(Intl.NumberFormat, options.locale, { style: 'currency', currency: code });
  // A malformed code fails inside Intl; then the plain number with the code.
  if (!format || format.resolvedOptions().style !== 'currency') {
    return `${code} ${number.toFixed(2)}`;
  }
  return format.format(number);
}

function formatDateValue(date, options, withTime) {
  const fields = { calendar: 'gregory', year: 'numeric', month: 'short', day: '2-digit', timeZone: options.timeZone };
  if (withTime) {
    Object.assign(fields, { hour: '2-digit', minute: '2-digit' });
  }
  return safeFormat(Intl.DateTimeFormat, options.locale, fields)?.format(date) ?? date.toISOString();
}

const FORMATTERS = {
  text: (value) => String(value),
  currency(value, options) {
    const number = readNumber(value);
    return number === null ? String(value) : formatCurrencyValue(number, options);
  },
  number(value, options) {
    const number = readNumber(value);
    return number === null ? String(value) : (safeFormat(Intl.NumberFormat, options.locale, {})?.format(number) ?? String(number));
  },
  percent(value, options) {
    const number = readNumber(value);
    if (number === null) {
      return String(value);
    }
    return safeFormat(Intl.NumberFormat, options.locale, { style: 'percent', maximumFractionDigits: 2 })?.format(number / 100)
      ?? `${number}%`;
  },
  date(value, options) {
    const date = readDate(value);
    return date === null ? String(value) : formatDateValue(date, options, false);
  },
  datetime(value, options) {
    const date = readDate(value);
    return date === null ? String(value) : formatDateValue(date, options, true);
  },
};

/** One value through a named formatter; objects and lists give "". */
export function formatValue(value, formatter, options = {}) {
  if (value !== null && typeof value === 'object' && !(value instanceof Date)) {
    return '';
  }
  const format = Object.hasOwn(FORMATTERS, formatter) ? FORMATTERS[formatter] : FORMATTERS.text;
  return format(value, options);
}

function printValue(path, options) {
  const now = readDate(options.now) ?? new Date();
  const date = { calendar: 'gregory', year: 'numeric', month: 'short', day: 'numeric' };
  const time = { hour: '2-digit', minute: '2-digit' };
  const fields = { date, time, datetime: { ...date, ...time } }[path.slice('print.'.length)];
  return safeFormat(Intl.DateTimeFormat, options.locale, { ...fields, timeZone: options.timeZone })?.format(now) ?? '';
}

function taxInvoiceTitle(context, language) {
  const given = readPath(context, 'doc.taxInvoiceTitle');
  if (given !== undefined && given !== null && given !== '') {
    return String(given);
  }
  const kind = readPath(context, 'doc.taxInvoiceType') === 'simplified' ? 'simplified' : 'standard';
  return taxInvoiceTitles[kind][language === 'ar' ? 'ar' : 'en'];
}

function resolvedOptions(context, options) {
  const currency = options.currency || readPath(context, 'doc.currency') || 'SAR';
  return {
    ...options,
    currency: String(currency),
    locale: documentLocale(options.locale),
    timeZone: typeof options.timeZone === 'string' && options.timeZone !== '' ? options.timeZone : undefined,
  };
}

function fillOne(path, formatter, context, options) {
  const fallback = options.fallback ?? '';
  if (path === 'print.date' || path === 'print.time' || path === 'print.datetime') {
    return printValue(path, options);
  }
  if (path === 'doc.taxInvoiceTitle') {
    return taxInvoiceTitle(context, options.language);
  }
  const value = readPath(context, path);
  if (value === undefined || value === null || value === '') {
    return fallback;
  }
  return formatValue(value, formatter || DEFAULT_FORMATTERS.get(path) || 'text', options);
}

/**
 * Fills every token of `text` from `context`. Options: fallback, currency,
 * locale, language, now, timeZone (the business's zone for dates).
 */
export function fillTokens(text, context, options = {}) {
  if (text === undefined || text === null || text === '') {
    return '';
  }
  const resolved = resolvedOptions(context, options ?? {});
  return String(text).replace(TOKEN, (whole, path, formatter) => fillOne(path, formatter, context, resolved));
}
