// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { posState } from '../state/pos-state.js';
import { signedInRegister, installBridge, fakeServer, retailCart } from '../state/test-support.js';
import { dialogDirective } from '../shell/dialog.js';
import { PRINTING_SHELL } from '../printing/shell.js';
import { printingShell } from '../printing/bind.js';
import OrdersWorkspace from './OrdersWorkspace.vue';

const SCOPES = [
  'restaurantOps:view', 'restaurantOps:tables:view', 'restaurantOps:orders:create', 'restaurantOps:orders:settle',
  'restaurantOps:orders:transfer', 'restaurantOps:orders:void',
];
const order = {
  id: 'o1', orderNumber: 'ORD-1', status: 'OPEN', orderType: 'DINE_IN', totalAmount: '42', version: 3, tableId: 'tb1', table: { name: 'T1' },
  items: [
    { id: 'i1', name: 'Kabsa', quantity: 1, unitPrice: '30', totalAmount: '30' },
    { id: 'i2', name: 'Tea', quantity: 2, unitPrice: '6', totalAmount: '12' },
    { id: 'i3', name: 'Soup', quantity: 1, unitPrice: '9', totalAmount: '9', isVoided: true },
  ],
};
const second = { id: 'o2', orderNumber: 'ORD-2', status: 'OPEN', orderType: 'TAKEAWAY', totalAmount: '8', version: 7, items: [] };

let wrapper;
let server;

function serve({ tables = [{ id: 'tb1', name: 'T1', orders: [{ id: 'o1', orderNumber: 'ORD-1', totalAmount: '42' }] }] } = {}) {
  server = fakeServer()
    .on('GET', '/fnb/orders', { orders: [order, second], meta: { total: 2 } })
    .on('GET', '/fnb/tables', tables)
    .on('GET', '/fnb/orders/o1', order)
    .on('GET', '/fnb/orders/o2', second)
    .on('GET', '/fnb/orders/o1/check', { order, tenant: { name: 'Dar', currency: 'SAR' } })
    .on('POST', /^\/fnb\/orders\/o1\/(void|transfer|split|merge|fire)$/, { ok: true });
  installBridge({ server });
}

async function mountScreen(mode = 'orders') {
  wrapper = mount(OrdersWorkspace, { props: { mode }, attachTo: document.body, global: { directives: { dialog: dialogDirective }, provide: { [PRINTING_SHELL]: printingShell() } } });
  await flushPromises();
}

const button = (text) => wrapper.findAll('button').find((node) => node.text() === text);
const posts = () => server.requests.filter((request) => request.method === 'POST');

async function openFirstOrder() {
  await wrapper.findAll('.order-list .list-row')[0].trigger('click');
  await flushPromises();
}

beforeEach(() => {
  signedInRegister({ configuration: { profile: 'TABLE_SERVICE', capabilities: { tables: true } } });
  posState.principal.scopes = [...posState.principal.scopes, ...SCOPES];
  posState.language = 'en';
  serve();
});
afterEach(() => wrapper?.unmount());

describe('the orders screen', () => {
  it('loads the orders with the query in order and the tables', async () => {
    await mountScreen();
    expect(server.sent('GET', '/fnb/orders')[0].path).toBe('/fnb/orders?locationId=b1&search=&page=1&limit=50');
    expect(server.sent('GET', '/fnb/tables')[0].path).toBe('/fnb/tables?locationId=b1');
    expect(wrapper.findAll('.order-list .list-row').map((row) => row.text())).toEqual([
      expect.stringContaining('ORD-1 · T1 · Open'), expect.stringContaining('ORD-2 · Takeaway · Open'),
    ]);
    expect(button('Next').attributes('disabled')).toBeDefined();
  });

  it('asks which order of a table with two, and does nothing for a table with none', async () => {
    serve({ tables: [{ id: 'tb1', name: 'T1', orders: [{ id: 'o1', orderNumber: 'ORD-1', totalAmount: 42 }, { id: 'o2', totalAmount: 8 }] }, { id: 'tb2', name: 'T2', orders: [] }] });
    await mountScreen('tables');
    expect(wrapper.find('.order-list').exists()).toBe(false);
    const [full, empty] = wrapper.findAll('.table-button');
    expect(full.text()).toContain('2 Open orders');
    expect(empty.text()).toContain('—');
    await empty.trigger('click');
    await flushPromises();
    expect(wrapper.find('[data-table-chooser]').exists()).toBe(false);
    await full.trigger('click');
    expect(wrapper.find('[data-table-chooser] h3').text()).toBe('T1 · Choose an order');
    expect(wrapper.findAll('[data-table-chooser] .list-row').map((row) => row.text().split('⃁')[0].trim())).toEqual(['ORD-1', 'o2']);
    await wrapper.findAll('[data-table-chooser] .list-row')[1].trigger('click');
    await flushPromises();
    expect(wrapper.find('[data-table-chooser]').exists()).toBe(false);
    expect(wrapper.find('#order-panel-title').text()).toBe('Order ORD-2');
  });

  it('voids only on the second submission, with the version and reason', async () => {
    await mountScreen();
    await openFirstOrder();
    await wrapper.find('[data-order-action="void"]').trigger('click');
    await wrapper.find('#order-void-reason').setValue('Guest left');
    await wrapper.find('[data-action-form]').trigger('submit');
    await flushPromises();
    expect(posts()).toHaveLength(0);
    expect(wrapper.find('[data-void-confirm]').text()).toContain('Confirm void order');
    expect(wrapper.find('#order-void-reason').attributes('disabled')).toBeDefined();
    await button('Back').trigger('click');
    expect(wrapper.find('[data-void-confirm]').exists()).toBe(false);
    await wrapper.find('[data-action-form]').trigger('submit');
    await wrapper.find('[data-action-form]').trigger('submit');
    await flushPromises();
    expect(posts().map((request) => [request.path, request.body])).toEqual([['/fnb/orders/o1/void', { version: 3, reason: 'Guest left' }]]);
    expect(posts()[0].key).toEqual(expect.any(String));
    expect(server.sent('GET', '/fnb/orders/o1')).toHaveLength(2);
    expect(wrapper.find('[data-action-form]').exists()).toBe(false);
  });

  it.each([
    ['fire', async () => wrapper.find('#order-fire-course').setValue('2'), { version: 3, courseNo: 2 }],
    ['transfer', async () => wrapper.find('#order-transfer-table').setValue('tb1'), { version: 3, tableId: 'tb1' }],
    ['split', async () => wrapper.findAll('.order-items input')[1].setValue(true), { version: 3, itemIds: ['i2'] }],
    ['merge', async () => wrapper.find('#order-merge-source').setValue('o2'), { version: 3, sourceOrderId: 'o2', sourceVersion: 7 }],
  ])('%s sends at once', async (action, fill, body) => {
    await mountScreen();
    await openFirstOrder();
    await wrapper.find(`[data-order-action="${action}"]`).trigger('click');
    await fill();
    await wrapper.find('[data-action-form]').trigger('submit');
    await flushPromises();
    expect(posts().map((request) => [request.path, request.body])).toEqual([[`/fnb/orders/o1/${action}`, body]]);
  });

  it('pays an order through a new cart without its voided items, and refuses over a cart with lines', async () => {
    await mountScreen();
    await openFirstOrder();
    posState.cart = retailCart();
    await button('Payment').trigger('click');
    expect(posState.error).toBe('Hold your current cart before recalling an order.');
    expect(posState.view).toBe('sell');
    posState.view = 'orders';
    posState.cart = null;
    await button('Payment').trigger('click');
    expect(posState.view).toBe('sell');
    expect(posState.cart.fulfilment).toMatchObject({ orderId: 'o1', orderVersion: 3, type: 'DINE_IN', tableId: 'tb1' });
    expect(posState.cart.lines.map((line) => line.sourceLineId)).toEqual(['i1', 'i2']);
  });

  it('shows the guest check of the open order', async () => {
    await mountScreen();
    await openFirstOrder();
    await button('Receipt').trigger('click');
    await flushPromises();
    const check = wrapper.find('.receipt-template');
    expect(check.text()).toContain('Guest check');
    expect(check.text()).toContain('ORD-1');
    expect(check.text()).not.toContain('Soup');
  });
});
