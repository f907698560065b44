import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { posState } from './pos-state.js';
import { appHeartbeat } from './heartbeat.js';
import { installPageEvents } from './page.js';
import { runStep, confirmTotal, takePayment, loadCatalogue } from './workflow.js';
import { newOfflineSale, offlineQuote } from './offline.js';
import { LocalizedError } from '../core/errors.js';
import { apiRequest } from '../core/client.js';
import {
  installBridge, refusal, retailCart, storedJobs, MEMBER, SCOPE,
} from './test-support.js';
import { signedInEachTest } from './signed-in-at.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const HEARTBEAT = '/cash-register/devices/r1/heartbeat';
const NO_ANSWER = 'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.';
const unanswered = () => { throw NO_ANSWER; };
let bridge;
let server;

signedInEachTest(NOW, (each) => ({ bridge, server } = each), () => ({ cart: retailCart(), quote: { total: 23, quoteId: 'q1' } }));

const settled = async () => {
  for (let turn = 0; turn < 50; turn += 1) await Promise.resolve();
};

const connection = () => ({ online: posState.online, quote: posState.quote === null ? null : 'kept' });

function queuedSale() {
  const cart = retailCart(undefined, { cartId: 'cart-0002-bbbb', idempotencyKey: 'key-0002' });
  const sale = newOfflineSale(cart, offlineQuote(cart), [{ tenderId: 'tn1', kind: 'CASH', amount: 23 }], SCOPE, NOW - 60_000,
    { sessionId: 'cs1', verifiedAt: NOW - 120_000, memberId: 'm1' });
  posState.outbox.push(sale);
  return sale;
}

describe('a heartbeat that fails', () => {
  it.each([
    ['gets no answer', unanswered, { online: false, quote: null }],
    ['is answered 503', refusal(503, 'UNAVAILABLE'), { online: true, quote: 'kept' }],
    ['is answered 500 without a code', { status: 500, body: null }, { online: true, quote: 'kept' }],
    ['ends the session', refusal(401, 'UNAUTHENTICATED'), { online: true, quote: 'kept' }],
    ['is refused by the bridge', () => { throw 'The desktop bridge is unavailable.'; }, { online: true, quote: 'kept' }],
  ])('%s', async (name, answer, expected) => {
    server.on('POST', HEARTBEAT, answer);
    await appHeartbeat();
    expect(connection()).toEqual(expected);
  });

  it('unanswered, leaves the reconnect and the sync of a queued sale to the next tick', async () => {
    const sale = queuedSale();
    server.on('POST', HEARTBEAT, unanswered);
    await appHeartbeat();
    expect(server.sent('GET', '/me')).toEqual([]);
    expect(sale.status).toBe('QUEUED');
  });
});

describe('the tick while offline', () => {
  it('reconnects once /me answers, then syncs the queued sale once', async () => {
    const sale = queuedSale();
    server.on('POST', HEARTBEAT, unanswered);
    await appHeartbeat();
    server.on('POST', '/pos/quote', (request) => ({ ...offlineQuote(request.body.cart), quoteId: 'sq1', offline: undefined }));
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's9', receiptNumber: 'R-9' });
    await appHeartbeat();
    expect(posState.online).toBe(true);
    expect(sale.status).toBe('COMPLETED');
    expect(server.sent('POST', '/pos/checkout')).toHaveLength(1);
    expect(server.sent('POST', HEARTBEAT)).toHaveLength(1);
  });

  it.each([
    ['gets no answer', unanswered, { online: false, signInRequired: false }],
    ['is answered 503', refusal(503, 'UNAVAILABLE'), { online: false, signInRequired: false }],
    ['ends the session', refusal(401, 'UNAUTHENTICATED'), { online: false, signInRequired: true }],
  ])('stays offline when /me %s', async (name, answer, expected) => {
    posState.online = false;
    server.on('GET', '/me', answer);
    await appHeartbeat();
    expect({ online: posState.online, signInRequired: posState.signInRequired }).toEqual(expected);
    expect(server.sent('POST', HEARTBEAT)).toEqual([]);
  });
});

describe('a step that fails', () => {
  it.each([
    ['gets no answer', unanswered, { online: false, quote: null }],
    ['is answered 503', refusal(503, 'UNAVAILABLE'), { online: true, quote: 'kept' }],
    ['is refused', refusal(422, 'CART_INVALID'), { online: true, quote: 'kept' }],
    ['ends the session', refusal(401, 'UNAUTHENTICATED'), { online: true, quote: 'kept' }],
  ])('%s', async (name, answer, expected) => {
    server.on('GET', '/cash-register/current', answer);
    await runStep(() => apiRequest('/cash-register/current'));
    expect(connection()).toEqual(expected);
    expect(posState.error).not.toBe('');
  });

  it('on a text key of its own keeps the app online', async () => {
    await runStep(() => { throw new LocalizedError('errAddItem'); });
    expect(connection()).toEqual({ online: true, quote: 'kept' });
  });

  it.each([
    ['allowed offline: the offline total at once, nothing told as sent', () => {},
      { online: false, quote: 'offline', notice: 'noticeQuoteOffline', error: '' }],
    ['never prepared: nothing sent, and why offline is closed', () => { posState.offlinePreparedAt = 0; },
      { online: false, quote: null, notice: '', error: "The server didn't answer, so nothing was sent. Check the connection and try again. Reconnect to renew offline authorization." }],
  ])('unanswered at "Proceed to payment", %s', async (name, arrange, expected) => {
    arrange();
    posState.quote = null;
    server.on('POST', '/pos/quote', unanswered);
    await runStep(() => confirmTotal());
    expect({
      online: posState.online,
      quote: posState.quote?.offline ? 'offline' : posState.quote,
      notice: posState.notice,
      error: posState.error,
    }).toEqual(expected);
    expect(server.sent('POST', '/pos/quote')).toHaveLength(1);
  });

  it.each([
    ['a read', 'GET', '/cash-register/current', "The server didn't answer, so nothing was sent. Check the connection and try again."],
    ['a write', 'POST', '/cash-register/movements', 'Connection failed. A submitted operation may have reached the server; reconcile before creating another.'],
  ])('unanswered, %s is told by what it could have done', async (name, method, path, text) => {
    server.on(method, path, unanswered);
    await runStep(() => apiRequest(path, { method, body: method === 'GET' ? undefined : {} }));
    expect(posState.error).toBe(text);
  });

  it('unanswered at checkout, keeps its job uncertain: neither resent nor dropped', async () => {
    posState.quote = { quoteId: 'q1', cartId: 'cart-0001-aaaa', idempotencyKey: 'key-0001', subtotal: 20, tax: 3, discount: 0, total: 23, currency: 'SAR' };
    server.on('POST', '/pos/checkout', unanswered);
    await runStep(() => takePayment([{ tenderId: 't1', kind: 'CASH', amount: 23 }]));
    expect(posState.online).toBe(false);
    expect(posState.outbox.map((job) => [job.id, job.status])).toEqual([['key-0001', 'UNCERTAIN']]);
    expect(storedJobs(bridge.store, SCOPE, 'outbox').map((job) => job.status)).toEqual(['UNCERTAIN']);
    await settled();
    expect(server.sent('POST', '/pos/checkout')).toHaveLength(1);
  });

  it('unanswered while loading the catalogue, shows the saved one and goes offline', async () => {
    bridge.store.set(SCOPE, 'catalogue:PRODUCT', { items: [{ id: 'p1', name: 'Tea' }], categories: [], savedAt: '2026-03-01T11:00:00Z', total: 1 });
    server.on('GET', '/catalogue/products', unanswered);
    await runStep(() => loadCatalogue());
    expect(posState.items.map((item) => item.name)).toEqual(['Tea']);
    expect(posState.online).toBe(false);
  });
});

describe("the engine's network events", () => {
  let target;
  let uninstall;
  let meAnswers;

  beforeEach(() => {
    target = new EventTarget();
    uninstall = installPageEvents(target);
    meAnswers = [];
    server.on('GET', '/me', () => {
      const answer = meAnswers.shift() ?? MEMBER;
      if (typeof answer === 'function') return answer();
      return answer;
    });
  });

  afterEach(() => uninstall());

  it('offline, then online: Connected only once /me answers', async () => {
    target.dispatchEvent(new Event('offline'));
    expect(connection()).toEqual({ online: false, quote: null });
    target.dispatchEvent(new Event('online'));
    expect(posState.online).toBe(false);
    await settled();
    expect(posState.online).toBe(true);
    expect(server.sent('GET', '/me')).toHaveLength(1);
  });

  it('offline, then online while the business stays silent: still offline', async () => {
    meAnswers.push(unanswered);
    target.dispatchEvent(new Event('offline'));
    target.dispatchEvent(new Event('online'));
    await settled();
    expect(posState.online).toBe(false);
  });

  it('online, then offline before /me answered: the later offline holds', async () => {
    posState.online = false;
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    bridge = installBridge({
      server,
      api: async (args) => {
        if (args.path === '/me') await held;
        const answer = await server.handle({ path: args.path, method: args.method, body: args.body, key: args.key });
        return { status: answer.status, body: answer.body, warning: null };
      },
    });
    target.dispatchEvent(new Event('online'));
    await settled();
    target.dispatchEvent(new Event('offline'));
    release();
    await settled();
    expect(posState.online).toBe(false);
    expect(server.sent('GET', '/me')).toHaveLength(1);
  });

  it('online, reconnected, then offline: offline', async () => {
    posState.online = false;
    target.dispatchEvent(new Event('online'));
    await settled();
    expect(posState.online).toBe(true);
    target.dispatchEvent(new Event('offline'));
    expect(connection()).toEqual({ online: false, quote: null });
  });
});
