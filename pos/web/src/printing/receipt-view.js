// The derived values of the receipt view, apart from the component so the
// rules can be read and tested on their own.

import { readDate } from '../documents/tokens.js';
import { safeFormat } from '../documents/tokens.js';
import { lineTotalOf, toAmount } from '../documents/receipt.js';

/** Year, two-digit month and day, hour and minute in the zone, Latin digits, Gregorian. */
export function receiptDateTime(value, timeZone, language) {
  const date = readDate(value);
  if (date === null) {
    return null;
  }
  const locale = language === 'ar' ? 'ar-SA-u-ca-gregory-nu-latn' : 'en-GB-u-ca-gregory-nu-latn';
  const options = { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', timeZone };
  return safeFormat(Intl.DateTimeFormat, locale, options)?.format(date) ?? date.toISOString();
}

/** The amount a plain receipt prints for a line. */
export function plainLineTotal(line) {
  return lineTotalOf(line);
}

/** The plain receipt's lines: the sale's items, else the cart's lines. */
export function receiptLines(sale, cart) {
  if (Array.isArray(sale?.items) && sale.items.length > 0) return sale.items;
  if (Array.isArray(cart?.lines)) return cart.lines;
  return [];
}

/** Subtotal, tax, discount and total of the plain receipt. */
export function plainTotals(sale, totalsSource) {
  const pick = (saleName, sourceName) => toAmount(sale?.[saleName] ?? totalsSource?.[sourceName]);
  return {
    subtotal: pick('subtotalAmount', 'subtotal'),
    tax: pick('taxAmount', 'tax'),
    discount: pick('discountAmount', 'discount'),
    total: toAmount(sale?.totalAmount ?? totalsSource?.total ?? 0),
  };
}

/** The local name of a line: the Arabic name in Arabic when present. */
export function localName(line, language) {
  const arabic = line?.nameAr ?? line?.product?.nameAr;
  const name = line?.name ?? line?.product?.name;
  if (language === 'ar' && arabic) return arabic;
  return name ?? arabic ?? '';
}
