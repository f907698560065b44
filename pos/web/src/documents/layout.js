// Pure layout rules of the table blocks and the printed surfaces.

import { toAmount } from './receipt.js';
import { QR_QUIET_MODULES } from './codes.js';

const THERMAL_WEIGHTS = { name: 4, description: 3, quantity: 1, unitPrice: 2.3, discount: 2.3, tax: 2.3, total: 2.5 };
export const NUMERIC_COLUMNS = new Set(['quantity', 'unitPrice', 'discount', 'tax', 'total']);

const round2 = (value) => Math.round(value * 100) / 100;

/** Column percentages on the thermal surface, from the fixed weights. */
export function thermalColumnWidths(columns) {
  const weights = columns.map((key) => THERMAL_WEIGHTS[key] ?? 1);
  const sum = weights.reduce((total, weight) => total + weight, 0);
  return Object.fromEntries(columns.map((key, index) => [key, round2((weights[index] / sum) * 100)]));
}

/** Column percentages on paper from `columnWidths`; null when none are set. */
export function paperColumnWidths(columns, given) {
  const widths = given !== null && typeof given === 'object' ? given : {};
  const positive = (key) => (Number(widths[key]) > 0 ? Number(widths[key]) : 0);
  const set = columns.filter((key) => positive(key) > 0);
  if (set.length === 0) {
    return null;
  }
  const total = set.reduce((sum, key) => sum + positive(key), 0);
  const factor = total > 100 ? 100 / total : 1;
  const share = Math.max(0, 100 - total * factor) / Math.max(1, columns.length - set.length);
  const result = {};
  for (const key of columns) {
    const width = set.includes(key) ? positive(key) * factor : share;
    if (width > 0) {
      result[key] = round2(width);
    }
  }
  return result;
}

const EXTRA_ROWS = ['shipping', 'codFee', 'adjustment'];

/** The rows of a totals table in order: [label key, value]. */
export function totalsRows(rows, totals) {
  const values = totals ?? {};
  const out = [];
  for (const key of Array.isArray(rows) ? rows : []) {
    if (key === 'total') {
      for (const extra of EXTRA_ROWS) {
        if (toAmount(values[extra]) !== 0) {
          out.push([extra, toAmount(values[extra])]);
        }
      }
    }
    out.push([key, toAmount(key === 'balance' ? values.balanceDue : values[key])]);
  }
  if (values.cashTendered !== null && values.cashTendered !== undefined) {
    out.push(['cashTendered', toAmount(values.cashTendered)]);
    if (values.change !== null && values.change !== undefined) {
      out.push(['change', toAmount(values.change)]);
    }
  }
  return out;
}

const CSS_PX_PER_MM = 96 / 25.4;

/** Printer dots across the paper: 384 on 58 mm, else 576. */
export function dotsFor(width) {
  return width === '58mm' ? 384 : 576;
}

/** The thermal page width in CSS px. */
export function thermalWidthPx(width) {
  return (width === '58mm' ? 58 : 80) * CSS_PX_PER_MM;
}

/** Printer dots per CSS px of the thermal page. */
export function captureScale(width) {
  return dotsFor(width) / thermalWidthPx(width);
}

/** The thermal page's content width in CSS px (its horizontal padding is 0.3 of the page padding). */
export function thermalContentPx(width, outerMarginMm) {
  const margin = Number(outerMarginMm);
  return thermalWidthPx(width) - 2 * 0.3 * (Number.isFinite(margin) ? margin : 12) * CSS_PX_PER_MM;
}

export const QR_MIN_DOTS_PER_MODULE = 3;

/**
 * A QR box of at least sizePx that holds the symbol and its quiet zone at two
 * whole dots a module after capture (one dot more for the box's rounding to
 * dots): a code too large for the layout's size grows rather than shrinks.
 */
export function qrBoxPx(sizePx, modules, scale) {
  const dots = QR_MIN_DOTS_PER_MODULE * (modules + 2 * QR_QUIET_MODULES) + 1;
  return Math.max(sizePx, Math.ceil(dots / scale));
}

export const BARCODE_MARGIN_PX = 8;

/** Dots a bar module (3 or 2) for which the barcode fits, or 0 when none fits. */
export function barcodeDotsPerModule(modules, scale, contentPx) {
  for (const k of [3, 2]) {
    if ((modules * k) / scale + 2 * BARCODE_MARGIN_PX <= contentPx) {
      return k;
    }
  }
  return 0;
}
