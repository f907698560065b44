// A restaurant guest check: the open order as a document of its own and its
// roll layout. It is neither paid nor a tax invoice, so it carries no QR,
// no paid or balance rows, and never a server template.

import { builtinTemplateSpecs, labelsIn, thermalInvoiceLayout } from './builtins.js';
import { lineTotalOf, normalizeDocument, toAmount } from './receipt.js';
import { themeOf } from './theme.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const present = (value) => value !== undefined && value !== null && value !== '';

/** A voided order item: flagged, or in status VOIDED. */
export const isVoidedItem = (item) => item?.isVoided === true || item?.status === 'VOIDED';

function checkClient(order) {
  if (isObject(order.client)) return order.client;
  return present(order.customerName) ? { firstName: String(order.customerName) } : null;
}

/** The totals the check shows: its total, and subtotal and tax only when the order has them. */
function checkTotals(order) {
  const totals = { total: toAmount(order.totalAmount) };
  if (present(order.subtotalAmount)) totals.subtotal = toAmount(order.subtotalAmount);
  if (present(order.taxAmount)) totals.tax = toAmount(order.taxAmount);
  return totals;
}

/**
 * The document context of an order check answer ({order, tenant}) headed with
 * `title`, its items named in `language` when they have a name in it; null
 * without an order.
 */
export function guestCheckDocument(check, title, language = 'en') {
  const order = check?.order;
  if (!isObject(order)) return null;
  const tenant = isObject(check.tenant) ? check.tenant : {};
  const items = (Array.isArray(order.items) ? order.items : []).filter((item) => isObject(item) && !isVoidedItem(item));
  return normalizeDocument({
    kind: 'check',
    tenant,
    client: checkClient(order),
    doc: {
      number: order.orderNumber,
      status: order.status,
      issueDate: order.createdAt,
      currency: tenant.currency,
      taxInvoiceTitle: title,
    },
    items: items.map((item) => ({
      id: item.id,
      name: language === 'ar' && present(item.nameAr) ? item.nameAr : item.name,
      quantity: item.quantity,
      unitPrice: item.unitPrice,
      lineTotal: lineTotalOf(item),
    })),
    totals: checkTotals(order),
    zatcaQr: null,
  });
}

/** The rows of the check's totals table: subtotal and tax when present, then total. */
export function checkTotalsRows(order) {
  return [
    ...(present(order?.subtotalAmount) ? ['subtotal'] : []),
    ...(present(order?.taxAmount) ? ['tax'] : []),
    'total',
  ];
}

/** The check's template: the untitled roll invoice in the POS language, headed with `title`. */
export function guestCheckTemplate(order, language, title) {
  const layout = thermalInvoiceLayout(labelsIn(language), false, title);
  const rows = checkTotalsRows(order);
  const blocks = layout.blocks.map((block) => (block.type === 'totalsTable' ? { ...block, rows } : block));
  const arabic = language === 'ar';
  return {
    slug: arabic ? 'guest-check-ar' : 'guest-check',
    name: title,
    thermalTree: { ...layout, blocks },
    theme: themeOf({ ...builtinTemplateSpecs[0].theme, language: arabic ? 'ar' : 'en' }),
  };
}
