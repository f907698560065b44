import { describe, it, expect } from 'vitest';
import {
  isPendingJob, migrateJobs, pruneJobs, pendingSummary, isRetryable, setStatus, finishedTime, manualEntrySales,
  RESEND_WINDOW_MS, KEEP_FINAL_JOBS,
} from './jobs.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const iso = (ms) => new Date(ms).toISOString();
const DAY = 86_400_000;

describe('job statuses', () => {
  it.each([
    ['COMPLETED', false], ['REJECTED', false], ['CANCELLED', false], ['RESOLVED', false],
    ['SUBMITTING', true], ['UNCERTAIN', true], ['REVIEW', true], ['QUEUED', true], ['PRICE_REVIEW', true],
    ['NEEDS_RECONCILIATION', true], [undefined, true],
  ])('%s is pending: %s', (status, pending) => {
    expect(isPendingJob({ status })).toBe(pending);
  });

  it('stamps finishedAt on a final status and drops it otherwise', () => {
    const job = setStatus({ id: 'a' }, 'COMPLETED', NOW);
    expect(job.finishedAt).toBe(iso(NOW));
    setStatus(job, 'UNCERTAIN', NOW);
    expect(job.finishedAt).toBeUndefined();
  });

  it.each([
    [{ reconciliation: { reconciledAt: iso(1) }, cancelledAt: iso(2) }, 1],
    [{ cancelledAt: iso(2), failedAt: iso(3) }, 2],
    [{ failedAt: iso(3), submittedAt: iso(4) }, 3],
    [{ submittedAt: iso(4), createdAt: iso(5) }, 4],
    [{ createdAt: iso(5) }, 5],
    [{ finishedAt: iso(9), createdAt: iso(5) }, 9],
  ])('a job stored without finishedAt ends at its latest known time: %j', (job, at) => {
    expect(finishedTime(job)).toBe(at);
  });
});

describe('migrateJobs', () => {
  it('makes unlocked SUBMITTING jobs UNCERTAIN and stored REJECTED offline sales need reconciliation', () => {
    const { list, changed } = migrateJobs([
      { id: 'a', status: 'SUBMITTING' },
      { id: 'b', status: 'SUBMITTING' },
      { id: 'c', kind: 'OFFLINE_SALE', status: 'REJECTED' },
      { id: 'd', status: 'REJECTED' },
    ], ['b']);
    expect(changed).toBe(true);
    expect(list.map((job) => [job.status, job.migratedFrom])).toEqual([
      ['UNCERTAIN', 'SUBMITTING'], ['SUBMITTING', undefined], ['NEEDS_RECONCILIATION', 'REJECTED'], ['REJECTED', undefined],
    ]);
  });

  it.each([[null], [{}], ['text']])('a stored %j is an empty list', (stored) => {
    expect(migrateJobs(stored)).toEqual({ list: [], changed: false });
  });
});

describe('pruneJobs', () => {
  const finalJob = (n, ageDays) => ({ id: `f${n}`, status: 'COMPLETED', finishedAt: iso(NOW - ageDays * DAY) });

  it('drops final jobs only when both older than a week and outside the newest 500', () => {
    const recent = Array.from({ length: KEEP_FINAL_JOBS }, (_, n) => finalJob(n, 8));
    const older = [finalJob('old', 30)];
    const young = Array.from({ length: 3 }, (_, n) => finalJob(`young${n}`, 1));
    const waiting = { id: 'w', status: 'UNCERTAIN', submittedAt: iso(NOW - 90 * DAY) };
    const kept = pruneJobs([...older, ...recent, ...young, waiting], NOW);
    // 504 final jobs: the newest 500 stay (the three young ones and 497 of the 8-day
    // ones); the other three 8-day ones and the 30-day one go.
    expect(kept.find((job) => job.id === 'fold')).toBeUndefined();
    expect(kept).toContain(waiting);
    expect(kept.filter((job) => job.id.startsWith('fyoung'))).toHaveLength(3);
    expect(kept.filter((job) => job.status === 'COMPLETED')).toHaveLength(KEEP_FINAL_JOBS);
  });

  it('keeps everything while there are no more than 500 final jobs', () => {
    const list = Array.from({ length: 20 }, (_, n) => finalJob(n, 100));
    expect(pruneJobs(list, NOW)).toHaveLength(20);
  });

  it('never drops manual entries of the current cash session or of none', () => {
    const manual = (id, sessionId) => ({
      id, kind: 'OFFLINE_SALE', status: 'RESOLVED', sessionId, finishedAt: iso(NOW - 60 * DAY),
      reconciliation: { outcome: 'MANUAL_ENTRY', reconciledAt: iso(NOW - 60 * DAY) },
    });
    const filler = Array.from({ length: KEEP_FINAL_JOBS }, (_, n) => finalJob(n, 2));
    const kept = pruneJobs([manual('cur', 'cs1'), manual('none', null), manual('other', 'cs0'), ...filler], NOW, 'cs1');
    expect(kept.map((job) => job.id)).toEqual(expect.arrayContaining(['cur', 'none']));
    expect(kept.map((job) => job.id)).not.toContain('other');
    expect(manualEntrySales(kept, 'cs1').map((job) => job.id)).toEqual(['cur', 'none']);
  });
});

describe('pendingSummary', () => {
  it.each([
    [{ id: 'a', kind: 'OFFLINE_SALE', status: 'QUEUED', offlineTotals: { total: 9 }, draftCart: { context: { currency: 'SAR' } }, createdAt: 'c', localReceipt: 'OFF-1' },
      { kind: 'OFFLINE_SALE', amount: 9, currency: 'SAR', createdAt: 'c', localReceipt: 'OFF-1', memberId: 'm2' }],
    [{ id: 'b', path: '/cash-register/open', status: 'UNCERTAIN', submittedAt: 's', memberId: 'm9' },
      { kind: 'ACTION', amount: null, currency: null, createdAt: 's', localReceipt: null, memberId: 'm9' }],
    [{ id: 'c', status: 'SUBMITTING', payload: { quote: { total: 4 }, cart: { context: { currency: 'USD' } } } },
      { kind: 'CHECKOUT', amount: 4, currency: 'USD', createdAt: null, memberId: 'm2' }],
  ])('summarises %j', (job, expected) => {
    expect(pendingSummary(job, 't1:m2:b1:r1')).toMatchObject({ id: job.id, scope: 't1:m2:b1:r1', status: job.status, ...expected });
  });
});

describe('isRetryable at the 23-hour boundary', () => {
  const job = (ageMs, extra = {}) => ({ status: 'UNCERTAIN', payload: {}, submittedAt: iso(NOW - ageMs), ...extra });
  it.each([
    [RESEND_WINDOW_MS - 1, {}, true],
    [RESEND_WINDOW_MS, {}, false],
    [0, { status: 'NEEDS_RECONCILIATION' }, false],
    [0, { status: 'COMPLETED' }, false],
    [0, { payload: undefined }, false],
  ])('age %i ms %j: %s', (age, extra, expected) => {
    expect(isRetryable(job(age, extra), NOW)).toBe(expected);
  });
});
