// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { posState } from '../state/pos-state.js';
import { signedInRegister, installBridge, fakeServer } from '../state/test-support.js';
import { dialogDirective } from '../shell/dialog.js';
import { PRINTING_SHELL } from '../printing/shell.js';
import { printingShell } from '../printing/bind.js';
import SalesWorkspace from './SalesWorkspace.vue';

const sale = {
  id: 's1', saleNumber: 'S-1', status: 'COMPLETED', completedAt: '2025-03-14T10:00:00Z', totalAmount: '30.30',
  items: [{ id: 'a', name: 'Tea', quantity: 1, totalPrice: '10.10' }, { id: 'b', name: 'Cake', quantity: 1, totalAmount: '20.20' }],
  payments: [],
};

let wrapper;
let server;

async function mountScreen() {
  wrapper = mount(SalesWorkspace, { attachTo: document.body, global: { directives: { dialog: dialogDirective }, provide: { [PRINTING_SHELL]: printingShell() } } });
  await flushPromises();
}

const patches = () => server.requests.filter((request) => request.method === 'PATCH');

async function openRefund() {
  await wrapper.find('.sale-list .list-row').trigger('click');
  await flushPromises();
  await wrapper.find('[data-refund-toggle]').trigger('click');
  await wrapper.find('#refund-reason').setValue('Damaged box');
}

async function submitTwice() {
  await wrapper.find('[data-refund-form]').trigger('submit');
  await flushPromises();
  const confirmation = wrapper.find('[data-refund-confirm]').text();
  expect(patches()).toHaveLength(0);
  await wrapper.find('[data-refund-form]').trigger('submit');
  await flushPromises();
  return confirmation;
}

beforeEach(() => {
  signedInRegister();
  posState.principal.scopes = [...posState.principal.scopes, 'sales:refund'];
  posState.language = 'en';
  server = fakeServer()
    .on('GET', '/sales', { sales: [{ id: 's1', saleNumber: 'S-1', status: 'COMPLETED', createdAt: '2025-03-14T10:00:00Z', totalAmount: '30.30' }], pagination: { total: 51 } })
    .on('GET', '/sales/s1/receipt', { sale, tenant: { name: 'Dar', currency: 'SAR' } })
    .on('PATCH', '/sales/s1', { ok: true });
  installBridge({ server });
});
afterEach(() => wrapper?.unmount());

describe('the sales screen', () => {
  it('lists with the pagination total and pages on', async () => {
    await mountScreen();
    expect(server.sent('GET', '/sales')[0].path).toBe('/sales?locationId=b1&search=&page=1&limit=50');
    expect(wrapper.find('.sale-list .list-row').text()).toContain('S-1 · Completed · 14/03/2025');
    const next = wrapper.findAll('.pager button')[1];
    expect(next.attributes('disabled')).toBeUndefined();
    await next.trigger('click');
    await flushPromises();
    expect(server.sent('GET', '/sales')[1].path).toContain('page=2');
  });

  it('hides the refund without the permission', async () => {
    posState.principal.scopes = ['sales:view'];
    await mountScreen();
    await wrapper.find('.sale-list .list-row').trigger('click');
    await flushPromises();
    expect(wrapper.find('[data-sale-detail]').exists()).toBe(true);
    expect(wrapper.find('[data-refund-toggle]').exists()).toBe(false);
  });

  it('refunds two ticked items by their ids after confirming their sum', async () => {
    await mountScreen();
    await openRefund();
    const ticks = wrapper.findAll('[data-refund-form] input[type="checkbox"]');
    await ticks[0].setValue(true);
    await ticks[1].setValue(true);
    expect(wrapper.find('#refund-amount').exists()).toBe(false);
    const confirmation = await submitTwice();
    expect(confirmation).toContain('Confirm refund');
    expect(confirmation).toContain('30.30');
    expect(confirmation).toContain('Items: Tea, Cake');
    expect(patches()[0].body).toEqual({
      status: 'REFUNDED', refundReason: 'Damaged box', refundMethod: 'CASH', createCreditNote: true, skipStockRestore: false,
      refundItemIds: ['a', 'b'], posDeviceId: 'r1', cashSessionId: 'cs1',
    });
    expect(wrapper.find('[data-refund-form]').exists()).toBe(false);
    expect(server.sent('GET', '/sales/s1/receipt')).toHaveLength(2);
  });

  it('refunds an entered amount without ticks', async () => {
    await mountScreen();
    await openRefund();
    await wrapper.find('#refund-amount').setValue('5.5');
    await wrapper.find('#refund-method').setValue('CARD');
    await submitTwice();
    expect(patches()[0].body).toMatchObject({ refundAmount: 5.5, refundMethod: 'CARD' });
    expect(patches()[0].body).not.toHaveProperty('refundItemIds');
  });

  it('voids the whole sale in two submissions', async () => {
    await mountScreen();
    await openRefund();
    await wrapper.find('input[value="VOIDED"]').setValue(true);
    const confirmation = await submitTwice();
    expect(confirmation).toContain('Confirm void sale');
    expect(confirmation).toContain('The whole sale');
    expect(patches()[0].body).toMatchObject({ status: 'VOIDED', refundAmount: 30.3 });
  });
});
