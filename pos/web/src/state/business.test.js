// Two business servers whose ids happen to match (tenant t1, member m1,
// branch b1, register r1): nothing stored under one is loaded, shown or sent
// while the register is signed in to the other.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { posState, keptJobs } from './pos-state.js';
import {
  completeSignIn, chooseRegister, signOutPos, holdCart,
} from './workflow.js';
import { persistJob } from './bookkeeping.js';
import { newOfflineSale, offlineQuote } from './offline.js';
import { resetClientState } from '../core/client-state.js';
import {
  installBridge, fakeServer, refusal, retailCart, fakeStore, MEMBER, SCOPE,
} from './test-support.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const A = 'https://shop-a.example.test';
const B = 'https://shop-b.example.test';
let store;
let shops;
let signedInTo;

/** A business with one branch, one register, an open shift; it prices and checks out. */
function shop() {
  return fakeServer()
    .on('GET', '/me', MEMBER)
    .on('GET', '/pos/bootstrap', { tenant: { id: 't1', currency: 'SAR' }, locations: [{ id: 'b1' }] })
    .on('GET', '/cash-register/devices', { devices: [{ id: 'r1', isActive: true }] })
    .on('GET', '/pos/configuration', { profile: 'RETAIL', capabilities: { offlineCarts: true } })
    .on('GET', '/catalogue/products', { data: [], total: 0 })
    .on('GET', '/catalogue/categories', [])
    .on('GET', '/cash-register/current', { session: { id: 'cs1', status: 'OPEN' } })
    .on('GET', /^\/cash-register\/devices\/[^/]+\/printer-configuration$/, refusal(404, 'NOT_FOUND'))
    .on('POST', '/pos/quote', ({ body }) => ({
      cartId: body.cart.cartId, idempotencyKey: body.cart.idempotencyKey, quoteId: 'q', subtotal: 20, tax: 3, discount: 0, total: 23, currency: 'SAR',
    }))
    .on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1' })
    .on('GET', '/sales', { data: [] });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  resetClientState();
  store = fakeStore();
  shops = { [A]: shop(), [B]: shop() };
  installBridge({
    store,
    api: async (args) => {
      const answer = await shops[signedInTo].handle({ path: args.path, method: args.method, body: args.body, key: args.key });
      return { status: answer.status, body: answer.body, warning: null };
    },
    commands: {
      session_login: ({ base }) => { signedInTo = base; return null; },
      session_logout: () => null,
    },
  });
});

afterEach(() => {
  vi.useRealTimers();
});

const signIn = (server) => completeSignIn({ server, clientId: 'pos', email: 'amal@example.test', password: 'secret-password', code: '' });

function queuedSale() {
  const cart = retailCart(undefined, { cartId: 'cart-a', idempotencyKey: 'key-a' });
  return newOfflineSale(cart, offlineQuote(cart), [{ tenderId: 'tn1', kind: 'CASH', amount: 23 }], SCOPE, NOW - 3_600_000,
    { sessionId: 'cs1', verifiedAt: NOW - 7_200_000, memberId: 'm1' });
}

const checkouts = (server) => shops[server].sent('POST', '/pos/checkout').map((request) => request.key);

describe('records of two businesses with the same ids', () => {
  it("A's queued sale never reaches B; back at A it syncs once", async () => {
    await signIn(A);
    await chooseRegister('r1');
    posState.online = false;
    await persistJob('outbox', queuedSale());
    posState.cart = retailCart(undefined, { cartId: 'held-a', idempotencyKey: 'key-held' });
    await holdCart();
    await signOutPos();

    await signIn(B);
    expect(posState.deviceId).toBe('');
    await chooseRegister('r1');
    expect(keptJobs('outbox')).toEqual([]);
    expect(posState.held).toEqual([]);
    expect(posState.devicePending).toEqual([]);
    expect(shops[B].sent('POST', '/pos/quote')).toEqual([]);
    expect(checkouts(B)).toEqual([]);
    await signOutPos();

    await signIn(A);
    expect(checkouts(A)).toEqual(['key-a']);
    expect(keptJobs('outbox').map((job) => [job.id, job.status])).toEqual([['key-a', 'COMPLETED']]);
    expect(posState.held.map((entry) => entry.id)).toEqual(['held-a']);
    await signOutPos();
    await signIn(A);
    expect(checkouts(A)).toEqual(['key-a']);
    expect(checkouts(B)).toEqual([]);
  });

  it('records of the earlier build, which name no business, go to the first business signed in to and to no other', async () => {
    store.set(SCOPE, 'outbox', [queuedSale()]);
    store.set('terminal:t1:m1', 'assignment', { locationId: 'b1', deviceId: 'r1' });
    await signIn(A);
    expect(checkouts(A)).toEqual(['key-a']);
    await signOutPos();
    await signIn(B);
    expect(keptJobs('outbox')).toEqual([]);
    expect(checkouts(B)).toEqual([]);
    await signOutPos();
    await signIn(A);
    expect(keptJobs('outbox').map((job) => [job.id, job.status])).toEqual([['key-a', 'COMPLETED']]);
    expect(checkouts(A)).toEqual(['key-a']);
  });
});
