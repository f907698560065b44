import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { posState } from './pos-state.js';
import { installPageEvents, noticeText } from './page.js';
import { runStep, takePayment, confirmTotal } from './workflow.js';
import { syncOutbox } from './outbox.js';
import { offlineQuote } from './offline.js';
import { noticeOnView } from './banners.js';
import { retailCart } from './test-support.js';
import { signedInEachTest } from './signed-in-at.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const NO_ANSWER = 'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.';
const LOST = 'Connection failed. A submitted operation may have reached the server; reconcile before creating another.';
const COMPLETED = { status: 'COMPLETED', saleId: 's1', receiptNumber: 'R-1' };
const CASH = [{ tenderId: 't1', kind: 'CASH', amount: 23 }];
const QUOTE = { quoteId: 'q1', cartId: 'cart-0001-aaaa', idempotencyKey: 'key-0001', subtotal: 20, tax: 3, discount: 0, total: 23, currency: 'SAR' };
let server;
let uninstall;

signedInEachTest(NOW, (each) => ({ server } = each), () => ({ cart: retailCart(), quote: { ...QUOTE } }));
beforeEach(() => {
  uninstall = installPageEvents(new EventTarget());
  server.on('GET', '/sales/s1/receipt', { sale: { id: 's1' } });
});
afterEach(() => uninstall());

const banners = () => ({
  error: posState.error,
  notice: posState.notice ? noticeText(posState.notice) : '',
  result: posState.lastResult?.status ?? null,
});

async function checkoutWithLostAnswer() {
  server.on('POST', '/pos/checkout', () => { throw NO_ANSWER; }, { times: 1 });
  await runStep(() => takePayment(CASH));
  posState.online = true;
}

async function offlineSale() {
  posState.online = false;
  posState.quote = offlineQuote(posState.cart);
  await runStep(() => takePayment(CASH));
  posState.online = true;
  server.on('POST', '/pos/quote', (request) => ({ ...offlineQuote(request.body.cart), quoteId: 'sq1', offline: undefined }));
}

describe('a banner telling the state of a job', () => {
  it.each([
    ['a lost checkout answer, then the resend completes: the banner goes with the doubt',
      checkoutWithLostAnswer, () => server.on('POST', '/pos/checkout', COMPLETED),
      { error: LOST, notice: '', result: null }, { error: '', notice: '', result: 'COMPLETED' }],
    ['a lost checkout answer, and the resend gets none either: the doubt holds',
      checkoutWithLostAnswer, () => server.on('POST', '/pos/checkout', () => { throw NO_ANSWER; }),
      { error: LOST, notice: '', result: null }, { error: LOST, notice: '', result: null }],
    ['an offline sale, then its sync completes: "will be sent" goes',
      offlineSale, () => server.on('POST', '/pos/checkout', COMPLETED),
      { error: '', notice: expect.stringContaining('It will be sent to the server when the connection returns.'), result: 'OFFLINE_QUEUED' },
      { error: '', notice: '', result: 'COMPLETED' }],
    ['an offline sale whose sync gets no answer: it still waits to be sent',
      offlineSale, () => server.on('POST', '/pos/checkout', () => { throw NO_ANSWER; }),
      { error: '', notice: expect.stringContaining('It will be sent'), result: 'OFFLINE_QUEUED' },
      { error: '', notice: expect.stringContaining('It will be sent'), result: 'OFFLINE_QUEUED' }],
  ])('%s', async (name, sell, answerLater, before, after) => {
    await sell();
    expect(banners()).toEqual(before);
    answerLater();
    await syncOutbox().catch(() => {});
    expect(banners()).toEqual(after);
  });

  it('leaves a banner that has since told something else', async () => {
    await offlineSale();
    posState.notice = 'vaultSaveWarning';
    server.on('POST', '/pos/checkout', COMPLETED);
    await syncOutbox();
    expect(posState.notice).toBe('vaultSaveWarning');
  });

  it('a sale of another cart completing in the background tells its number instead', async () => {
    await checkoutWithLostAnswer();
    posState.cart = retailCart(undefined, { cartId: 'cart-0002-bbbb', idempotencyKey: 'key-0002' });
    server.on('POST', '/pos/checkout', COMPLETED);
    await syncOutbox();
    expect(banners()).toEqual({ error: '', notice: expect.stringContaining('R-1'), result: null });
  });
});

describe('a notice of what just happened on a view', () => {
  it.each([
    ['the shift opened, read where selling starts', 'shiftStarted', 'sell', ['sell'], 'shiftStarted'],
    ['the shift opened, then another screen', 'shiftStarted', 'sell', ['sales'], ''],
    ['the shift opened, another screen and back', 'shiftStarted', 'sell', ['sales', 'sell'], ''],
    ['a notice of no view follows the cashier', 'vaultSaveWarning', null, ['sales', 'register'], 'vaultSaveWarning'],
  ])('%s', (name, notice, view, opened, left) => {
    posState.view = 'register';
    if (view) posState.view = view;
    posState.notice = notice;
    if (view) noticeOnView(view);
    for (const next of opened) posState.view = next;
    expect(posState.notice).toBe(left);
  });
});

describe('a quote that got no answer', () => {
  it('tells that nothing was sent, and offers the offline payment', async () => {
    posState.quote = null;
    server.on('POST', '/pos/quote', () => { throw NO_ANSWER; });
    await runStep(() => confirmTotal());
    expect(banners()).toEqual({
      error: '',
      notice: "The server didn't answer, so nothing was sent. You're offline now: this sale can be paid in cash and is sent when the connection returns.",
      result: null,
    });
    expect(posState.quote).toMatchObject({ offline: true });
  });
});
