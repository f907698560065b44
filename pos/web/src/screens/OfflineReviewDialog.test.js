// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { posState } from '../state/pos-state.js';
import { signedInRegister, installBridge, fakeServer, retailCart, MEMBER, SCOPE } from '../state/test-support.js';
import { dialogDirective } from '../shell/dialog.js';
import OfflineReviewDialog from './OfflineReviewDialog.vue';

let wrapper;
let server;

const job = () => ({
  id: 'off-1', kind: 'OFFLINE_SALE', status: 'PRICE_REVIEW', scope: SCOPE, memberId: 'm1', createdAt: new Date().toISOString(),
  draftCart: retailCart([{ unitPrice: 10.1, quantity: 1, taxRate: 0 }]),
  offlineTotals: { subtotal: 10.1, tax: 0, discount: 0, total: 10.1, currency: 'SAR' },
  tenders: [{ tenderId: 't1', kind: 'CASH', amount: 10.1, tendered: 20, change: 9.9 }],
  serverQuote: { total: 11.3 },
  localReceipt: 'OFF-1',
});

async function mountDialog(given) {
  posState.outbox = [given];
  wrapper = mount(OfflineReviewDialog, { props: { job: posState.outbox[0] }, attachTo: document.body, global: { directives: { dialog: dialogDirective } } });
  await flushPromises();
}

beforeEach(() => {
  signedInRegister();
  posState.language = 'en';
  server = fakeServer()
    .on('GET', '/me', MEMBER)
    .on('POST', '/pos/quote', (request) => ({
      quoteId: 'q1', cartId: request.body.cart.cartId, idempotencyKey: request.body.cart.idempotencyKey,
      subtotal: 11.3, tax: 0, discount: 0, total: 11.3, currency: 'SAR', expiresAt: new Date(Date.now() + 60_000).toISOString(),
    }))
    .on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 'sale-1', receiptNumber: 'R-1' });
  installBridge({ server });
});
afterEach(() => wrapper?.unmount());

describe('the offline review dialog', () => {
  it('syncs a changed price with the confirmed cash adjustment and closes', async () => {
    await mountDialog(job());
    await wrapper.find('#offline-review-reason').setValue('New price list');
    await wrapper.find('input[type="checkbox"]').setValue(true);
    await wrapper.find('[data-review-sync]').trigger('click');
    await flushPromises();
    expect(posState.error).toBe('');
    const [checkout] = server.sent('POST', '/pos/checkout');
    expect(checkout.body.tenders).toEqual([expect.objectContaining({ kind: 'CASH', amount: 11.3, tendered: 21.2, change: 9.9 })]);
    expect(checkout.body.offline.priceReview).toMatchObject({ cashAdjustment: 1.2, reason: 'New price list' });
    expect(posState.outbox[0].status).toBe('COMPLETED');
    expect(wrapper.emitted('close')).toHaveLength(1);
  });

  it('asks for the adjustment again when the server total changes', async () => {
    await mountDialog(job());
    await wrapper.find('input[type="checkbox"]').setValue(true);
    posState.outbox[0].serverQuote = { total: 12 };
    await flushPromises();
    expect(wrapper.find('#offline-review-adjustment').element.value).toBe('1.9');
    expect(wrapper.find('input[type="checkbox"]').element.checked).toBe(false);
  });

  it('offers only the cancel for a queued sale without a server total, and keeps it locked offline as well', async () => {
    await mountDialog({ ...job(), status: 'QUEUED', serverQuote: null });
    expect(wrapper.find('h2').text()).toBe('Review offline cash sale');
    expect(wrapper.find('[data-review-sync]').exists()).toBe(false);
    await wrapper.find('#offline-review-reason').setValue('Customer left');
    expect(wrapper.find('[data-review-cancel]').attributes('disabled')).toBeDefined();
    await wrapper.find('input[type="checkbox"]').setValue(true);
    posState.online = false;
    await flushPromises();
    expect(wrapper.find('[data-review-cancel]').attributes('disabled')).toBeUndefined();
  });
});
