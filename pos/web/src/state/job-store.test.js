import { describe, it, expect } from 'vitest';
import { posState, keptJobs } from './pos-state.js';
import { persistJob } from './bookkeeping.js';
import { loadScopeData } from './workflow.js';
import { syncOutbox } from './outbox.js';
import { newOfflineSale, offlineQuote } from './offline.js';
import { listedJobs } from '../screens/recovery.js';
import { otherCashierSummaries } from '../screens/register.js';
import { manualEntrySales, OPEN_FINAL_LIMIT, ARCHIVE_RECORD_JOBS } from './jobs.js';
import { RECORD_LIMIT_BYTES } from './records.js';
import {
  retailCart, storedJobs, SCOPE, DEVICE,
} from './test-support.js';
import { signedInEachTest } from './signed-in-at.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const HOUR = 3_600_000;
const at = (ms) => new Date(NOW - ms).toISOString();
let bridge;
let server;

signedInEachTest(NOW, (each) => ({ bridge, server } = each));

/** A completed online sale of the last week, as a register stores it. */
const finalJob = (n, ago = (n % 160) * HOUR) => ({
  id: `done-${n}`, payload: { cart: { cartId: `c-${n}` }, quote: { total: 5 }, tenders: [{ kind: 'CASH', amount: 5 }] },
  scope: SCOPE, memberId: 'm1', memberName: 'Amal Saleh', submittedAt: at(ago), status: 'COMPLETED', finishedAt: at(ago),
  result: { status: 'COMPLETED', saleId: `s-${n}`, receiptNumber: `R-${n}` },
});

function queuedSale(id, ago = HOUR) {
  const cart = retailCart(undefined, { cartId: `cart-${id}`, idempotencyKey: id });
  return newOfflineSale(cart, offlineQuote(cart), [{ tenderId: 'tn1', kind: 'CASH', amount: 23 }], SCOPE, NOW - ago,
    { sessionId: 'cs1', verifiedAt: NOW - 2 * HOUR, memberId: 'm1' });
}

const saves = () => bridge.calls.filter((call) => call.command === 'store_save');

describe('the job records', () => {
  it('a change of a listed job writes its own record only; a new job writes its record and the list side by side', async () => {
    bridge.store.set(SCOPE, 'outbox', Array.from({ length: 30 }, (_, n) => finalJob(n)));
    await loadScopeData();
    await persistJob('outbox', finalJob(99));      // moves the old inline jobs into records of their own
    bridge.calls.length = 0;
    const job = { id: 'new-1', status: 'SUBMITTING', scope: SCOPE, submittedAt: at(0), payload: {} };
    await persistJob('outbox', job);
    expect(saves().map((call) => call.key).filter((key) => key.startsWith('outbox'))).toEqual(['outbox:new-1', 'outbox']);
    bridge.calls.length = 0;
    await persistJob('outbox', job, (draft) => { draft.status = 'COMPLETED'; });
    expect(saves().map((call) => call.key).filter((key) => key.startsWith('outbox'))).toEqual(['outbox:new-1']);
    expect(storedJobs(bridge.store, SCOPE, 'outbox')).toHaveLength(32);
  });

  it('keeps 10,000 jobs of a week with every record far below the store limit, and finds them all again', async () => {
    bridge.store.set(SCOPE, 'outbox', Array.from({ length: 10_000 }, (_, n) => finalJob(n)));
    await loadScopeData();
    expect(keptJobs('outbox')).toHaveLength(10_000);
    const largest = Math.max(...[...bridge.store.records.values()].map((text) => text.length));
    expect(largest).toBeLessThan(RECORD_LIMIT_BYTES / 100);
    expect(bridge.store.get(SCOPE, 'outbox').length).toBeLessThanOrEqual(OPEN_FINAL_LIMIT);
    await loadScopeData();
    expect(new Set(keptJobs('outbox').map((job) => job.id)).size).toBe(10_000);
    for (let n = 0; n < 2 * ARCHIVE_RECORD_JOBS; n += 1) await persistJob('outbox', finalJob(20_000 + n, 0));
    expect(keptJobs('outbox')).toHaveLength(10_000 + 2 * ARCHIVE_RECORD_JOBS);
    expect(storedJobs(bridge.store, SCOPE, 'outbox')).toHaveLength(10_000 + 2 * ARCHIVE_RECORD_JOBS);
  });

  it.each([
    ['its own record', 'outbox:new-2', true],
    ['the list record', 'outbox', true],
    ['its own record', 'outbox:new-2', false],
    ['the list record', 'outbox', false],
  ])('a new job whose %s was not saved is neither shown nor found, and a retry keeps one copy (reload first: %s)', async (_, failing, reload) => {
    bridge.store.set(SCOPE, 'outbox', Array.from({ length: 5 }, (_, n) => finalJob(n)));
    await loadScopeData();
    await persistJob('outbox', finalJob(99));
    const job = { id: 'new-2', status: 'SUBMITTING', scope: SCOPE, submittedAt: at(0), payload: {} };
    bridge.store.fail({ key: failing });
    await expect(persistJob('outbox', job)).rejects.toBe('Local storage failed');
    expect(keptJobs('outbox').map((kept) => kept.id)).not.toContain('new-2');
    if (reload) {
      await loadScopeData();
      expect(keptJobs('outbox').map((kept) => kept.id)).not.toContain('new-2');
      expect(keptJobs('outbox').every(Boolean)).toBe(true);
    }
    await persistJob('outbox', { ...job });
    await loadScopeData();
    const ids = keptJobs('outbox').map((kept) => kept.id);
    expect(ids.filter((id) => id === 'new-2')).toHaveLength(1);
    expect(new Set(ids).size).toBe(ids.length);
    expect(bridge.store.get(SCOPE, 'outbox').filter((id) => id === 'new-2')).toHaveLength(1);
  });

  it('a move to the archive cut short by a failed list save loses and doubles nothing', async () => {
    bridge.store.set(SCOPE, 'outbox', Array.from({ length: OPEN_FINAL_LIMIT }, (_, n) => finalJob(n)));
    await loadScopeData();
    bridge.store.fail({ key: 'outbox' });
    await expect(persistJob('outbox', finalJob(500, 0))).rejects.toBe('Local storage failed');
    expect(bridge.store.get(SCOPE, 'outbox-archive')).toEqual({ first: 0, next: 1 });
    await loadScopeData();
    const ids = keptJobs('outbox').map((job) => job.id);
    expect(ids).toHaveLength(OPEN_FINAL_LIMIT);
    expect(new Set(ids).size).toBe(OPEN_FINAL_LIMIT);
    await persistJob('outbox', finalJob(500, 0));
    await loadScopeData();
    expect(new Set(keptJobs('outbox').map((job) => job.id)).size).toBe(OPEN_FINAL_LIMIT + 1);
  });

  it('prunes whole archive records of old history and names the first one kept', async () => {
    const old = Array.from({ length: 600 }, (_, n) => finalJob(n, 30 * 24 * HOUR + n));
    bridge.store.set(SCOPE, 'outbox', old);
    await loadScopeData();
    expect(keptJobs('outbox')).toHaveLength(500);
    for (let n = 0; n < 2 * ARCHIVE_RECORD_JOBS; n += 1) await persistJob('outbox', finalJob(1000 + n, 0));
    const index = bridge.store.get(SCOPE, 'outbox-archive');
    expect(index.first).toBeGreaterThan(0);
    expect(bridge.store.get(SCOPE, `outbox-archive:${index.first - 1}`)).toEqual([]);
    // Pruning runs with each move to the archive, so the newest jobs since then wait for the next.
    const kept = storedJobs(bridge.store, SCOPE, 'outbox');
    expect(kept.length).toBeLessThan(500 + ARCHIVE_RECORD_JOBS);
    expect(kept.map((job) => job.id).sort()).toEqual(keptJobs('outbox').map((job) => job.id).sort());
  });
});

describe('a pos.db of the earlier layout (each list one record)', () => {
  const queued = [queuedSale('q-1', 2 * HOUR), queuedSale('q-2', HOUR)];
  const uncertain = { ...finalJob(7000, HOUR), id: 'unsure-1', status: 'UNCERTAIN', result: undefined, finishedAt: undefined };
  const manual = {
    ...queuedSale('man-1', 3 * HOUR), status: 'RESOLVED', finishedAt: at(3 * HOUR),
    reconciliation: { outcome: 'MANUAL_ENTRY', reason: 'Written in the book', reconciledAt: at(3 * HOUR) },
  };
  const finals = Array.from({ length: 2000 }, (_, n) => finalJob(n));
  const action = { id: 'act-1', path: '/cash-register/movements', method: 'POST', body: {}, scope: SCOPE, submittedAt: at(HOUR), status: 'UNCERTAIN' };
  const other = 't1:m2:b1:r1';

  function earlierRegister() {
    bridge.store.set(SCOPE, 'outbox', [...finals.slice(0, 1000), manual, uncertain, ...finals.slice(1000), ...queued]);
    bridge.store.set(SCOPE, 'actions', [action]);
    bridge.store.set(other, 'outbox', [{ ...queuedSale('theirs'), scope: other, memberId: 'm2' }]);
    bridge.store.set(DEVICE, 'scopes', [SCOPE, other]);
  }

  it('opens with every job where the screens look, and syncs each queued sale exactly once', async () => {
    earlierRegister();
    await loadScopeData();
    const ids = (list) => list.map((job) => job.id).sort();
    expect(ids(keptJobs('outbox'))).toEqual(ids([...finals, manual, uncertain, ...queued]));
    expect(ids(listedJobs(keptJobs('outbox'), false))).toEqual(ids([uncertain, ...queued]));
    expect(listedJobs(keptJobs('outbox'), true)).toHaveLength(2004);
    expect(manualEntrySales(keptJobs('outbox'), 'cs1').map((job) => job.id)).toEqual(['man-1']);
    expect(posState.actions).toEqual([action]);
    expect(otherCashierSummaries(posState).map((entry) => entry.id)).toEqual(['theirs']);

    server.on('POST', '/pos/quote', ({ body }) => ({
      cartId: body.cart.cartId, idempotencyKey: body.cart.idempotencyKey, quoteId: 'q', subtotal: 20, tax: 3, discount: 0, total: 23, currency: 'SAR',
    }));
    server.on('POST', '/pos/checkout', (request) => ({ status: 'COMPLETED', saleId: `s-${request.key}` }));
    server.on('GET', '/sales', { data: [] });
    await syncOutbox().catch(() => {});
    await loadScopeData();
    await syncOutbox().catch(() => {});
    const sent = server.sent('POST', '/pos/checkout').map((request) => request.key);
    expect(sent.filter((key) => key.startsWith('q-')).sort()).toEqual(['q-1', 'q-2']);
    expect(keptJobs('outbox').filter((job) => job.id.startsWith('q-')).map((job) => job.status)).toEqual(['COMPLETED', 'COMPLETED']);
    expect(storedJobs(bridge.store, SCOPE, 'outbox')).toHaveLength(2004);
    expect(bridge.store.get(SCOPE, 'outbox').length).toBeLessThanOrEqual(OPEN_FINAL_LIMIT + 2);
  });
});
