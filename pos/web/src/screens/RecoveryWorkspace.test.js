// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { posState } from '../state/pos-state.js';
import { signedInRegister, installBridge, fakeServer, SCOPE } from '../state/test-support.js';
import { RESEND_WINDOW_MS } from '../state/jobs.js';
import { dialogDirective } from '../shell/dialog.js';
import { PRINTING_SHELL } from '../printing/shell.js';
import { printingShell } from '../printing/bind.js';
import RecoveryWorkspace from './RecoveryWorkspace.vue';

let wrapper;
let server;
const ago = (ms) => new Date(Date.now() - ms).toISOString();

async function mountScreen() {
  wrapper = mount(RecoveryWorkspace, { attachTo: document.body, global: { directives: { dialog: dialogDirective }, provide: { [PRINTING_SHELL]: printingShell() } } });
  await flushPromises();
}

const buttonsOf = (card) => card.findAll('button').map((node) => node.text());

beforeEach(() => {
  signedInRegister({ view: 'recovery' });
  posState.language = 'en';
  server = fakeServer().on('GET', '/sales/sale-1/receipt', { sale: { id: 'sale-1', saleNumber: 'S-1', items: [] }, tenant: { name: 'Dar' } });
  installBridge({ server });
});
afterEach(() => wrapper?.unmount());

describe('the recovery screen', () => {
  it('says there is nothing pending when only final jobs are stored, and shows them with history', async () => {
    posState.outbox = [{ id: 'j1', status: 'COMPLETED', submittedAt: ago(1000), payload: { quote: { total: 5 } } }];
    posState.actions = [{ id: 'a1', path: '/cash-register/open', status: 'CANCELLED', submittedAt: ago(1000) }];
    await mountScreen();
    expect(wrapper.find('[data-recovery-empty]').text()).toBe('No pending operations. You can continue selling.');
    await wrapper.find('input[type="checkbox"]').setValue(true);
    expect(wrapper.find('[data-recovery-empty]').exists()).toBe(false);
    expect(wrapper.findAll('[data-outbox-job]')).toHaveLength(1);
    expect(wrapper.findAll('[data-action-job]')).toHaveLength(1);
  });

  it('lists the operations whose records could not be read as needing attention, with nothing to send them', async () => {
    posState.unreadableJobs = [{ list: 'outbox', id: 'key-torn' }, { list: 'actions', id: 'act-torn' }];
    await mountScreen();
    expect(wrapper.find('[data-recovery-empty]').exists()).toBe(false);
    const section = wrapper.find('[data-unreadable-jobs]');
    expect(section.find('h3').text()).toBe('Saved operations that could not be read');
    expect(section.findAll('[data-unreadable-job]').map((line) => [line.find('span').text(), line.find('bdi').text()]))
      .toEqual([['Sale', 'key-torn'], ['Business operation', 'act-torn']]);
    expect(section.findAll('button')).toHaveLength(0);
  });

  it('offers the resend of an operation only within 23 hours', async () => {
    posState.actions = [
      { id: 'fresh', path: '/a', status: 'UNCERTAIN', submittedAt: ago(RESEND_WINDOW_MS - 60_000) },
      { id: 'stale', path: '/b', status: 'UNCERTAIN', submittedAt: ago(RESEND_WINDOW_MS) },
    ];
    await mountScreen();
    const [fresh, stale] = wrapper.findAll('[data-action-job]');
    expect(buttonsOf(fresh)).toEqual(['Retry original operation', 'Reconcile sale']);
    expect(buttonsOf(stale)).toEqual(['Reconcile sale']);
  });

  it('lists a refused checkout with its collected tenders and an offline sale with its review', async () => {
    posState.outbox = [
      {
        id: 'j1', status: 'REJECTED', submittedAt: ago(5000), payload: { quote: { total: 20 } }, error: 'Refused.',
        moneyMayBeCollected: true, collectedTenders: [{ kind: 'CARD', amount: 20 }],
      },
      { id: 'j2', kind: 'OFFLINE_SALE', status: 'QUEUED', createdAt: ago(1000), offlineTotals: { total: 7, currency: 'SAR' }, localReceipt: 'OFF-1' },
    ];
    await mountScreen();
    await wrapper.find('input[type="checkbox"]').setValue(true);
    const [offline, refused] = wrapper.findAll('[data-outbox-job]');
    expect(refused.text()).toContain('(Card');
    expect(refused.text()).toContain('Refused.');
    expect(buttonsOf(refused)).toEqual([]);
    expect(offline.text()).toContain('OFF-1 Cash received · pending server sync · not a tax invoice');
    expect(buttonsOf(offline)).toEqual(['Review offline cash sale', 'Receipt']);
  });

  it('refuses the final receipt of a synced offline sale without the sales permission', async () => {
    posState.principal.scopes = ['sales:create'];
    posState.outbox = [{ id: 'j3', kind: 'OFFLINE_SALE', status: 'COMPLETED', createdAt: ago(1000), offlineTotals: { total: 7 }, localReceipt: 'OFF-2', result: { saleId: 'sale-1' } }];
    await mountScreen();
    await wrapper.find('input[type="checkbox"]').setValue(true);
    await wrapper.findAll('[data-outbox-job] button').find((node) => node.text() === 'Receipt').trigger('click');
    await flushPromises();
    expect(posState.error).toBe('Ask an authorized staff member to retrieve the final receipt from Sales.');
    expect(wrapper.find('[data-offline-receipt]').exists()).toBe(false);
    posState.principal.scopes = ['sales:view'];
    await wrapper.findAll('[data-outbox-job] button').find((node) => node.text() === 'Receipt').trigger('click');
    await flushPromises();
    expect(server.sent('GET', '/sales/sale-1/receipt')).toHaveLength(1);
    expect(wrapper.find('[data-offline-receipt]').exists()).toBe(true);
  });

  it('lists the other cashiers of this register', async () => {
    posState.devicePending = [
      { id: 'x', scope: 't1:m2:b1:r1', memberName: '', status: 'UNCERTAIN', amount: 12, currency: 'SAR', createdAt: ago(1000) },
      { id: 'y', scope: SCOPE, status: 'UNCERTAIN' },
    ];
    await mountScreen();
    const rows = wrapper.findAll('[data-other-pending]');
    expect(rows).toHaveLength(1);
    expect(rows[0].text()).toContain('Other cashier');
    expect(rows[0].text()).toContain('Check outcome before retrying');
  });

  it.each([
    ['en', 'https://shop-a.example.test', '2 sales or register operations on this computer wait for \u2066https://shop-a.example.test\u2069. Sign in to that business to sync them.'],
    ['ar', 'https://shop-a.example.test', 'على هذا الجهاز 2 من المبيعات أو عمليات الصندوق بانتظار \u2066https://shop-a.example.test\u2069. سجّل الدخول إلى ذلك النشاط التجاري لمزامنتها.'],
  ])('in %s says what waits for another business of this computer, with its count and address', async (language, origin, line) => {
    posState.language = language;
    posState.elsewhere = [{ origin, count: 2, jobs: [] }];
    await mountScreen();
    expect(wrapper.find('[data-recovery-empty]').exists()).toBe(false);
    expect(wrapper.find('[data-waiting-elsewhere]').text()).toContain(line);
  });

  it("lists the earlier version's waiting sales as waiting for their business", async () => {
    posState.elsewhere = [{
      origin: null,
      count: 1,
      jobs: [{ id: 'key-a', scope: SCOPE, memberName: 'Amal', status: 'QUEUED', amount: 23, currency: 'SAR', createdAt: ago(1000) }],
    }];
    await mountScreen();
    const section = wrapper.find('[data-waiting-elsewhere]');
    expect(section.text()).toContain('1 sales or register operations saved by an earlier version wait for the business that made them.');
    const rows = section.findAll('[data-earlier-pending]');
    expect(rows).toHaveLength(1);
    expect(rows[0].text()).toContain('Amal');
    expect(rows[0].text()).toContain('23');
    expect(section.findAll('button')).toHaveLength(0);  // nothing here sends them
  });

  it('shows held carts in the held view', async () => {
    posState.view = 'held';
    posState.held = [{ id: 'h1', savedAt: ago(1000), cart: { customer: null, lines: [{ quantity: 2, name: 'Tea' }, { quantity: 1, name: 'Cake' }] } }];
    await mountScreen();
    expect(wrapper.find('h2').text()).toBe('Held carts');
    expect(wrapper.find('[data-held-cart]').text()).toContain('Walk-in customer');
    expect(wrapper.find('[data-held-cart]').text()).toContain('2 × Tea, 1 × Cake');
  });
});
