import { describe, it, expect, beforeEach, vi } from 'vitest';
import { posState } from './pos-state.js';
import {
  syncOfflineSale, syncOutbox, retryCheckout, resolveByIdempotencyKey, reconcileJob, queueAction, cancelOfflineSale,
  autoSync, reconnectSession, updateSale,
} from './outbox.js';
import { newOfflineSale, offlineQuote } from './offline.js';
import { signOutPos } from './workflow.js';
import {
  appHeartbeat, queueCount, startHeartbeat, stopHeartbeat, registerChanged,
} from './heartbeat.js';
import { prepareOffline, offlineContext } from './prepare.js';
import { RESEND_WINDOW_MS } from './jobs.js';
import { setSessionLive } from '../core/client-state.js';
import {
  installBridge, refusal, signedInRegister, retailCart, storedJobs, MEMBER, SCOPE,
} from './test-support.js';
import { signedInEachTest } from './signed-in-at.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
let bridge;
let server;

signedInEachTest(NOW, (each) => ({ bridge, server } = each));

const storedOutbox = () => storedJobs(bridge.store, SCOPE, 'outbox');

/** An offline sale of 23.00 paid with 50.00 cash, queued an hour ago. */
function queuedSale(cartId = 'cart-0001-aaaa', key = 'key-0001') {
  const cart = retailCart(undefined, { cartId, idempotencyKey: key });
  const sale = newOfflineSale(cart, offlineQuote(cart), [{ tenderId: 'tn1', kind: 'CASH', amount: 23, tendered: 50, change: 27 }], SCOPE, NOW - 3_600_000,
    { sessionId: 'cs1', verifiedAt: NOW - 7_200_000, memberId: 'm1' });
  posState.outbox.push(sale);
  return sale;
}

const serverQuote = (cart, total = 23, extra = {}) => ({
  quoteId: `q-${total}`, cartId: cart.cartId, idempotencyKey: cart.idempotencyKey, subtotal: total - 3, tax: 3, discount: 0, total, currency: 'SAR', ...extra,
});

function quoting(total) {
  server.on('POST', '/pos/quote', (request) => serverQuote(request.body.cart, total));
}

describe('syncOfflineSale', () => {
  it('submits a sale whose totals match, with the offline details', async () => {
    const sale = queuedSale();
    quoting(23);
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1', receiptNumber: 'R-1' });
    await syncOfflineSale(sale);
    expect(sale.status).toBe('COMPLETED');
    const [sent] = server.sent('POST', '/pos/checkout');
    expect(sent.key).toBe(sale.id);
    expect(sent.body.offline).toEqual({ occurredAt: sale.createdAt, sessionId: 'cs1', deviceId: 'r1', verifiedAt: sale.verifiedAt });
    expect(sent.body.tenders).toEqual([{ tenderId: 'tn1', kind: 'CASH', amount: 23, reference: '', tendered: 50, change: 27 }]);
    expect(server.sent('POST', '/pos/quote')[0].body.offline).toMatchObject({ occurredAt: sale.createdAt });
    expect(storedOutbox()[0].status).toBe('COMPLETED');
  });

  it('stops for a price review, then sends one cash tender with the approved adjustment', async () => {
    const sale = queuedSale();
    quoting(24);
    await syncOfflineSale(sale);
    expect(sale).toMatchObject({ status: 'PRICE_REVIEW', serverQuote: { total: 24 } });
    expect(sale.error).toBe('Server pricing differs from the cash recorded offline. Review and record any cash adjustment before syncing.');
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1' });
    await syncOfflineSale(sale, { reason: 'Price list changed', cashAdjustment: 1 });
    const [sent] = server.sent('POST', '/pos/checkout');
    expect(sent.body.tenders).toEqual([expect.objectContaining({ kind: 'CASH', amount: 24, tendered: 51, change: 27 })]);
    expect(sent.body.offline.priceReview).toMatchObject({ approvedTotal: 24, cashAdjustment: 1, reason: 'Price list changed', approvedByMemberId: 'm1' });
    expect(sale.status).toBe('COMPLETED');
  });

  it('keeps the review open with the new quote when the price changed again', async () => {
    const sale = queuedSale();
    sale.status = 'PRICE_REVIEW';
    quoting(25);
    await expect(syncOfflineSale(sale, { reason: 'Price list changed', cashAdjustment: 1 })).rejects.toMatchObject({ key: 'errCashAdjustmentMismatch' });
    expect(sale).toMatchObject({ status: 'PRICE_REVIEW', serverQuote: { total: 25 } });
    expect(sale.error).toBe('The server total changed again during review. Check the new total and the cash adjustment.');
    expect(server.sent('POST', '/pos/checkout')).toEqual([]);
  });

  it('needs a reason for an approval', async () => {
    const sale = queuedSale();
    sale.status = 'PRICE_REVIEW';
    quoting(24);
    await expect(syncOfflineSale(sale, { reason: '  ', cashAdjustment: 1 })).rejects.toMatchObject({ key: 'errApprovalReason' });
  });

  it.each([
    ['OFFLINE_WINDOW_EXCEEDED', 'This offline sale was made more than 12 hours after the register was last verified online. Reconcile it before closing the register. Too late.'],
    ['CASH_SESSION_CLOSED', 'The server could not book this offline sale to its cash session. Reconcile it before closing the register. Too late.'],
    ['VALIDATION_ERROR', 'This offline sale can no longer be priced by the server. Reconcile it before closing the register. Too late.'],
  ])('a quote refused with %s needs reconciliation', async (code, text) => {
    const sale = queuedSale();
    server.on('POST', '/pos/quote', refusal(422, code, ' Too late. '));
    await expect(syncOfflineSale(sale)).rejects.toMatchObject({ code });
    expect(sale).toMatchObject({ status: 'NEEDS_RECONCILIATION', error: text, errorCode: code });
    expect(storedOutbox()[0].status).toBe('NEEDS_RECONCILIATION');
  });

  it('retries once under its retry key after the quote expired at checkout', async () => {
    const sale = queuedSale();
    quoting(23);
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1' });
    server.on('POST', '/pos/checkout', refusal(409, 'POS_QUOTE_EXPIRED', 'Expired'), { times: 1 });
    await syncOfflineSale(sale);
    expect(server.sent('POST', '/pos/checkout').map((request) => request.key)).toEqual([sale.id, `${sale.id}:rq1`]);
    expect(sale).toMatchObject({ status: 'COMPLETED', quoteRetried: true, transportKey: `${sale.id}:rq1` });
  });

  it('does not retry a second time', async () => {
    const sale = queuedSale();
    quoting(23);
    server.on('POST', '/pos/checkout', refusal(409, 'POS_QUOTE_EXPIRED', 'Expired'));
    await expect(syncOfflineSale(sale)).rejects.toMatchObject({ code: 'POS_QUOTE_EXPIRED' });
    expect(server.sent('POST', '/pos/checkout')).toHaveLength(2);
    expect(sale.status).toBe('NEEDS_RECONCILIATION');
  });

  it.each([
    ['another member', { ...MEMBER, member: { id: 'm2' } }],
    ['another business', { ...MEMBER, tenant: { id: 't2' } }],
  ])('refuses under %s', async (name, principal) => {
    const sale = queuedSale();
    server.on('GET', '/me', principal);
    await expect(syncOfflineSale(sale)).rejects.toMatchObject({ key: 'errIdentityChanged' });
    expect(sale.status).toBe('QUEUED');
    expect(server.sent('POST', '/pos/quote')).toEqual([]);
  });

  it.each([
    ['offline', () => { posState.online = false; }, 'errOriginalContext'],
    ['in another scope', (sale) => { sale.scope = 't1:m1:b1:r2'; }, 'errOriginalContext'],
    ['needing reconciliation', (sale) => { sale.status = 'NEEDS_RECONCILIATION'; }, 'errOfflineManual'],
  ])('refuses a sale %s', async (name, arrange, key) => {
    const sale = queuedSale();
    arrange(sale);
    await expect(syncOfflineSale(sale)).rejects.toMatchObject({ key });
  });
});

describe('syncOutbox', () => {
  it.each([
    ['a transient failure stops the pass', () => { throw 'TRANSIENT: down'; }, 1],
    ['a refusal goes on with the next sale', refusal(422, 'OFFLINE_SALE_TOO_OLD', 'Old'), 2],
  ])('%s', async (name, firstAnswer, quotes) => {
    queuedSale('cart-0001-aaaa', 'key-0001');
    queuedSale('cart-0002-bbbb', 'key-0002');
    posState.outbox[0].createdAt = new Date(NOW - 1000).toISOString();  // the second sale is the older
    quoting(23);
    server.on('POST', '/pos/quote', firstAnswer, { times: 1 });
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1' });
    await expect(syncOutbox()).rejects.toMatchObject({ key: 'errSyncFailures', params: { count: 1 } });
    expect(server.sent('POST', '/pos/quote')).toHaveLength(quotes);
    expect(server.sent('POST', '/pos/quote')[0].body.cart.cartId).toBe('cart-0002-bbbb');
    expect(posState.syncing).toBe(false);
  });

  it('clears syncing after a store failure inside, so later syncs run', async () => {
    queuedSale();
    quoting(23);
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1' });
    bridge.store.fail({ key: 'outbox', times: 1 });
    await expect(syncOutbox()).rejects.toBeTruthy();
    expect(posState.syncing).toBe(false);
    const before = server.requests.length;
    posState.outbox[0].status = 'QUEUED';
    delete posState.outbox[0].payload;
    await syncOutbox();
    expect(server.requests.length).toBeGreaterThan(before);
    expect(posState.outbox[0].status).toBe('COMPLETED');
  });

  it.each([
    ['offline', () => { posState.online = false; }],
    ['signed out', () => { posState.principal = null; }],
    ['while another sync runs', () => { posState.syncing = true; }],
  ])('does nothing %s', async (name, arrange) => {
    queuedSale();
    arrange();
    await expect(syncOutbox()).resolves.toEqual({ failures: [] });
    expect(server.requests).toEqual([]);
  });

  it('sign-out lets the running job finish, starts no other, and nothing sets the member afterwards', async () => {
    queuedSale('cart-0001-aaaa', 'key-0001');
    queuedSale('cart-0002-bbbb', 'key-0002');
    let answerMe;
    server.on('GET', '/me', () => new Promise((done) => { answerMe = () => done(MEMBER); }));
    quoting(23);
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1' });
    const sync = syncOutbox();
    await new Promise((done) => { setTimeout(done, 0); });
    const out = signOutPos();
    await new Promise((done) => { setTimeout(done, 0); });
    expect(posState.principal).not.toBeNull();
    expect(await autoSync()).toBe(false);
    answerMe();
    await sync;
    await out;
    expect(posState.principal).toBeNull();
    expect(posState.jobLocks).toEqual({});
    expect(server.sent('POST', '/pos/quote')).toHaveLength(1);
    expect(storedOutbox().map((job) => job.status)).toEqual(['COMPLETED', 'QUEUED']);
  });
});

describe('autoSync and sign-out', () => {
  it('sign-out waits for a reconnect in progress, which then sets no member', async () => {
    posState.online = false;
    let answerMe;
    server.on('GET', '/me', () => new Promise((done) => { answerMe = () => done(MEMBER); }));
    const auto = autoSync();
    await new Promise((done) => { setTimeout(done, 0); });
    const out = signOutPos();
    answerMe();
    await Promise.all([auto, out]);
    expect(posState.principal).toBeNull();
  });

  it.each([
    ['a step runs', () => { posState.busy = true; }],
    ['sign-in is needed', () => { posState.signInRequired = true; }],
    ['nobody is signed in', () => { posState.principal = null; }],
  ])('does nothing while %s', async (name, arrange) => {
    queuedSale();
    arrange();
    expect(await autoSync()).toBe(false);
    expect(server.requests).toEqual([]);
  });

  it('reconnects first when offline, then syncs', async () => {
    posState.online = false;
    queuedSale();
    quoting(23);
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1' });
    expect(await autoSync()).toBe(true);
    expect([posState.online, posState.outbox[0].status]).toEqual([true, 'COMPLETED']);
  });
});

describe('resends and the key lookup', () => {
  function uncertainCheckout(ageMs, extra = {}) {
    const job = {
      id: 'job-1', scope: SCOPE, status: 'UNCERTAIN', submittedAt: new Date(NOW - ageMs).toISOString(),
      payload: { cart: { cartId: 'c-x' }, quote: { total: 23 }, tenders: [] }, ...extra,
    };
    posState.outbox.push(job);
    return job;
  }

  it('resends with the same key inside 23 hours', async () => {
    const job = uncertainCheckout(RESEND_WINDOW_MS - 1);
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1', receiptNumber: 'R-1' });
    await retryCheckout(job);
    expect(server.sent('POST', '/pos/checkout')[0].key).toBe('job-1');
    expect(job.status).toBe('COMPLETED');
    expect(posState.notice).toEqual({ key: 'noticeRecoveredSale', params: { number: 'R-1' } });
  });

  it('after 23 hours looks the sale up instead, and without it needs a person', async () => {
    const job = uncertainCheckout(RESEND_WINDOW_MS);
    server.on('GET', '/sales', []);
    await expect(retryCheckout(job)).rejects.toMatchObject({ key: 'errManualReconciliation' });
    expect(server.sent('POST', '/pos/checkout')).toEqual([]);
    expect(job.status).toBe('UNCERTAIN');
  });

  it.each([
    ['the sale of this key', [{ id: 's1', saleNumber: 'S-1', idempotencyKey: 'job-1' }], true],
    ['by its checkout key', [{ id: 's1', receiptNumber: 'R-1', checkoutKey: 'job-1' }], true],
    ['another key\'s sale', [{ id: 's9', saleNumber: 'S-9', idempotencyKey: 'other' }], false],
    ['a sale naming no key', [{ id: 's9', saleNumber: 'S-9' }], false],
  ])('resolves with %s: %s', async (name, sales, resolved) => {
    const job = uncertainCheckout(RESEND_WINDOW_MS);
    server.on('GET', '/sales', sales);
    expect(await resolveByIdempotencyKey(job)).toBe(resolved);
    expect(job.status).toBe(resolved ? 'RESOLVED' : 'UNCERTAIN');
    if (resolved) {
      expect(job.reconciliation).toMatchObject({ outcome: 'COMPLETED', automatic: true, reason: 'Found on the server by idempotency key', previousStatus: 'UNCERTAIN' });
      expect(storedOutbox()[0].status).toBe('RESOLVED');
    }
  });

  it('asks again with the retry key', async () => {
    const job = uncertainCheckout(0, { status: 'NEEDS_RECONCILIATION', kind: 'OFFLINE_SALE', transportKey: 'job-1:rq1' });
    server.on('GET', '/sales', (request) => (request.path.includes('rq1') ? [{ id: 's1', saleNumber: 'S-1', checkoutKey: 'job-1:rq1' }] : []));
    expect(await resolveByIdempotencyKey(job)).toBe(true);
    expect(server.sent('GET', '/sales').map((request) => request.path)).toEqual([
      '/sales?idempotencyKey=job-1&limit=1', '/sales?idempotencyKey=job-1%3Arq1&limit=1',
    ]);
    expect(posState.notice).toEqual({ key: 'noticeSaleFoundOnServer', params: { number: 'S-1' } });
  });

  it.each([
    ['COMPLETED', true],
    ['PENDING_PAYMENT', false],
    [undefined, false],
  ])('a REVIEW checkout with a found sale of status %s resolves: %s', async (status, resolved) => {
    const job = uncertainCheckout(0, { status: 'REVIEW' });
    server.on('GET', '/sales', [{ id: 's1', saleNumber: 'S-1', idempotencyKey: 'job-1', status }]);
    expect(await resolveByIdempotencyKey(job)).toBe(resolved);
  });

  it('needs the permission to view sales', async () => {
    const job = uncertainCheckout(RESEND_WINDOW_MS);
    posState.principal.scopes = ['sales:create'];
    expect(await resolveByIdempotencyKey(job)).toBe(false);
    expect(server.requests).toEqual([]);
  });
});

describe('reconcileJob', () => {
  const waiting = (extra = {}) => {
    const job = { id: 'j1', scope: SCOPE, status: 'UNCERTAIN', payload: { cart: { cartId: 'c1' } }, ...extra };
    posState.outbox.push(job);
    return job;
  };

  it.each([
    ['an unknown id', () => reconcileJob('nope', { outcome: 'COMPLETED', reason: 'checked' }), 'errJobNotFound'],
    ['a locked job', () => { posState.jobLocks.j1 = true; return reconcileJob('j1', { outcome: 'COMPLETED', reason: 'checked' }); }, 'errJobBusy'],
    ['a queued offline sale', () => { posState.outbox[0].status = 'QUEUED'; return reconcileJob('j1', { outcome: 'COMPLETED', reason: 'checked' }); }, 'errNotReconcilable'],
    ['a manual entry of a checkout', () => reconcileJob('j1', { outcome: 'MANUAL_ENTRY', reason: 'checked' }), 'errReconcileOutcome'],
    ['an unknown outcome', () => reconcileJob('j1', { outcome: 'MAYBE', reason: 'checked' }), 'errReconcileOutcome'],
    ['a reason of two characters', () => reconcileJob('j1', { outcome: 'COMPLETED', reason: ' ok ' }), 'errReconcileReason'],
  ])('refuses %s', async (name, act, key) => {
    waiting();
    await expect(act()).rejects.toMatchObject({ key });
  });

  it('NOT_PROCESSED cancels and lets the cart on screen pay again', async () => {
    posState.cart = retailCart(undefined, { cartId: 'c1' });
    const key = posState.cart.idempotencyKey;
    const job = waiting();
    await reconcileJob('j1', { outcome: 'NOT_PROCESSED', saleNumber: ' ', reason: 'Checked the dashboard' });
    expect(job).toMatchObject({ status: 'CANCELLED', reconciliation: { outcome: 'NOT_PROCESSED', saleNumber: null, automatic: false, previousStatus: 'UNCERTAIN' } });
    expect(posState.cart.idempotencyKey).not.toBe(key);
    expect(storedOutbox()[0].status).toBe('CANCELLED');
    expect(posState.notice).toBe('noticeJobReconciled');
  });

  it('MANUAL_ENTRY resolves an offline sale with its local receipt', async () => {
    posState.cart = retailCart(undefined, { cartId: 'c1' });
    waiting({ kind: 'OFFLINE_SALE', status: 'NEEDS_RECONCILIATION', payload: undefined, draftCart: { cartId: 'c1' }, localReceipt: 'OFF-1' });
    await reconcileJob('j1', { outcome: 'MANUAL_ENTRY', reason: 'Entered by hand' });
    expect(posState.lastResult).toEqual({ status: 'COMPLETED', receiptNumber: 'OFF-1', cartId: 'c1', reconciled: true, manualEntry: true });
  });
});

describe('actions', () => {
  it('a second write to the same path waits for the first to be reconciled', async () => {
    server.on('POST', '/cash-register/open', () => { throw 'TRANSIENT: dropped'; });
    await expect(queueAction('/cash-register/open', { float: 100 })).rejects.toBeTruthy();
    expect(posState.actions[0]).toMatchObject({ status: 'UNCERTAIN', method: 'POST', body: { float: 100 } });
    await expect(queueAction('/cash-register/open', { float: 100 })).rejects.toMatchObject({ key: 'errReconcileEarlier' });
    expect(server.sent('POST', '/cash-register/open')).toHaveLength(1);
  });

  it('is saved before it is sent and completes', async () => {
    server.on('PATCH', '/sales/s%201', { ok: true });
    posState.actions = [];
    await updateSale('s 1', { note: 'x' });
    const [sent] = server.sent('PATCH', '/sales/s%201');
    expect(sent.body).toEqual({ note: 'x', posDeviceId: 'r1', cashSessionId: 'cs1' });
    expect(sent.key).toBe(posState.actions[0].id);
    expect(storedJobs(bridge.store, SCOPE, 'actions')[0].status).toBe('COMPLETED');
  });

  it.each([
    ['offline', () => { posState.online = false; }, 'errReconnectBeforeWrite'],
  ])('refuses %s', async (name, arrange, key) => {
    arrange();
    await expect(queueAction('/cash-register/open', {})).rejects.toMatchObject({ key });
  });

  it('refuses a bad path before saving anything', async () => {
    await expect(queueAction('/cash-register/../admin', {})).rejects.toThrow('Invalid API operation.');
    expect(bridge.calls.filter((call) => call.command === 'store_save')).toEqual([]);
  });
});

describe('cancelOfflineSale', () => {
  it('cancels a queued sale with a reason, and refuses a blank reason', async () => {
    const sale = queuedSale();
    await expect(cancelOfflineSale(sale, ' ')).rejects.toMatchObject({ key: 'errCancelOffline' });
    await cancelOfflineSale(sale, ' Customer left ');
    expect(sale).toMatchObject({ status: 'CANCELLED', cancelReason: 'Customer left', cancelledByMemberId: 'm1' });
    expect(sale.finishedAt).toBe(new Date(NOW).toISOString());
  });
});

describe('reconnectSession', () => {
  it.each([
    [refusal(401, 'UNAUTHENTICATED'), { signInRequired: true, online: true }],
    [() => { throw 'SESSION_EXPIRED: gone'; }, { signInRequired: true, online: true }],
    [() => { throw 'TRANSIENT: down'; }, { signInRequired: false, online: false }],
  ])('after %j', async (answer, expected) => {
    server.on('GET', '/me', answer);
    await expect(reconnectSession()).rejects.toBeTruthy();
    expect({ signInRequired: posState.signInRequired, online: posState.online }).toEqual(expected);
  });

  it('refuses another member', async () => {
    server.on('GET', '/me', { ...MEMBER, member: { id: 'm2' } });
    await expect(reconnectSession()).rejects.toMatchObject({ key: 'errReconnectOriginal' });
  });
});

describe('the heartbeat', () => {
  it('reports at most 10,000 waiting operations', async () => {
    posState.outbox = Array.from({ length: 12000 }, (_, n) => ({ id: `j${n}`, status: 'UNCERTAIN' }));
    expect(queueCount()).toBe(10000);
    server.on('POST', '/cash-register/devices/r1/heartbeat', {});
    await appHeartbeat();
    const [beat] = server.sent('POST', '/cash-register/devices/r1/heartbeat');
    expect(beat.body).toEqual({ appVersion: '0.1.0', online: true, queueCount: 10000, configurationRevision: 'rev-1' });
    expect(beat.key).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('beats at once, then every 30 seconds until stopped', async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(NOW);
    server.on('POST', '/cash-register/devices/r1/heartbeat', {});
    const sent = () => server.sent('POST', '/cash-register/devices/r1/heartbeat').length;
    const beats = async () => {
      for (let turn = 0; turn < 20; turn += 1) await Promise.resolve();
      return sent();
    };
    startHeartbeat();
    await vi.advanceTimersByTimeAsync(0);
    expect(await beats()).toBe(1);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(await beats()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await beats()).toBe(2);
    stopHeartbeat();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await beats()).toBe(2);
  });

  it('keeps beating after a failed beat, a sign-out and a new sign-in, and beats at once for a new register', async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(NOW);
    bridge = installBridge({ server, commands: { session_logout: () => null } });
    server.on('POST', /^\/cash-register\/devices\/[^/]+\/heartbeat$/, refusal(503, 'UNAVAILABLE'), { times: 1 });
    server.on('POST', /^\/cash-register\/devices\/[^/]+\/heartbeat$/, {});
    const beats = async (register = 'r1') => {
      for (let turn = 0; turn < 20; turn += 1) await Promise.resolve();
      return server.sent('POST', `/cash-register/devices/${register}/heartbeat`).length;
    };
    startHeartbeat();
    expect(await beats()).toBe(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await beats()).toBe(2);
    await signOutPos();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await beats()).toBe(2);
    signedInRegister({ deviceId: 'r2', devices: [{ id: 'r2', isActive: true }] });
    registerChanged();
    expect(await beats('r2')).toBe(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await beats('r2')).toBe(2);
    stopHeartbeat();
  });

  it('offline, it syncs instead of beating', async () => {
    posState.online = false;
    await appHeartbeat();
    expect(server.sent('GET', '/me')).toHaveLength(1);
    expect(server.sent('POST', '/cash-register/devices/r1/heartbeat')).toEqual([]);
  });

  it('adds the unsettled print jobs', () => {
    posState.printJobs = [{ status: 'SUBMITTING' }, { status: 'UNCERTAIN' }, { status: 'PRINTED' }];
    posState.outbox = [{ id: 'a', status: 'QUEUED' }];
    expect(queueCount()).toBe(3);
  });
});

describe('prepareOffline', () => {
  const products = (count) => Array.from({ length: count }, (_, n) => ({ id: `p${n}`, name: `P${n}`, price: 1, taxRate: 15, description: 'long text', stock: 9, variants: [{ id: 'v', name: 'V', price: 2, sku: 'x', barcode: `v${n}` }] }));

  function catalogueOf(list) {
    server.on('GET', '/catalogue/products', (request) => {
      const page = Number(new URL(request.path, 'https://x').searchParams.get('page'));
      return { data: list.slice((page - 1) * 100, page * 100), total: list.length };
    });
  }

  beforeEach(() => {
    setSessionLive(true);
    server.on('GET', '/pos/bootstrap', { tenant: { id: 't1', currency: 'SAR', taxNumber: '3001', branding: { colour: 'x' } }, locations: [{ id: 'b1' }, { id: 'b2' }] })
      .on('GET', '/pos/configuration', { profile: 'RETAIL', capabilities: { offlineCarts: true } })
      .on('GET', '/cash-register/current', { session: { id: 'cs1', status: 'OPEN', openedBy: 'm1', float: 100 } })
      .on('GET', '/catalogue/categories', [{ id: 'c1' }]);
    posState.cart = retailCart([]);
  });

  it('collects every page and keeps only what offline selling reads', async () => {
    catalogueOf(products(250));
    await prepareOffline();
    expect(server.sent('GET', '/catalogue/products')).toHaveLength(3);
    const saved = bridge.store.get(SCOPE, 'offline-catalogue:PRODUCT');
    expect([saved.total, saved.items.length, saved.categories]).toEqual([250, 250, [{ id: 'c1' }]]);
    expect(saved.items[0]).toEqual({ id: 'p0', name: 'P0', price: 1, taxRate: 15, variants: [{ id: 'v', name: 'V', price: 2, barcode: 'v0' }] });
    expect(posState.offlinePreparedAt).toBe(NOW);
    expect(posState.notice).toEqual({ key: 'noticeOfflinePrepared', params: { count: 250 } });
    const cached = bridge.calls.find((call) => call.command === 'cache_offline_context').context;
    expect(cached).toEqual(offlineContext());
    expect(cached.locations).toEqual([{ id: 'b1' }]);
    expect(cached.devices).toEqual([{ id: 'r1', name: 'Till 1', isActive: true }]);
    expect(Object.keys(cached.tenant)).toEqual(['id', 'currency', 'timezone']);
    expect(cached.session).toEqual({ id: 'cs1', status: 'OPEN' });
  });

  it('refuses 10,001 products and keeps the earlier catalogue', async () => {
    bridge.store.set(SCOPE, 'offline-catalogue:PRODUCT', { items: [{ id: 'old' }], total: 1 });
    catalogueOf(products(10001));
    await expect(prepareOffline()).rejects.toMatchObject({ key: 'errCatalogueLimit' });
    expect(server.sent('GET', '/catalogue/products')).toHaveLength(100);
    expect(bridge.store.get(SCOPE, 'offline-catalogue:PRODUCT')).toEqual({ items: [{ id: 'old' }], total: 1 });
  });

  it('refuses a catalogue whose record would not fit and keeps the earlier one', async () => {
    bridge.store.set(SCOPE, 'offline-catalogue:PRODUCT', { items: [{ id: 'old' }], total: 1 });
    const name = 'n'.repeat(400_000);
    catalogueOf(Array.from({ length: 90 }, (_, n) => ({ id: `p${n}`, name, price: 1 })));
    await expect(prepareOffline()).rejects.toMatchObject({ key: 'errCatalogueLimit' });
    expect(bridge.store.get(SCOPE, 'offline-catalogue:PRODUCT')).toEqual({ items: [{ id: 'old' }], total: 1 });
    expect(bridge.store.get(SCOPE, 'offline-prepared-at')).toBeUndefined();
  }, 30_000);

  it.each([
    ['offline', () => { posState.online = false; }, 'errPrepareOffline'],
    ['without a cash session', () => { posState.session = null; }, 'errPrepareOffline'],
    ['with items in the cart', () => { posState.cart = retailCart(); }, 'errHoldBeforePrepare'],
    ['when the branch is gone', () => { server.on('GET', '/pos/bootstrap', { tenant: {}, locations: [{ id: 'b9' }] }); }, 'errBranchUnavailable'],
    ['without the offline capability', () => { server.on('GET', '/pos/configuration', { profile: 'RETAIL', capabilities: {} }); }, 'errOfflineProfileRequired'],
  ])('refuses %s', async (name, arrange, key) => {
    catalogueOf(products(1));
    arrange();
    await expect(prepareOffline()).rejects.toMatchObject({ key });
  });

  it('fails when the offline context cannot be kept', async () => {
    catalogueOf(products(1));
    bridge = installBridge({ server, store: bridge.store, commands: { cache_offline_context: () => { throw new Error('Offline context is too large'); } } });
    await expect(prepareOffline()).rejects.toThrow('Offline context is too large');
  });
});
