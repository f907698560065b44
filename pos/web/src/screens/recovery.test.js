import { describe, it, expect } from 'vitest';
import {
  listedJobs, jobAmount, moneyWarningShown, offersOfflineReview, actionRetryShown, reconcileReady, expectedAdjustment, reviewReasonReady,
} from './recovery.js';
import { RESEND_WINDOW_MS } from '../state/jobs.js';

const NOW = Date.parse('2025-03-15T12:00:00Z');
const ago = (ms) => new Date(NOW - ms).toISOString();

describe('the listed jobs', () => {
  const jobs = [
    { id: 'old', status: 'UNCERTAIN', createdAt: ago(3000) },
    { id: 'done', status: 'COMPLETED', submittedAt: ago(1000) },
    { id: 'new', status: 'QUEUED', createdAt: ago(2000), submittedAt: ago(10) },
  ];

  it.each([
    [false, ['new', 'old']],
    [true, ['done', 'new', 'old']],
  ])('with history %s: %j, newest first', (history, ids) => {
    expect(listedJobs(jobs, history).map((job) => job.id)).toEqual(ids);
  });

  it.each([
    [{ payload: { quote: { total: 12 } }, offlineTotals: { total: 10 } }, 12],
    [{ offlineTotals: { total: 10 } }, 10],
    [{}, null],
  ])('the amount of %j is %j', (job, amount) => {
    expect(jobAmount(job)).toBe(amount);
  });

  it.each([
    [{ status: 'REJECTED', moneyMayBeCollected: true }, true],
    [{ status: 'NEEDS_RECONCILIATION' }, true],
    [{ status: 'UNCERTAIN' }, false],
  ])('%j warns of collected money: %s', (job, shown) => {
    expect(moneyWarningShown(job)).toBe(shown);
  });

  it.each([
    [{ kind: 'OFFLINE_SALE', status: 'QUEUED' }, true],
    [{ kind: 'OFFLINE_SALE', status: 'PRICE_REVIEW' }, true],
    [{ kind: 'OFFLINE_SALE', status: 'QUEUED', payload: {} }, false],
    [{ kind: 'OFFLINE_SALE', status: 'NEEDS_RECONCILIATION' }, false],
    [{ status: 'QUEUED' }, false],
  ])('%j offers the offline review: %s', (job, offered) => {
    expect(offersOfflineReview(job)).toBe(offered);
  });
});

describe('the retry of a business operation at the 23-hour boundary', () => {
  it.each([
    ['submitted a minute ago', { status: 'UNCERTAIN', submittedAt: ago(60_000) }, true],
    ['one millisecond inside the window', { status: 'UNCERTAIN', submittedAt: ago(RESEND_WINDOW_MS - 1) }, true],
    ['exactly 23 hours ago', { status: 'UNCERTAIN', submittedAt: ago(RESEND_WINDOW_MS) }, false],
    ['more than 23 hours ago', { status: 'SUBMITTING', submittedAt: ago(RESEND_WINDOW_MS + 1) }, false],
    ['waiting for reconciliation', { status: 'NEEDS_RECONCILIATION', submittedAt: ago(1000) }, false],
    ['completed', { status: 'COMPLETED', submittedAt: ago(1000) }, false],
    ['without a submission time', { status: 'UNCERTAIN' }, false],
  ])('%s: %s', (name, job, shown) => {
    expect(actionRetryShown(job, NOW)).toBe(shown);
  });
});

describe('the reconciliation form', () => {
  it.each([
    [{ outcome: '', reason: 'Checked' }, false, false],
    [{ outcome: 'NOT_PROCESSED', reason: ' ab ' }, false, false],
    [{ outcome: 'NOT_PROCESSED', reason: 'abc' }, false, true],
    [{ outcome: 'COMPLETED', saleNumber: '   ', reason: 'Checked' }, false, false],
    [{ outcome: 'COMPLETED', saleNumber: ' S-1 ', reason: 'Checked' }, false, true],
    [{ outcome: 'COMPLETED', saleNumber: 'x'.repeat(101), reason: 'Checked' }, false, false],
    [{ outcome: 'MANUAL_ENTRY', reason: 'Checked' }, false, false],
    [{ outcome: 'MANUAL_ENTRY', reason: 'Checked' }, true, true],
    [{ outcome: 'NOT_PROCESSED', reason: 'x'.repeat(501) }, true, false],
  ])('%j (offline sale %s) is ready: %s', (values, offline, ready) => {
    expect(reconcileReady(values, offline)).toBe(ready);
  });
});

describe('the offline review', () => {
  it.each([
    [{ serverQuote: { total: 11.3 }, offlineTotals: { total: 10.1, currency: 'SAR' } }, 1.2],
    [{ serverQuote: { total: '9.99' }, offlineTotals: { total: 10.1 } }, -0.11],
    [{ offlineTotals: { total: 10 } }, 0],
  ])('the expected adjustment of %j is %d', (job, amount) => {
    expect(expectedAdjustment(job)).toBe(amount);
  });

  it.each([['ab', false], ['  abc  ', true], ['x'.repeat(501), false]])('a reason %j is ready: %s', (reason, ready) => {
    expect(reviewReasonReady(reason)).toBe(ready);
  });
});
