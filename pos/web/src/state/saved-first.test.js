// Every writer of a stored job, with a store that refuses the write: the step
// fails with the store's error, memory keeps the job as last saved and nothing
// that depends on the change (a send, a new cart key, a result) happens.
import { describe, it, expect } from 'vitest';
import { posState } from './pos-state.js';
import {
  syncOfflineSale, retryCheckout, resolveByIdempotencyKey, reconcileJob, queueAction, sendAction, cancelOfflineSale,
} from './outbox.js';
import { takePayment, loadScopeData } from './workflow.js';
import { newOfflineSale, offlineQuote } from './offline.js';
import {
  refusal, retailCart, storedJobs, jobRecordKeys, SCOPE,
} from './test-support.js';
import { signedInEachTest } from './signed-in-at.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const ago = (ms) => new Date(NOW - ms).toISOString();
let bridge;
let server;

signedInEachTest(NOW, (each) => ({ bridge, server } = each));

const STORED = 'Local storage failed';

/** Puts the job on disk; `loaded` then reads the scope as choosing the register does. */
function stored(key, job) {
  posState[key] = [job];
  bridge.store.set(SCOPE, key, [job.id]);
  bridge.store.set(SCOPE, `${key}:${job.id}`, job);
  return job;
}

function queuedSale(extra = {}) {
  const cart = retailCart(undefined, { cartId: 'cart-q', idempotencyKey: 'key-q' });
  const sale = newOfflineSale(cart, offlineQuote(cart), [{ tenderId: 'tn1', kind: 'CASH', amount: 23 }], SCOPE, NOW - 3_600_000,
    { sessionId: 'cs1', verifiedAt: NOW - 7_200_000, memberId: 'm1' });
  return stored('outbox', { ...sale, ...extra });
}

function checkout(status, extra = {}) {
  const cart = retailCart(undefined, { cartId: 'cart-c', idempotencyKey: 'key-c' });
  return stored('outbox', {
    id: 'key-c', payload: { cart, quote: { total: 23 }, tenders: [{ kind: 'CARD', amount: 23 }] }, scope: SCOPE, memberId: 'm1', submittedAt: ago(60_000), status, ...extra,
  });
}

const action = (status) => stored('actions', {
  id: 'act-1', path: '/cash-register/movements', method: 'POST', body: { amount: 5 }, scope: SCOPE, memberId: 'm1', submittedAt: ago(60_000), status,
});

const serverQuote = (total) => ({ quoteId: `q-${total}`, subtotal: total - 3, tax: 3, discount: 0, total, currency: 'SAR' });

function onScreen(cartId, key) {
  posState.cart = retailCart(undefined, { cartId, idempotencyKey: key });
  posState.quote = { total: 23 };
}

async function loaded(job, key) {
  await loadScopeData();
  return posState[key].find((entry) => entry.id === job.id) ?? job;
}

const plain = (value) => JSON.parse(JSON.stringify(value ?? null));

// [writer, key, set-up (answers the job), the step, what must not have happened]
const WRITERS = [
  ['takePayment, a new checkout', 'outbox', () => {
    onScreen('cart-n', 'key-n');
    posState.quote = { ...serverQuote(23), cartId: 'cart-n', idempotencyKey: 'key-n' };
    return { id: 'key-n' };
  }, () => takePayment([{ tenderId: 't1', kind: 'CASH', amount: 23 }]), () => {
    expect(server.sent('POST', '/pos/checkout')).toEqual([]);
  }],
  ['takePayment, a new offline sale', 'outbox', () => {
    posState.online = false;
    onScreen('cart-o', 'key-o');
    posState.quote = { ...offlineQuote(posState.cart), offline: true };
    return { id: 'key-o' };
  }, () => takePayment([{ tenderId: 't1', kind: 'CASH', amount: posState.quote.total }]), () => {
    expect(posState.lastResult).toBeNull();
  }],
  ['queueAction, a new action', 'actions', () => ({ id: null }), () => queueAction('/cash-register/open', { float: 10 }), () => {
    expect(server.sent('POST', '/cash-register/open')).toEqual([]);
  }],
  ['submitCheckout, a completed answer', 'outbox', () => {
    onScreen('cart-c', 'key-c');
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1', receiptNumber: 'R-1' });
    server.on('GET', '/sales/s1/receipt', { saleNumber: 'R-1', lines: [] });
    return checkout('UNCERTAIN');
  }, (job) => retryCheckout(job), () => {
    expect(posState.lastResult).toBeNull();
    // read while the outcome was being saved, never shown
    expect(posState.lastReceipt ?? null).toBeNull();
  }],
  ['submitCheckout, a refusal of the cart on screen', 'outbox', () => {
    onScreen('cart-c', 'key-c');
    server.on('POST', '/pos/checkout', refusal(422, 'PAYMENT_DECLINED', 'Declined'));
    return checkout('UNCERTAIN');
  }, (job) => retryCheckout(job), () => {
    expect(posState.cart.idempotencyKey).toBe('key-c');
    expect(posState.quote).not.toBeNull();
  }],
  ['sendAction, a completed answer', 'actions', () => {
    server.on('POST', '/cash-register/movements', { id: 'mv1' });
    return action('UNCERTAIN');
  }, (job) => sendAction(job), () => {}],
  ['sendAction, a refusal', 'actions', () => {
    server.on('POST', '/cash-register/movements', refusal(422, 'NOT_ALLOWED', 'No'));
    return action('UNCERTAIN');
  }, (job) => sendAction(job), () => {}],
  ['resolveByIdempotencyKey', 'outbox', () => {
    onScreen('cart-c', 'key-c');
    server.on('GET', '/sales', { data: [{ id: 's9', saleNumber: 'S-9', idempotencyKey: 'key-c', status: 'COMPLETED' }] });
    return checkout('NEEDS_RECONCILIATION');
  }, async (job) => {
    await resolveByIdempotencyKey(job);
  }, () => {
    expect(posState.lastResult).toBeNull();
  }],
  ['reconcileJob, completed', 'outbox', () => {
    onScreen('cart-c', 'key-c');
    return checkout('UNCERTAIN', { submittedAt: ago(90_000_000) });
  }, (job) => reconcileJob(job.id, { outcome: 'COMPLETED', saleNumber: 'S-1', reason: 'Found on paper' }), () => {
    expect(posState.lastResult).toBeNull();
  }],
  ['reconcileJob, not processed, on the cart on screen', 'outbox', () => {
    onScreen('cart-c', 'key-c');
    return checkout('UNCERTAIN', { submittedAt: ago(90_000_000) });
  }, (job) => reconcileJob(job.id, { outcome: 'NOT_PROCESSED', reason: 'Never reached the server' }), () => {
    expect(posState.cart.idempotencyKey).toBe('key-c');
    expect(posState.quote).not.toBeNull();
  }],
  ['syncOfflineSale, a refused quote', 'outbox', () => {
    server.on('POST', '/pos/quote', refusal(422, 'OFFLINE_WINDOW_EXCEEDED', 'Too late'));
    return queuedSale();
  }, (job) => syncOfflineSale(job), () => {}],
  ['syncOfflineSale, a price to review', 'outbox', () => {
    server.on('POST', '/pos/quote', serverQuote(24));
    return queuedSale();
  }, (job) => syncOfflineSale(job), () => {}],
  ['syncOfflineSale, an approval the price outran', 'outbox', () => {
    server.on('POST', '/pos/quote', serverQuote(25));
    return queuedSale({ status: 'PRICE_REVIEW', serverQuote: serverQuote(24) });
  }, (job) => syncOfflineSale(job, { reason: 'Price list changed', cashAdjustment: 1 }), () => {}],
  ['syncOfflineSale, the priced payload', 'outbox', () => {
    server.on('POST', '/pos/quote', { ...serverQuote(23), cartId: 'cart-q', idempotencyKey: 'key-q' });
    return queuedSale();
  }, (job) => syncOfflineSale(job), () => {
    expect(server.sent('POST', '/pos/checkout')).toEqual([]);
  }],
  ['cancelOfflineSale', 'outbox', () => queuedSale(), (job) => cancelOfflineSale(job, 'Cash handed back'), () => {}],
];

describe('a store that refuses the first save', () => {
  it.each(WRITERS)('%s: fails with the store error and keeps the job as last saved', async (name, key, setUp, step, unchanged) => {
    const job = await loaded(setUp(), key);
    const before = plain(storedJobs(bridge.store, SCOPE, key));
    bridge.store.fail({ key: jobRecordKeys(key) });
    await expect(step(job)).rejects.toBe(STORED);
    expect(plain(storedJobs(bridge.store, SCOPE, key))).toEqual(before);
    // Memory shows exactly what the disk holds, nothing newer.
    expect(plain(posState[key])).toEqual(before);
    unchanged();
  });

  it('the quote-expiry retry of an offline sale keeps the saved refusal when its own save fails', async () => {
    const job = await loaded(queuedSale(), 'outbox');
    server.on('POST', '/pos/quote', refusal(409, 'POS_QUOTE_EXPIRED', 'Expired'));
    const save = bridge.store.save.bind(bridge.store);
    let saves = 0;
    bridge.store.save = (args) => {
      if (jobRecordKeys('outbox').test(args.key)) saves += 1;
      if (saves === 2) throw STORED;
      return save(args);
    };
    await expect(syncOfflineSale(job)).rejects.toBe(STORED);
    const [kept] = storedJobs(bridge.store, SCOPE, 'outbox');
    expect(kept).toMatchObject({ status: 'NEEDS_RECONCILIATION' });
    expect(kept.quoteRetried).toBeUndefined();
    expect(plain(posState.outbox)).toEqual([kept]);
  });
});
