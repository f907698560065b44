// A stored record whose text is not JSON (a torn write, a damaged disk) costs
// only itself: sign-in and every other record still load, the record is
// reported once by scope and key, and its text stays on the device as it was.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { posState, keptJobs, pendingCount } from './pos-state.js';
import { completeSignIn, chooseRegister, holdCart, signOutPos } from './workflow.js';
import { persistJob } from './bookkeeping.js';
import { syncOutbox } from './outbox.js';
import { newOfflineSale, offlineQuote } from './offline.js';
import { businessDigest } from './records.js';
import { damagedRecords } from './store-health.js';
import { intactEntries } from './job-store.js';
import { noticeText } from './page.js';
import { resetClientState } from '../core/client-state.js';
import {
  installBridge, fakeServer, fakeStore, refusal, retailCart, MEMBER, SCOPE, DEVICE,
} from './test-support.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const SHOP = 'https://shop-a.example.test';
const TORN_SALE = '{"id":"key-torn","kind":"OFFLINE_SALE","status":"QUEUED","offlineTotals":{"total":2';
let store;
let server;
let warn;
let stored;   // the business's own name of a scope

function shop() {
  return fakeServer()
    .on('GET', '/me', MEMBER)
    .on('GET', '/pos/bootstrap', { tenant: { id: 't1', currency: 'SAR' }, locations: [{ id: 'b1' }] })
    .on('GET', '/cash-register/devices', { devices: [{ id: 'r1', isActive: true }] })
    .on('GET', '/pos/configuration', { profile: 'RETAIL', capabilities: { offlineCarts: true, holdAndRecall: true } })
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

function queuedSale(id) {
  const cart = retailCart(undefined, { cartId: `cart-${id}`, idempotencyKey: id });
  return newOfflineSale(cart, offlineQuote(cart), [{ tenderId: 'tn1', kind: 'CASH', amount: 23 }], SCOPE, NOW - 3_600_000,
    { sessionId: 'cs1', verifiedAt: NOW - 7_200_000, memberId: 'm1' });
}

const signIn = () => completeSignIn({ server: SHOP, clientId: 'pos', email: 'amal@example.test', password: 'secret-password', code: '' });
const checkouts = () => server.sent('POST', '/pos/checkout').map((request) => request.key);
const warnings = () => warn.mock.calls.filter(([text]) => text === 'A stored record could not be read; it is kept and skipped');
/** The copies of damaged texts the device keeps, as they were found. */
const keptTexts = () => [...store.records].filter(([id]) => id.startsWith('damaged-records\u0000') && !id.endsWith(':found'))
  .map(([, text]) => text);

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  resetClientState();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  store = fakeStore();
  server = shop();
  installBridge({ store, server, commands: { session_login: () => null } });
  const digest = await businessDigest(SHOP);
  stored = (scope) => `${digest}/${scope}`;
  // The register this cashier used last, with a queued sale that waits.
  store.set(stored('terminal:t1:m1'), 'assignment', { locationId: 'b1', deviceId: 'r1' });
  store.set(stored(SCOPE), 'outbox', ['key-q']);
  store.set(stored(SCOPE), 'outbox:key-q', queuedSale('key-q'));
  posState.online = true;
});

afterEach(async () => {
  if (posState.principal) await signOutPos();
  warn.mockRestore();
  vi.useRealTimers();
});

describe('a stored record that is not JSON', () => {
  it.each([
    ["the note of the earlier version's records", () => ['pos-store', 'earlier-records'], '{"owner":"3f1a'],
    ['what waits for other businesses', () => ['pos-store', 'waiting'], '{"3f1a'],
    ['the held carts', () => [stored(SCOPE), 'held'], '[{"id":"held-1","cart":{"cartId":"held-1","customer":{"name":"Sa'],
    ['a job record of the outbox', () => [stored(SCOPE), 'outbox:key-torn'], TORN_SALE],
    ['the register operations', () => [stored(SCOPE), 'actions'], '["act-1",'],
    ['the device clock', () => [stored(SCOPE), 'clock'], '1740x9'],
    ['the printers', () => [stored(DEVICE), 'printers'], '[{"id":"p1","name":"Front'],
    ['the pending index', () => [stored(DEVICE), 'pending-index'], '[{"id":"x"'],
    ['the remembered register', () => [stored('terminal:t1:m1'), 'assignment'], '{"locationId":"b1","devi'],
  ])('%s: sign-in and the register still load; it is reported once and kept as it was', async (name, where, text) => {
    const [scope, key] = where();
    if (key === 'outbox:key-torn') store.set(scope, 'outbox', ['key-q', 'key-torn']);
    store.set(scope, key, text);
    await signIn();
    if (key === 'assignment') await chooseRegister('r1');  // the cashier chooses it again
    expect(posState.error).toBe('');
    expect(posState.deviceId).toBe('r1');
    expect(posState.scopeLoaded).toBe(true);
    expect(checkouts()).toEqual(['key-q']);   // the queued sale beside it synced, once
    expect(keptJobs('outbox').map((job) => [job.id, job.status])).toEqual([['key-q', 'COMPLETED']]);
    expect(damagedRecords()).toEqual([{ scope, key }]);
    expect(warnings().map(([, names]) => names)).toEqual([{ scope, key }]);
    expect(JSON.stringify(warn.mock.calls)).not.toContain(text);  // reported by name, never by content
    expect(keptTexts()).toEqual([text]);
    await signOutPos();
    await signIn();
    expect(warnings()).toHaveLength(1);
    expect(checkouts()).toEqual(['key-q']);
  });

  it('a torn job is never sent, waits in the recovery list, and stays named by its list after other sales', async () => {
    store.set(stored(SCOPE), 'outbox', ['key-torn', 'key-q']);
    store.set(stored(SCOPE), 'outbox:key-torn', TORN_SALE);
    await signIn();
    expect(posState.unreadableJobs).toEqual([{ list: 'outbox', id: 'key-torn' }]);
    expect(checkouts()).toEqual(['key-q']);
    // Another sale joins the list, and the list record is written again.
    posState.online = false;
    await persistJob('outbox', queuedSale('key-next'));
    posState.online = true;
    await syncOutbox();
    expect(checkouts()).toEqual(['key-q', 'key-next']);
    expect(store.get(stored(SCOPE), 'outbox')).toContain('key-torn');
    expect(store.records.get(`${stored(SCOPE)}\u0000outbox:key-torn`)).toBe(TORN_SALE);
    await signOutPos();
    await signIn();
    expect(posState.unreadableJobs).toEqual([{ list: 'outbox', id: 'key-torn' }]);
    expect(checkouts()).toEqual(['key-q', 'key-next']);
    expect(server.requests.some((request) => JSON.stringify(request).includes('key-torn'))).toBe(false);
  });

  it('a torn list record still gives the jobs it names before the tear, and is whole again after the next save', async () => {
    const torn = '["key-q","key-2",{"id":"key-inline","status":"COMPLETED"},"key-3';
    store.set(stored(SCOPE), 'outbox', torn);
    store.set(stored(SCOPE), 'outbox:key-2', queuedSale('key-2'));
    store.set(stored(SCOPE), 'outbox:key-3', queuedSale('key-3'));
    await signIn();
    expect(checkouts()).toEqual(['key-q', 'key-2']);
    expect(keptJobs('outbox').map((job) => job.id)).toEqual(['key-q', 'key-2', 'key-inline']);
    expect(keptTexts()).toEqual([torn]);
    expect(store.get(stored(SCOPE), 'outbox')).toEqual(['key-q', 'key-2', 'key-inline']);
  });

  it.each([
    ['["a","b","c', ['a', 'b']],
    ['["a", "b\\"c", "d"', ['a', 'b"c', 'd']],
    ['["a", "b\\"c", "d', ['a', 'b"c']],
    ['[{"id":"x","lines":[{"n":1}],"note":"}{"},{"id":"y"', [{ id: 'x', lines: [{ n: 1 }], note: '}{' }]],
    ['["a",12,"b"]', ['a']],
    ['{"not":"a list"', []],
    ['{"jobs":["a","b"', []],
    [' \n ["a"', ['a']],
    ['', []],
  ])('of the list record %j, the entries %j are read whole', (text, entries) => {
    expect(intactEntries(text)).toEqual(entries);
  });

  it('is copied aside before anything is written over it; when the copy fails, the write fails and the text stays', async () => {
    const torn = '[{"id":"held-1","cart":{"cartId":"held-1","customer":{"name":"Sa';
    store.set(stored(SCOPE), 'held', torn);
    store.fail({ scope: 'damaged-records', times: 2 });
    await signIn();
    expect(posState.held).toEqual([]);
    posState.cart = retailCart(undefined, { cartId: 'held-2', idempotencyKey: 'key-held-2' });
    await expect(holdCart()).rejects.toThrow('Local storage failed');
    expect(store.records.get(`${stored(SCOPE)}\u0000held`)).toBe(torn);
    await holdCart();
    expect(keptTexts()).toEqual([torn]);
    expect(store.get(stored(SCOPE), 'held').map((entry) => entry.id)).toEqual(['held-2']);
  });

  it("another cashier's torn job on this register leaves the register's pending count whole", async () => {
    const other = 't1:m2:b1:r1';
    store.set(stored(SCOPE), 'outbox', []);
    store.set(stored(DEVICE), 'scopes', [other]);
    store.set(stored(other), 'outbox', ['key-torn', 'key-other']);
    store.set(stored(other), 'outbox:key-torn', TORN_SALE);
    store.set(stored(other), 'outbox:key-other', { ...queuedSale('key-other'), scope: other, memberId: 'm2' });
    await signIn();
    expect(posState.devicePending.map((entry) => entry.id)).toEqual(['key-other']);
    expect(pendingCount()).toBe(1);
    expect(damagedRecords()).toEqual([{ scope: stored(other), key: 'outbox:key-torn' }]);
  });
});

describe('a pos.db the native store salvaged', () => {
  const note = { kept: 'pos.db.damaged-20260301T115500Z', records: 976 };

  it.each([
    ['en', 'The saved data on this device was damaged. 976 records were recovered; the damaged file was kept as pos.db.damaged-20260301T115500Z.'],
    ['ar', 'تضرّرت البيانات المحفوظة على هذا الجهاز. استُعيد 976 من السجلات، واحتُفظ بالملف المتضرر باسم pos.db.damaged-20260301T115500Z.'],
  ])('is told to the cashier once, after sign-in (%s)', async (language, text) => {
    posState.language = language;
    store.set('pos-store', 'salvaged', note);
    await signIn();
    expect(noticeText(posState.notice)).toBe(text);
    expect(store.get('pos-store', 'salvaged')).toEqual({ ...note, shownAt: NOW });
    await signOutPos();
    await signIn();
    expect(posState.notice?.key).not.toBe('noticeStoreSalvaged');
    posState.language = 'en';
  });

  it('says nothing when the store was never salvaged, and a torn salvage record stops no sign-in', async () => {
    await signIn();
    expect(posState.notice?.key).not.toBe('noticeStoreSalvaged');
    await signOutPos();
    store.set('pos-store', 'salvaged', '{"kept":"pos.db.dam');
    await signIn();
    expect(posState.error).toBe('');
    expect(damagedRecords()).toEqual([{ scope: 'pos-store', key: 'salvaged' }]);
  });
});
