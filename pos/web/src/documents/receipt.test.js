import { describe, expect, it } from 'vitest';
import { normalizeDocument, receiptTemplate, saleReceiptDocument, tenderSummary, toAmount } from './receipt.js';
import { defaultTemplateTheme } from './theme.js';

const tenant = { name: 'Dar', currency: 'SAR', timezone: 'Asia/Riyadh', address: { street: 'X' } };
const sale = (extra = {}) => ({
  id: 's1', saleNumber: 'POS-20250314-0042', status: 'COMPLETED', completedAt: '2025-03-14T10:00:00Z',
  createdBy: { user: { firstName: ' Sara ', lastName: '' } },
  items: [{ id: 'i1', name: 'Card', quantity: 1, unitPrice: '50', totalPrice: '50.00', issuedGiftCards: [{ code: 'GC-1' }, { code: 'GC-2' }] }],
  payments: [], subtotalAmount: '50', totalAmount: '57.5', taxAmount: '7.5', ...extra,
});

describe('toAmount and tenderSummary', () => {
  it.each([[undefined, 0], [null, 0], ['', 0], ['12.50', 12.5], [' 3 ', 3], [7, 7], ['abc', 0], [Infinity, 0], [{}, 0]])('%j → %j', (value, expected) => {
    expect(toAmount(value)).toBe(expected);
  });

  it.each([
    [[{ tenderedAmount: 50, changeAmount: 5 }, { tenderedAmount: '20' }], { cashTendered: 70, change: 5 }],
    [[{ amount: 10 }, { tenderedAmount: '' }], { cashTendered: null, change: null }],
    [[{ tenderedAmount: '0.105', changeAmount: '0.005' }], { cashTendered: 0.11, change: 0.01 }],
  ])('%j', (payments, expected) => {
    expect(tenderSummary(payments)).toEqual(expected);
  });
});

describe('receiptTemplate', () => {
  it('uses the English classic without a template, whatever the language', () => {
    const template = receiptTemplate({ sale: sale() }, 'ar');
    expect(template.slug).toBe('classic');
    expect(template.theme).toMatchObject({ fontScale: defaultTemplateTheme.fontScale, language: 'en', outerMarginMm: 16 });
  });

  it('lays the server template theme over the defaults', () => {
    const template = receiptTemplate({ template: { thermalTree: { blocks: [] }, theme: { inkColor: '#111', radiusPx: null } } });
    expect(template.theme.inkColor).toBe('#111');
    expect(template.theme.radiusPx).toBe(8);
  });

  it.each([[{}], [{ thermalTree: {} }], [{ thermalTree: { blocks: 'x' } }]])('refuses a template without a thermal layout %j', (template) => {
    expect(() => receiptTemplate({ template }, 'en')).toThrow('The selected invoice template has no thermal layout. Ask your administrator to repair it in the app.');
    expect(() => receiptTemplate({ template }, 'ar')).toThrow(/قالب الفاتورة/);
  });
});

describe('saleReceiptDocument', () => {
  it.each([[{ sale: sale() }], [{ tenant }], [null]])('is null without a sale or a business', (answer) => {
    expect(saleReceiptDocument(answer)).toBeNull();
  });

  it('maps a sale receipt', () => {
    const document = saleReceiptDocument({ sale: sale(), tenant, invoiceContext: { qrCodeData: 'QR' } });
    expect(document.doc).toMatchObject({ number: 'POS-20250314-0042', issueDate: '2025-03-14T10:00:00Z', currency: 'SAR', cashierName: 'Sara', taxInvoiceType: 'simplified', customFields: [] });
    expect(document.items[0]).toMatchObject({ name: 'Card — GC-1, GC-2', lineTotal: 50, discountAmount: null });
    expect(document.totals).toMatchObject({ subtotal: 50, total: 57.5, tax: 7.5, paid: 57.5, balanceDue: 0, shipping: 0, codFee: null, cashTendered: null });
    expect(document.zatcaQr).toBe('QR');
    expect(document.itemCount).toBe(1);
  });

  it.each([
    [{ qrCodeData: 'QR', handoverBlocked: true }, null],
    [{ qrCodeData: '' }, null],
    [undefined, null],
  ])('no ZATCA QR for %j', (invoiceContext, expected) => {
    expect(saleReceiptDocument({ sale: sale(), tenant, invoiceContext }).zatcaQr).toBe(expected);
  });

  it('adds the cash-on-delivery fee to shipping, amounts as texts', () => {
    const document = saleReceiptDocument({ sale: sale({ shippingAmount: '10', codFeeAmount: 5 }), tenant });
    expect(document.totals.shipping).toBe(15);
  });

  it.each([
    [{ totalAmount: '12.5' }, 12.5],
    [{ total: 4 }, 4],
    [{ unitPrice: '2.5', quantity: '3' }, 7.5],
    [{ totalPrice: 0, totalAmount: 9 }, 0],
  ])('line total chain %j', (item, expected) => {
    const document = saleReceiptDocument({ sale: sale({ items: [{ id: 'x', name: 'A', ...item }] }), tenant });
    expect(document.items[0].lineTotal).toBe(expected);
  });

  it('the cashier is null without names, the client business name as full name, standard title for a VAT business', () => {
    const client = { firstName: '', lastName: ' ', businessName: 'Acme', isBusinessClient: true, vatNumber: '300' };
    const document = saleReceiptDocument({ sale: sale({ createdBy: { user: { firstName: '', lastName: '' } }, client }), tenant });
    expect(document.doc.cashierName).toBeNull();
    expect(document.client.fullName).toBe('Acme');
    expect(document.doc.taxInvoiceType).toBe('standard');
  });
});

describe('normalizeDocument', () => {
  it('formats the client address with the Arabic comma, null when empty', () => {
    const client = { businessBuildingNumber: ' 12 ', businessStreet: 'Olaya', businessCity: 'Riyadh', businessCountry: '' };
    expect(normalizeDocument({ client }).client.address.formatted).toBe('12، Olaya، Riyadh');
    expect(normalizeDocument({ client: {} }).client.address.formatted).toBeNull();
    expect(normalizeDocument({}).client).toBeNull();
  });

  it.each([
    ['kept when given', { kind: 'estimate', doc: { taxInvoiceType: 'standard' } }, 'standard'],
    ['null for other kinds', { kind: 'estimate' }, null],
    ['simplified for a person', { kind: 'invoice', client: { vatNumber: '1' } }, 'simplified'],
    ['standard for a VAT business', { kind: 'recurring', client: { isBusinessClient: true, vatNumber: '1' } }, 'standard'],
  ])('tax invoice type %s', (name, input, expected) => {
    expect(normalizeDocument(input).doc.taxInvoiceType).toBe(expected);
  });

  it('totals: null only when absent or missing, as the fields say', () => {
    const { totals } = normalizeDocument({ totals: { discount: null, shipping: null, tax: '1.5' } });
    expect(totals).toMatchObject({ subtotal: 0, total: 0, discount: 0, shipping: null, codFee: null, tax: 1.5, paid: null, balanceDue: null });
  });

  it('fills missing record fields', () => {
    const document = normalizeDocument({ payments: [{ id: 'p', method: 'CASH', amount: 1 }], installments: [{ id: 'n' }], tenant: { name: 'T' } });
    expect(document.payments[0]).toMatchObject({ paidAt: null, reference: null, tenderedAmount: null, changeAmount: null });
    expect(document.installments[0].paidAmount).toBe(0);
    expect(document.tenant).toMatchObject({ name: 'T', logo: null, address: null });
    expect(document.zatcaQr).toBeNull();
  });
});
