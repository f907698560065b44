import { describe, expect, it } from 'vitest';
import { barcodeDotsPerModule, captureScale, paperColumnWidths, qrBoxPx, thermalColumnWidths, thermalContentPx, totalsRows } from './layout.js';

describe('column widths', () => {
  it.each([
    [['name', 'quantity', 'total'], { name: 53.33, quantity: 13.33, total: 33.33 }],
    [['name', 'quantity', 'unitPrice', 'tax', 'total'], { name: 33.06, quantity: 8.26, unitPrice: 19.01, tax: 19.01, total: 20.66 }],
  ])('thermal %j', (columns, expected) => {
    expect(thermalColumnWidths(columns)).toEqual(expected);
  });

  it.each([
    [undefined, null],
    [{ name: 0, total: -3 }, null],
    [{ name: 50 }, { name: 50, quantity: 25, total: 25 }],
    [{ name: 150, quantity: 50 }, { name: 75, quantity: 25 }],
    [{ name: 60, quantity: 20, total: 20 }, { name: 60, quantity: 20, total: 20 }],
  ])('paper %j', (given, expected) => {
    expect(paperColumnWidths(['name', 'quantity', 'total'], given)).toEqual(expected);
  });
});

describe('totalsRows', () => {
  it.each([
    [['subtotal', 'total'], { subtotal: 100, shipping: 15, total: 115 }, [['subtotal', 100], ['shipping', 15], ['total', 115]]],
    [['total', 'balance'], { total: '5', codFee: '2', adjustment: -1, balanceDue: '3' }, [['codFee', 2], ['adjustment', -1], ['total', 5], ['balance', 3]]],
    [['total'], { total: 10, cashTendered: 20, change: 10 }, [['total', 10], ['cashTendered', 20], ['change', 10]]],
    [['total'], { total: 10, cashTendered: 20, change: null }, [['total', 10], ['cashTendered', 20]]],
  ])('%j', (rows, totals, expected) => {
    expect(totalsRows(rows, totals)).toEqual(expected);
  });
});

describe('code sizes', () => {
  it.each([['80mm', 1.905], ['58mm', 1.75]])('capture scale on %s', (width, scale) => {
    expect(captureScale(width)).toBeCloseTo(scale, 2);
  });

  it.each([[96, 25, '80mm', 96], [96, 101, '80mm', 173], [88, 77, '58mm', 147]])('QR box %i px, %i modules and a four-module quiet zone on %s', (size, modules, width, expected) => {
    expect(qrBoxPx(size, modules, captureScale(width))).toBe(expected);
  });

  it.each([[189, '80mm', 6, 2], [189, '58mm', 4, 0], [80, '80mm', 6, 3]])('barcode of %i modules on %s', (modules, width, margin, expected) => {
    expect(barcodeDotsPerModule(modules, captureScale(width), thermalContentPx(width, margin))).toBe(expected);
  });
});
