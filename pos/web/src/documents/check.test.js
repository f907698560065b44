// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { InvoiceTemplateRenderer } from './InvoiceTemplateRenderer.js';
import { RECEIPT_FORMAT_TENANT } from './format.js';
import { checkTotalsRows, guestCheckDocument, guestCheckTemplate } from './check.js';

const tenant = { name: 'Dar', currency: 'SAR', timezone: 'Asia/Riyadh', vatNumber: '300000000000003' };
const order = (extra = {}) => ({
  id: 'o1',
  orderNumber: 'ORD-0042',
  status: 'OPEN',
  createdAt: '2025-03-14T18:00:00Z',
  customerName: 'Table guest',
  totalAmount: '45.00',
  items: [
    { id: 'i1', name: 'Kabsa', quantity: 1, unitPrice: '30', totalAmount: '30.00' },
    { id: 'i2', name: 'Soup', quantity: 1, unitPrice: '12', totalAmount: '12.00', isVoided: true },
    { id: 'i3', name: 'Tea', quantity: 3, unitPrice: '5', totalAmount: '15.00' },
    { id: 'i4', name: 'Salad', quantity: 1, unitPrice: '9', status: 'VOIDED' },
  ],
  ...extra,
});

function renderCheck(check, language = 'en') {
  const title = language === 'ar' ? 'فاتورة الضيف' : 'Guest check';
  return mount(InvoiceTemplateRenderer, {
    props: { template: guestCheckTemplate(check.order, language, title), context: guestCheckDocument(check, title), surface: 'thermal' },
    global: { provide: { [RECEIPT_FORMAT_TENANT]: tenant } },
  });
}

describe('the guest check document', () => {
  it('is the order as a check: number, date, client, live items, totals, no QR', () => {
    const doc = guestCheckDocument({ order: order({ subtotalAmount: '39.13', zatcaQr: 'ignored' }), tenant }, 'Guest check');
    expect(doc).toMatchObject({
      kind: 'check',
      doc: { number: 'ORD-0042', issueDate: '2025-03-14T18:00:00Z', taxInvoiceTitle: 'Guest check', taxInvoiceType: null },
      client: { fullName: 'Table guest' },
      zatcaQr: null,
    });
    expect(doc.items.map((item) => [item.name, item.lineTotal])).toEqual([['Kabsa', 30], ['Tea', 15]]);
    expect(doc.totals).toMatchObject({ subtotal: 39.13, tax: null, total: 45, paid: null, balanceDue: null });
  });

  it.each([
    [{ totalPrice: '7', totalAmount: '9', unitPrice: 1, quantity: 1 }, 7],
    [{ totalAmount: '9', unitPrice: 1, quantity: 1 }, 9],
    [{ unitPrice: '2.5', quantity: 4 }, 10],
  ])('a line total of %j is %d', (item, total) => {
    const doc = guestCheckDocument({ order: order({ items: [{ id: 'x', name: 'X', ...item }] }), tenant }, 'Guest check');
    expect(doc.items[0].lineTotal).toBe(total);
  });

  it.each([
    ['en', ['Kabsa', 'Tea']],
    ['ar', ['كبسة', 'Tea']],
  ])('names the items in %s when they have a name in it', (language, names) => {
    const items = [{ id: 'a', name: 'Kabsa', nameAr: 'كبسة', quantity: 1, unitPrice: '30' }, { id: 'b', name: 'Tea', quantity: 1, unitPrice: '15' }];
    const doc = guestCheckDocument({ order: order({ items }), tenant }, 'Guest check', language);
    expect(doc.items.map((item) => item.name)).toEqual(names);
  });

  it('takes the client record before the customer name', () => {
    const doc = guestCheckDocument({ order: order({ client: { firstName: 'Huda', lastName: 'Ali' } }), tenant }, 'Guest check');
    expect(doc.client.fullName).toBe('Huda Ali');
  });

  it('is nothing without an order', () => {
    expect(guestCheckDocument({ tenant }, 'Guest check')).toBeNull();
  });

  it.each([
    [{}, ['total']],
    [{ subtotalAmount: '39' }, ['subtotal', 'total']],
    [{ subtotalAmount: 39, taxAmount: 6 }, ['subtotal', 'tax', 'total']],
    [{ taxAmount: '0' }, ['tax', 'total']],
  ])('the totals rows of %j are %j', (fields, rows) => {
    expect(checkTotalsRows(order(fields))).toEqual(rows);
  });
});

describe('the guest check layout', () => {
  it('prints the heading, number, live lines and total, and nothing of a paid tax invoice', () => {
    const wrapper = renderCheck({ order: order(), tenant });
    const text = wrapper.text();
    expect(wrapper.find('.tpl-heading, h3').text()).toBe('Guest check');
    expect(text).toContain('ORD-0042');
    expect(text).toContain('Kabsa');
    expect(text).not.toContain('Soup');
    expect(text).not.toContain('Salad');
    expect(wrapper.findAll('.tpl-totals tr').map((row) => row.text())).toEqual([expect.stringMatching(/^Total.*45\.00$/)]);
    for (const absent of ['Paid', 'Balance due', 'Simplified Tax Invoice', 'Tax Invoice']) expect(text).not.toContain(absent);
    expect(wrapper.find('[data-receipt-qr]').exists()).toBe(false);
  });

  it('is laid out in Arabic in Arabic', () => {
    const template = guestCheckTemplate(order(), 'ar', 'فاتورة الضيف');
    expect(template.theme.language).toBe('ar');
    expect(template.thermalTree.blocks.some((block) => block.type === 'qrCode')).toBe(false);
    expect(renderCheck({ order: order(), tenant }, 'ar').text()).toContain('فاتورة الضيف');
  });
});
