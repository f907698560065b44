// Records belong to one business, whatever happens to the device: two
// business servers on one computer (with the same ids or other ids), ids a
// server chose to look like another business's scope, the records of the
// earlier build after the update, and one business under several spellings of
// its address. In none of them is a sale shown, quoted or sent at a business
// that did not make it, and none is lost.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import {
  posState, keptJobs, scopeOf, deviceScope, computerPendingCount, pendingCount,
} from './pos-state.js';
import {
  completeSignIn, chooseRegister, signOutPos, holdCart,
} from './workflow.js';
import { persistJob } from './bookkeeping.js';
import { pendingSummary } from './jobs.js';
import { newOfflineSale, offlineQuote } from './offline.js';
import { businessDigest, canonicalOrigin, noteWaiting, notesWritten } from './records.js';
import { resetClientState } from '../core/client-state.js';
import {
  installBridge, fakeServer, refusal, retailCart, fakeStore, MEMBER, SCOPE,
} from './test-support.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const A = 'https://shop-a.example.test';
const B = 'https://shop-b.example.test';
const SAME_IDS = { tenant: 't1', member: 'm1', branch: 'b1', register: 'r1' };
const OTHER_IDS = { tenant: 't7', member: 'm7', branch: 'b7', register: 'r7' };
let store;
let shops;
let signedInTo;
let savedSession;
let local;
let reported;
let bridgeCalls;

/** A business with one branch, one register, an open shift; it prices and checks out. */
function shop(ids = SAME_IDS) {
  const principal = { ...MEMBER, member: { ...MEMBER.member, id: ids.member }, tenant: { ...MEMBER.tenant, id: ids.tenant } };
  return fakeServer()
    .on('GET', '/me', principal)
    .on('GET', '/pos/bootstrap', { tenant: { id: ids.tenant, currency: 'SAR' }, locations: [{ id: ids.branch }] })
    .on('GET', '/cash-register/devices', { devices: [{ id: ids.register, isActive: true }] })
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

function fakeLocalStorage() {
  const map = new Map();
  return { map, getItem: (key) => (map.has(key) ? map.get(key) : null), setItem: (key, value) => { map.set(key, String(value)); } };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  resetClientState();
  store = fakeStore();
  shops = { [A]: shop(), [B]: shop() };
  savedSession = null;
  reported = [];
  local = fakeLocalStorage();
  globalThis.localStorage = local;
  globalThis.__TAVRENHOLD_DESKTOP_POS__ = { business: 'Shop', language: 'en', version: '1.0.0' };
  ({ calls: bridgeCalls } = installBridge({
    store,
    api: async (args) => {
      const answer = await shops[canonicalOrigin(signedInTo)].handle({ path: args.path, method: args.method, body: args.body, key: args.key });
      return { status: answer.status, body: answer.body, warning: null };
    },
    commands: {
      session_login: ({ base }) => { signedInTo = base; return null; },
      session_unlock: () => { signedInTo = savedSession; return { base: savedSession, warning: null }; },
      pos_pending: ({ count }) => { reported.push(count); return null; },
    },
  }));
});

afterEach(() => {
  vi.useRealTimers();
  delete globalThis.localStorage;
  delete globalThis.__TAVRENHOLD_DESKTOP_POS__;
});

const form = (server) => ({ server, clientId: 'pos', email: 'amal@example.test', password: 'secret-password', code: '' });
const signIn = (server) => completeSignIn(form(server));
const unlock = () => completeSignIn({ password: 'device-password' }, true);

function queuedSale(scope = SCOPE) {
  const cart = retailCart(undefined, { cartId: 'cart-a', idempotencyKey: 'key-a' });
  return newOfflineSale(cart, offlineQuote(cart), [{ tenderId: 'tn1', kind: 'CASH', amount: 23 }], scope, NOW - 3_600_000,
    { sessionId: 'cs1', verifiedAt: NOW - 7_200_000, memberId: 'm1' });
}

const checkouts = (server) => shops[server].sent('POST', '/pos/checkout').map((request) => request.key);
const quotes = (server) => shops[server].sent('POST', '/pos/quote');
const statuses = () => keptJobs('outbox').map((job) => [job.id, job.status]);

/** A's register with a cash sale queued offline and a held cart (a customer on it), then signed out. */
async function leaveWorkAtA(server = A) {
  await signIn(server);
  await chooseRegister('r1');
  posState.online = false;
  await persistJob('outbox', queuedSale());
  posState.cart = retailCart(undefined, { cartId: 'held-a', idempotencyKey: 'key-held', customer: { name: 'Huda', phone: '+966500000001' } });
  await holdCart();
  await signOutPos();
}

/** The records as the earlier build left them: no business mark on any scope. */
function earlierBuildRecords() {
  const sale = queuedSale();
  store.set(SCOPE, 'outbox', [sale]);
  store.set(SCOPE, 'held', [{ id: 'held-a', cart: retailCart(undefined, { cartId: 'held-a' }), savedAt: new Date(NOW).toISOString() }]);
  store.set('device:t1:b1:r1', 'scopes', [SCOPE]);
  store.set('device:t1:b1:r1', 'pending-index', [pendingSummary(sale, SCOPE)]);
  store.set('terminal:t1:m1', 'assignment', { locationId: 'b1', deviceId: 'r1' });
}

const bareScopes = () => store.scopes().filter((scope) => !/^[0-9a-f]{32}\//.test(scope));
const snapshot = () => new Map(store.records);

describe('records of two businesses on one computer', () => {
  it("A's queued sale and held cart never reach B with the same ids; back at A the sale syncs once", async () => {
    await leaveWorkAtA();
    await signIn(B);
    expect(posState.deviceId).toBe('');
    await chooseRegister('r1');
    expect(keptJobs('outbox')).toEqual([]);
    expect(posState.held).toEqual([]);
    expect(posState.devicePending).toEqual([]);
    expect(quotes(B)).toEqual([]);
    expect(checkouts(B)).toEqual([]);
    await signOutPos();

    await signIn(A);
    expect(checkouts(A)).toEqual(['key-a']);
    expect(statuses()).toEqual([['key-a', 'COMPLETED']]);
    expect(posState.held.map((entry) => entry.id)).toEqual(['held-a']);
    await signOutPos();
    await signIn(A);
    expect(checkouts(A)).toEqual(['key-a']);
    expect(checkouts(B)).toEqual([]);
  });

  it("B's register says what waits for A, and the computer's count (close guard, launcher) holds it", async () => {
    shops[B] = shop(OTHER_IDS);
    await leaveWorkAtA();
    await signIn(B);
    await chooseRegister('r7');
    expect(posState.elsewhere).toEqual([{ origin: A, count: 1, jobs: [] }]);
    expect(pendingCount()).toBe(0);
    expect(computerPendingCount()).toBe(1);
    expect(reported.at(-1)).toBe(1);
    await signOutPos();

    await signIn(A);
    expect(checkouts(A)).toEqual(['key-a']);
    await signOutPos();
    await signIn(B);
    expect(posState.elsewhere).toEqual([]);
    expect(checkouts(B)).toEqual([]);
  });
  it("B lists the sale waiting for a business whose address this build never noted, until that business syncs it", async () => {
    shops[B] = shop(OTHER_IDS);
    const mark = await businessDigest(A);
    const sale = queuedSale();
    store.set(`${mark}/${SCOPE}`, 'outbox', [sale]);
    store.set(`${mark}/device:t1:b1:r1`, 'scopes', [SCOPE]);
    store.set(`${mark}/device:t1:b1:r1`, 'pending-index', [pendingSummary(sale, SCOPE)]);
    store.set(`${mark}/terminal:t1:m1`, 'assignment', { locationId: 'b1', deviceId: 'r1' });
    await signIn(B);
    expect(posState.elsewhere).toEqual([{ origin: null, count: 1, jobs: [expect.objectContaining({ id: 'key-a', status: 'QUEUED' })] }]);
    expect(computerPendingCount()).toBe(1);
    await signOutPos();
    await signIn(A);
    expect(checkouts(A)).toEqual(['key-a']);
    await signOutPos();
    await signIn(B);
    expect(posState.elsewhere).toEqual([]);
    expect(checkouts(B)).toEqual([]);
  });
});

describe('ids a server chose', () => {
  it.each([
    ['the digest of A with its tenant', async () => `${await businessDigest(A)}/t1`],
    ['the digest of A, escaped', async () => `${await businessDigest(A)}%2Ft1`],
    ['a tenant that holds the member', async () => 't1:m1'],
    ['a parent path', async () => '../t1'],
    ["the device's own scope", async () => 'pos-store'],
  ])("a tenant id of %s never shows A's records at B", async (name, forged) => {
    const tenant = await forged();
    shops[B] = shop({ ...SAME_IDS, tenant });
    await leaveWorkAtA();
    const atA = snapshot();
    await signIn(B);
    await chooseRegister('r1');
    expect(keptJobs('outbox')).toEqual([]);
    expect(posState.held).toEqual([]);
    expect(posState.devicePending).toEqual([]);
    expect(quotes(B)).toEqual([]);
    expect(checkouts(B)).toEqual([]);
    await signOutPos();
    // Nothing B wrote landed on a record of A's.
    for (const [id, value] of atA) if (!id.startsWith('pos-store\u0000')) expect(store.records.get(id), id).toBe(value);
    await signIn(A);
    expect(checkouts(A)).toEqual(['key-a']);
  });

  it.each([
    [['t1:m1', 'b1', 'r1', 'x'], ['t1', 'm1:b1', 'r1', 'x']],
    [['t1', 'm1', 'b1:r1', 'x'], ['t1', 'm1', 'b1', 'r1:x']],
    [['t1%3Am1', 'b1', 'r1', 'x'], ['t1:m1', 'b1', 'r1', 'x']],
    [['t1/', 'm1', 'b1', 'r1'], ['t1%2F', 'm1', 'b1', 'r1']],
    [['t1', 'm1', 'b1', 'unassigned'], ['t1', 'm1', 'b1', 'unassigned%']],
  ])('the ids %j and %j give two scopes', (first, second) => {
    const [one, other] = [scopeOf(...first), scopeOf(...second)];
    expect(one).not.toBe(other);
    for (const scope of [one, other]) expect(scope.split(':')).toHaveLength(4);
    expect(scopeOf('t1', 'm1', 'b1', 'r1')).toBe(SCOPE);  // ids without separators keep their scopes
  });

  it('a tenant called "device" has no register scope that is the scope of a register', () => {
    const scope = scopeOf('device', 't1', 'b1', 'r1');
    expect(scope).not.toBe(deviceScope(SCOPE));
    expect(scope.startsWith('device:')).toBe(false);
    expect(deviceScope(scope)).toBe('device:%64evice:b1:r1');
  });
});

describe('records of the earlier build after the update', () => {
  const remembered = (server) => local.setItem('pos-connection', JSON.stringify({ server, clientId: 'pos', email: 'amal@example.test' }));

  it('takes no claim on a fresh device and reads no bare scope afterwards', async () => {
    store.set('damaged-records', 'kept-text', 'a torn text kept aside');  // the device's own, as after a salvage
    await signIn(A);
    await signOutPos();
    await signIn(B);
    await signOutPos();
    expect(bareScopes()).toEqual(['damaged-records', 'pos-store']);
    expect(store.keys({ scope: 'pos-store' })).not.toContain('unmarked-records-business');
    expect(store.get('pos-store', 'earlier-records')).toEqual({ owner: null, done: true });
    // A record that shows up bare later belongs to nobody.
    store.set('terminal:t1:m1', 'assignment', { locationId: 'b1', deviceId: 'r1' });
    await signIn(A);
    expect(posState.deviceId).toBe('');
  });

  it.each([
    ['A first, same ids', [A, B], SAME_IDS, () => remembered(A)],
    ['B first, same ids', [B, A], SAME_IDS, () => remembered(A)],
    ['A first, other ids', [A, B], OTHER_IDS, () => remembered(A)],
    ['B first, other ids', [B, A], OTHER_IDS, () => remembered(A)],
    ["B first, A's saved session unlocked after a form for B", ['unlock', B, A], SAME_IDS, () => { remembered(B); savedSession = A; }],
    ['B first, the form spelled A another way', [B, A], OTHER_IDS, () => remembered('SHOP-A.example.test.')],
  ])("%s: A's sale syncs once, at A", async (name, order, idsOfB, connectedTo) => {
    shops[B] = shop(idsOfB);
    earlierBuildRecords();
    connectedTo();
    for (const next of order) {
      if (next === 'unlock') await unlock();
      else await signIn(next);
      if (canonicalOrigin(signedInTo) === B) {
        expect(keptJobs('outbox')).toEqual([]);
        expect(posState.held).toEqual([]);
        expect(posState.devicePending).toEqual([]);
      } else {
        expect(statuses()).toEqual([['key-a', 'COMPLETED']]);
        expect(posState.held.map((entry) => entry.id)).toEqual(['held-a']);
      }
      await signOutPos();
    }
    expect(checkouts(A)).toEqual(['key-a']);
    expect(checkouts(B)).toEqual([]);
    expect(quotes(B)).toEqual([]);
    expect(store.get('pos-store', 'earlier-records')).toEqual({ owner: await businessDigest(A), origin: A, done: true });
    expect(bareScopes()).toEqual(['device:t1:b1:r1', 'pos-store', SCOPE, 'terminal:t1:m1']);  // kept as they were
  });

  it('B signed in before A is told what waits for A', async () => {
    shops[B] = shop(OTHER_IDS);
    earlierBuildRecords();
    remembered(A);
    await signIn(B);
    expect(posState.elsewhere).toEqual([{ origin: A, count: 1, jobs: [] }]);
  });

  it('keeps records whose business is not known untouched, counts and lists them, and sends them nowhere', async () => {
    earlierBuildRecords();
    const earlier = snapshot();
    for (const server of [A, B]) {
      await signIn(server);
      expect(keptJobs('outbox')).toEqual([]);
      expect(posState.elsewhere).toEqual([{ origin: null, count: 1, jobs: [expect.objectContaining({ id: 'key-a', scope: SCOPE, status: 'QUEUED' })] }]);
      expect(computerPendingCount()).toBe(1);
      await signOutPos();
    }
    for (const [id, value] of earlier) expect(store.records.get(id), id).toBe(value);
    expect(checkouts(A)).toEqual([]);
    expect(checkouts(B)).toEqual([]);
    expect(quotes(A)).toEqual([]);
    // The sign-ins since may have saved sessions over the earlier one: the first unlock now proves nothing.
    savedSession = A;
    await unlock();
    expect(checkouts(A)).toEqual([]);
    expect(posState.elsewhere).toHaveLength(1);
  });
});

describe('one business under several spellings of its address', () => {
  it.each([
    ['https://shop-a.example.test', A],
    ['https://SHOP-A.Example.Test', A],
    ['https://shop-a.example.test.', A],
    ['https://shop-a.example.test..', A],
    ['https://shop-a.example.test:443/pos?x=1', A],
    ['http://localhost:80', 'http://localhost'],
    ['https://shop-a.example.test:8443', 'https://shop-a.example.test:8443'],
    ['https://bücher.example', 'https://xn--bcher-kva.example'],
    ['https://XN--BCHER-KVA.example.', 'https://xn--bcher-kva.example'],
    ['https://[::1]:443', 'https://[::1]'],
    ['ftp://shop-a.example.test', null],
    ['not an address', null],
  ])('%s names the business %s', (spelling, canonical) => {
    expect(canonicalOrigin(spelling)).toBe(canonical);
  });

  it.each([
    ['shop-a.example.test.'],
    ['https://SHOP-A.example.test:443'],
    ['Shop-A.Example.Test'],
  ])("a sale queued under A's plain address is shown and synced once when signing in as %s", async (spelling) => {
    await leaveWorkAtA(A);
    await signIn(spelling);
    expect(statuses()).toEqual([['key-a', 'COMPLETED']]);
    expect(posState.held.map((entry) => entry.id)).toEqual(['held-a']);
    expect(posState.elsewhere).toEqual([]);
    await signOutPos();
    await signIn(A);
    expect(checkouts(A)).toEqual(['key-a']);
  });
});

describe('what waits on a register, noted for the other businesses', () => {
  it('notes the latest count only while an earlier note is being written', async () => {
    await signIn(A);
    await chooseRegister('r1');
    await notesWritten();
    const from = bridgeCalls.length;
    // A sync of many sales lowers the count once a sale: the notes after the
    // first wait and replace each other.
    const notes = [5, 4, 3, 2, 1].map((count) => noteWaiting('device:t1:b1:r1', count));
    await Promise.all(notes);
    await notesWritten();
    const written = bridgeCalls.slice(from).filter((call) => call.command === 'store_save' && call.key === 'waiting');
    expect(written).toHaveLength(2);
    const waiting = store.get(written[1].scope, 'waiting');
    expect(Object.values(waiting).find((entry) => entry.origin === A).registers).toEqual({ 'device:t1:b1:r1': 1 });
  });
});
