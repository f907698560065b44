// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { h } from 'vue';
import { InvoiceTemplateRenderer } from './InvoiceTemplateRenderer.js';
import { RECEIPT_FORMAT_TENANT } from './format.js';
import { builtinTemplate, builtinTemplateSpecs } from './builtins.js';
import { saleReceiptDocument } from './receipt.js';

const context = {
  doc: { number: 'POS-20250314-0042', currency: 'SAR', customFields: [] },
  tenant: { name: 'Dar', address: { street: '', city: '' }, vatNumber: null },
  client: { fullName: '<img src=x onerror="globalThis.pwned=1">' },
  totals: { subtotal: 100, shipping: 15, total: 115, discount: 0 },
  items: [{ id: 'a', name: 'Tea', quantity: 2, lineTotal: '20' }],
  payments: [],
};

function render(blocks, extra = {}) {
  const template = { thermalTree: { blocks }, theme: extra.theme ?? {} };
  return mount(InvoiceTemplateRenderer, {
    props: { template, context: extra.context ?? context, surface: 'thermal' },
    global: { provide: { [RECEIPT_FORMAT_TENANT]: { currency: 'SAR', timezone: 'Asia/Riyadh' } } },
  });
}

describe('BlockRender', () => {
  it('puts an injected element in a name as text', () => {
    const wrapper = render([{ id: 'a', type: 'text', text: '{{client.fullName}}' }]);
    expect(wrapper.find('img').exists()).toBe(false);
    expect(wrapper.text()).toContain('<img src=x onerror=');
    expect(globalThis.pwned).toBeUndefined();
  });

  it('an image or signature that cannot load leaves its place blank', async () => {
    const wrapper = render([
      { id: 'i', type: 'image', url: 'https://cdn.example/logo.png' },
      { id: 's', type: 'signature', imageUrl: 'https://cdn.example/sign.png', label: 'Signed' },
    ]);
    const images = wrapper.findAll('img');
    expect(images.map((image) => image.attributes('src'))).toEqual(['https://cdn.example/logo.png', 'https://cdn.example/sign.png']);
    for (const image of images) {
      expect(image.element.style.visibility).toBe('');
      await image.trigger('error');
      expect(image.element.style.visibility).toBe('hidden');
    }
    expect(wrapper.find('.tpl-signature-label').text()).toBe('Signed');
  });

  it.each([
    ['en', false, ['Cash', 'Bank Transfer', 'Store Voucher']],
    ['ar', false, ['نقدًا', 'تحويل بنكي', 'Store Voucher']],
    ['en', true, ['Cash نقدًا', 'Bank Transfer تحويل بنكي', 'Store Voucher']],
  ])('tender names in a %s template (bilingual %s)', (language, bilingual, names) => {
    const payments = ['CASH', 'BANK_TRANSFER', 'STORE_VOUCHER'].map((method, index) => ({ id: `p${index}`, method, amount: 5 }));
    const wrapper = render([{ id: 'p', type: 'payments' }], { context: { ...context, payments }, theme: { language, bilingual } });
    expect(wrapper.findAll('.tpl-payment').map((line) => line.find('.tpl-isolate').text())).toEqual(names);
  });

  it('a colour with a rule in it sets no background', () => {
    const wrapper = render([{ id: 'a', type: 'text', text: 'Hello', color: 'red;background:url(x)' }]);
    const style = wrapper.find('.tpl-text').element.style;
    expect(style.background ?? '').toBe('');
    expect(style.backgroundImage ?? '').toBe('');
    expect(wrapper.find('.tpl-text').attributes('style') ?? '').not.toMatch(/background/);
  });

  it.each([
    ['separators only', { type: 'text', text: '{{tenant.address.street}}, {{tenant.address.city}}' }, false],
    ['the VAT label stays without the number', { type: 'text', text: 'VAT {{tenant.vatNumber}}' }, true],
    ['an empty heading', { type: 'heading', text: '{{doc.poNumber}}' }, false],
    ['an unsafe image address', { type: 'image', url: 'javascript:alert(1)' }, false],
    ['an empty custom field', { type: 'customField', label: 'PO', value: '{{doc.poNumber}}' }, false],
    ['an unknown type', { type: 'marquee' }, false],
    ['a hidden block', { type: 'text', text: 'x', visible: false }, false],
    ['a divider', { type: 'divider' }, true],
  ])('%s', (name, block, drawn) => {
    const wrapper = render([{ id: 'b', ...block }]);
    expect(wrapper.find('.tpl-root').element.children.length > 0).toBe(drawn);
  });

  it('a block that fails to draw leaves its place empty and the others drawn, inside columns too', () => {
    // Its text cannot be made a string.
    const broken = { id: 'x', type: 'text', text: { toString() { throw new Error('unreadable'); } } };
    const wrapper = render([
      { id: 'a', type: 'text', text: 'Before' },
      broken,
      { id: 'c', type: 'columns', columns: [[broken, { id: 'd', type: 'text', text: 'Beside' }]] },
      { id: 'e', type: 'text', text: 'After' },
    ]);
    expect(wrapper.findAll('.tpl-text').map((block) => block.text())).toEqual(['Before', 'Beside', 'After']);
  });

  it('gives the thermal name, quantity and total columns their widths', () => {
    const wrapper = render([{ id: 'i', type: 'itemsTable', columns: ['name', 'quantity', 'total'] }]);
    expect(wrapper.findAll('col').map((col) => col.element.style.width)).toEqual(['53.33%', '13.33%', '33.33%']);
    expect(wrapper.findAll('tbody td').map((td) => td.text())).toEqual(['Tea', '2', '\u20C1\u00a020.00']);
  });

  it.each([
    ['2.50', '2.50'],
    [' 3 ', '3'],
    [2.5, '2.5'],
    [1, '1'],
    ['two', '0'],
    [undefined, '0'],
  ])('writes the quantity %j as %j', (quantity, shown) => {
    const wrapper = render([{ id: 'i', type: 'itemsTable', columns: ['quantity'] }],
      { context: { ...context, items: [{ id: 'a', name: 'Tea', quantity, lineTotal: '20' }] } });
    expect(wrapper.find('tbody td').text()).toBe(shown);
  });

  it.each([
    ['text', 'Gate 4', 'Gate 4'],
    ['a number', 42, '42'],
    ['a zero', 0, '0'],
    ['a yes/no value', false, 'false'],
    ['an object', { gate: 4 }, null],
    ['nothing', null, null],
  ])('a custom field block with %s as its value', (name, value, shown) => {
    const wrapper = render([{ id: 'c', type: 'customField', label: 'Gate', value }]);
    const field = wrapper.find('.tpl-field-value');
    expect(field.exists() ? field.text() : null).toBe(shown);
  });

  it('lists a number custom field of the document, and an object one as empty', () => {
    const fields = [{ label: 'Table', type: 'NUMBER', value: 12 }, { label: 'Extra', type: 'JSON', value: { a: 1 } }];
    const wrapper = render([], { context: { ...context, doc: { customFields: fields } } });
    expect(wrapper.findAll('dd').map((dd) => dd.text())).toEqual(['12', '']);
  });

  it('draws Subtotal, Delivery, Total in that order', () => {
    const wrapper = render([{ id: 't', type: 'totalsTable', rows: ['subtotal', 'total'] }]);
    expect(wrapper.findAll('tr').map((tr) => tr.find('td').text())).toEqual(['Subtotal', 'Delivery', 'Total']);
  });

  it('a custom field with the braced date token ignores the datetime formatter', () => {
    const wrapper = render([{ id: 'c', type: 'customField', label: 'Date', value: '{{doc.issueDate}}', formatter: 'datetime' }],
      { context: { ...context, doc: { ...context.doc, issueDate: '2025-03-14T10:00:00Z' } } });
    expect(wrapper.find('.tpl-field-value').text()).toMatch(/^Mar 14, 2025$/);
  });

  it('keeps the column of a hidden block inside columns', () => {
    const wrapper = render([{ id: 'k', type: 'columns', columns: [[{ id: 'x', type: 'text', text: 'A', visible: false }], [{ id: 'y', type: 'text', text: 'B' }]] }]);
    const columns = wrapper.findAll('.tpl-column');
    expect(columns).toHaveLength(2);
    expect(columns[0].text()).toBe('');
  });

  it('leaves the page number out on the roll', () => {
    const wrapper = render([{ id: 'f', type: 'footer', pageNumber: 'pageOfN', children: [] }]);
    expect(wrapper.find('.tpl-page-number').exists()).toBe(false);
  });

  it('an Arabic simplified invoice heading', () => {
    const wrapper = render([{ id: 'h', type: 'heading', text: '{{doc.taxInvoiceTitle}}', level: 3 }],
      { theme: { language: 'ar' }, context: { ...context, doc: { taxInvoiceType: 'simplified' } } });
    expect(wrapper.find('h3').text()).toBe('فاتورة ضريبية مبسطة');
    expect(wrapper.find('.tpl-root').attributes('dir')).toBe('rtl');
  });

  it('prints boolean custom fields as Yes or No in the page language', () => {
    const fields = [{ label: 'Gift', labelAr: 'هدية', type: 'BOOLEAN', value: true }];
    const wrapper = render([], { theme: { language: 'ar' }, context: { ...context, doc: { customFields: fields } } });
    expect(wrapper.find('dt').text()).toBe('هدية');
    expect(wrapper.find('dd').text()).toBe('نعم');
  });

  it('draws the QR and barcode and settles drawn()', async () => {
    const document = saleReceiptDocument({
      sale: { saleNumber: 'POS-20250314-0042', items: [], payments: [] },
      tenant: { name: 'Dar', currency: 'SAR' },
      invoiceContext: { qrCodeData: 'a'.repeat(700) },
    });
    const template = builtinTemplate(builtinTemplateSpecs[4], 'en');
    const wrapper = mount(InvoiceTemplateRenderer, { props: { template, context: document, surface: 'thermal' } });
    await wrapper.vm.drawn();
    await wrapper.vm.$nextTick();
    const qr = wrapper.find('img.tpl-qr');
    expect(qr.attributes('src')).toMatch(/^data:image\/png;base64,/);
    expect(parseInt(qr.element.style.width, 10)).toBeGreaterThan(104);
    const barcode = wrapper.find('svg.tpl-barcode');
    expect(Number(barcode.attributes('data-module-px'))).toBeCloseTo(2 / (576 / (80 * 96 / 25.4)), 5);
  });

  it('draws no barcode for a sale number too wide for 58 mm', async () => {
    const wrapper = mount(InvoiceTemplateRenderer, {
      props: { template: { thermalTree: { blocks: [{ id: 'b', type: 'barcode' }] }, theme: { thermalWidth: '58mm', outerMarginMm: 4 } }, context, surface: 'thermal' },
    });
    await wrapper.vm.drawn();
    await wrapper.vm.$nextTick();
    expect(wrapper.find('svg').exists()).toBe(false);
  });

  it('renders every built-in on both surfaces without throwing', () => {
    for (const spec of builtinTemplateSpecs) {
      for (const language of ['en', 'ar']) {
        for (const surface of ['thermal', 'paper']) {
          const wrapper = mount(InvoiceTemplateRenderer, { props: { template: builtinTemplate(spec, language), context, surface } });
          expect(wrapper.find('.tpl-root').exists()).toBe(true);
        }
      }
    }
  });
});

describe('receipt-format-tenant', () => {
  it('formats with the provided business and follows it when it changes', async () => {
    const { ref, defineComponent, provide, nextTick } = await import('vue');
    const business = ref({ currency: 'USD' });
    const Host = defineComponent({
      setup() {
        provide(RECEIPT_FORMAT_TENANT, business);
        return () => h(InvoiceTemplateRenderer, { template: { thermalTree: { blocks: [{ id: 't', type: 'totalsTable', rows: ['total'] }] } }, context: { totals: { total: 5 } }, surface: 'thermal' });
      },
    });
    const wrapper = mount(Host);
    expect(wrapper.find('.tpl-numeric').text()).toBe('$5.00');
    business.value = { currency: 'SAR' };
    await nextTick();
    expect(wrapper.find('.tpl-numeric').text()).toBe('\u20C1\u00a05.00');
  });
});
