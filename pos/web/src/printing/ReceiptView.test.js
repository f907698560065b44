// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ReceiptView from './ReceiptView.vue';
import { PRINTING_SHELL, standaloneShell } from './shell.js';

const printed = vi.hoisted(() => []);
vi.mock('./capture.js', () => ({
  printReceiptElement: vi.fn(async (element, printer, options) => {
    printed.push({ element, printer, options });
    return { status: 'SENT' };
  }),
}));

const tenant = { name: 'Dar', currency: 'SAR', timezone: 'Asia/Riyadh', phone: '+966 11 000' };
const sale = { id: 'sale-9', saleNumber: 'POS-1', completedAt: '2025-03-14T21:30:00Z', items: [{ id: 'a', name: 'Tea', quantity: 2, totalAmount: '8' }], totalAmount: '8', payments: [] };
let shell;

function view(props) {
  return mount(ReceiptView, { props, global: { provide: { [PRINTING_SHELL]: shell } } });
}

beforeEach(() => {
  printed.length = 0;
  shell = standaloneShell();
  shell.state.printers = [{ id: 'p1', name: 'Front', connectionType: 'NETWORK', host: '10.0.0.9', width: '58mm' }];
});

describe('ReceiptView', () => {
  it.each([
    ['awaiting clearance', { receipt: { sale, tenant, invoiceContext: { handoverBlocked: true } } }, 'invoiceHandoverBlocked'],
    ['a template without a roll layout', { receipt: { sale, tenant, template: { thermalTree: {} } } }, 'The selected invoice template has no thermal layout. Ask your administrator to repair it in the app.'],
  ])('%s shows only the alert and cannot print', async (name, props, text) => {
    const wrapper = view(props);
    expect(wrapper.find('[role=alert]').text()).toBe(text);
    expect(wrapper.find('.receipt-template').exists() || wrapper.find('.receipt-plain').exists()).toBe(false);
    expect(wrapper.find('.receipt-print').attributes('disabled')).toBeDefined();
    await wrapper.vm.print();
    expect(shell.state.error).toBe(text);
    expect(printed).toHaveLength(0);
  });

  it('a sale with a document prints its template on the default printer width, asking no reason the first time', async () => {
    const wrapper = view({ receipt: { sale, tenant } });
    expect(wrapper.find('.tpl-root').attributes('data-thermal-width')).toBe('58mm');
    expect(wrapper.find('.receipt-reason').exists()).toBe(false);
    expect(wrapper.find('.receipt-print').classes()).toContain('button--primary');
    await wrapper.find('.receipt-print').trigger('click');
    await flushPromises();
    expect(printed[0].options).toMatchObject({ documentId: 'sale-9', reason: '' });
    expect(typeof printed[0].options.ready).toBe('function');
    expect(printed[0].element.classList.contains('receipt-template')).toBe(true);
    expect(shell.state.notice).toBe('sent');
  });

  it.each([
    ['printed on this printer before', 'p1', true],
    ['printed only on another printer', 'p2', false],
  ])('a sale %s shows the reprint reason: %s', async (name, printerId, asked) => {
    shell.state.printJobs = [{ id: 'j1', documentId: 'sale-9', printerId, status: 'SENT' }];
    const wrapper = view({ receipt: { sale, tenant } });
    expect(wrapper.find('.receipt-reason').exists()).toBe(asked);
    if (!asked) return;
    await wrapper.find('.receipt-reason input').setValue('  paper jam ');
    await wrapper.find('.receipt-print').trigger('click');
    await flushPromises();
    expect(printed[0].options).toMatchObject({ documentId: 'sale-9', reason: '  paper jam ' });
  });

  it('a business logo that cannot load leaves its place blank', async () => {
    const result = { status: 'OFFLINE_QUEUED', receiptNumber: 'OFF-8', createdAt: '2025-03-14T21:30:00Z', tenders: [] };
    const cart = { id: 'c2', lines: [{ id: 'l', name: 'Tea', quantity: 1, unitPrice: 8 }] };
    shell.signedInBusiness = () => ({ ...tenant, logo: 'https://cdn.example/dar.png' });
    const wrapper = view({ receipt: null, result, cart, offlineTotals: { subtotal: 8, total: 8 } });
    const logo = wrapper.find('.receipt-logo');
    expect(logo.attributes('src')).toBe('https://cdn.example/dar.png');
    await logo.trigger('error');
    expect(logo.element.style.visibility).toBe('hidden');
  });

  it('an offline queued sale prints the plain receipt with its local number', async () => {
    const result = { status: 'OFFLINE_QUEUED', receiptNumber: 'OFF-7', createdAt: '2025-03-14T21:30:00Z', tenders: [{ kind: 'CASH', tendered: 10, change: 2 }] };
    const cart = { id: 'c1', lines: [{ id: 'l', name: 'Tea', nameAr: 'شاي', quantity: 1, unitPrice: 8 }] };
    shell.signedInBusiness = () => tenant;
    const wrapper = view({ receipt: null, result, cart, offlineTotals: { subtotal: 8, total: 8 } });
    const plain = wrapper.find('.receipt-plain');
    expect(plain.text()).toContain('OFF-7');
    expect(plain.text()).toContain('offlineReceipt');
    expect(plain.text()).toContain('1 × Tea');
    expect(plain.text()).toContain('cashReceived');
    expect(plain.text()).toContain('15/03/2025');
    await wrapper.vm.print();
    expect(printed[0].options.documentId).toBe('OFF-7');
  });

  it.each([
    ['no sale and not offline', { receipt: null, result: { status: 'COMPLETED' } }, [{ id: 'p' }], 'retrieveServerReceipt'],
    ['no printer', { receipt: { sale, tenant } }, [], 'noPrinter'],
  ])('%s fails the print', async (name, props, printers, text) => {
    shell.state.printers = printers;
    const wrapper = view(props);
    await wrapper.vm.print();
    expect(shell.state.error).toBe(text);
    expect(printed).toHaveLength(0);
  });

  it('a guest check prints its own layout as a CHECK job', async () => {
    shell.t = (key) => (key === 'printKindCHECK' ? 'Guest check' : key);
    const order = {
      id: 'o1', orderNumber: 'ORD-9', createdAt: '2025-03-14T18:00:00Z', totalAmount: '8',
      items: [{ id: 'a', name: 'Tea', quantity: 2, totalAmount: '8' }, { id: 'b', name: 'Soup', quantity: 1, totalAmount: '5', isVoided: true }],
    };
    const wrapper = view({ check: { order, tenant } });
    const shown = wrapper.find('.receipt-template');
    expect(shown.text()).toContain('Guest check');
    expect(shown.text()).toContain('ORD-9');
    expect(shown.text()).not.toContain('Soup');
    expect(shown.text()).not.toContain('Paid');
    await wrapper.vm.print();
    expect(printed[0].options).toMatchObject({ documentId: 'check:o1', documentKind: 'CHECK' });
  });

  it('the plain receipt QR keeps 130 px unless its payload needs more', async () => {
    const wrapper = view({ receipt: { tenant, invoiceContext: { qrCodeData: 'a'.repeat(700) } } });
    await vi.waitFor(() => expect(wrapper.find('.receipt-qr').exists()).toBe(true), { timeout: 20000 });
    const qr = wrapper.find('.receipt-qr');
    expect(qr.attributes('data-receipt-qr')).toHaveLength(700);
    expect(parseInt(qr.element.style.width, 10)).toBeGreaterThanOrEqual(130);
  });
});
