// The recovery screen's rules: which jobs are listed, what each offers, and
// the checks of the reconciliation and offline review dialogs.
import { fromMinorUnits, toMinorUnits } from '../core/money.js';
import { RESEND_WINDOW_MS, isFinal, isOfflineSale, jobTime } from '../state/jobs.js';

export const RECONCILE_REASON = { min: 3, max: 500 };
export const SALE_NUMBER_MAX = 100;
export const REVIEW_REASON = { min: 3, max: 500 };

/** Jobs newest first (created, else submitted); without history only the unfinished ones. */
export function listedJobs(jobs, history) {
  return (Array.isArray(jobs) ? jobs : []).filter((job) => history || !isFinal(job))
    .sort((a, b) => jobTime(b) - jobTime(a));
}

/** The amount of a checkout or offline sale: the quote's total, else the offline total. */
export function jobAmount(job) {
  return job?.payload?.quote?.total ?? job?.offlineTotals?.total ?? null;
}

export const moneyWarningShown = (job) => Boolean(job?.moneyMayBeCollected) || job?.status === 'NEEDS_RECONCILIATION';

/** An offline sale still waiting for its first send offers the review dialog. */
export function offersOfflineReview(job) {
  return isOfflineSale(job) && !job.payload && ['QUEUED', 'PRICE_REVIEW'].includes(job.status);
}

/**
 * Whether a business operation may be resent: unfinished, not waiting for a
 * person, and submitted less than 23 hours ago.
 */
export function actionRetryShown(job, now = Date.now()) {
  if (isFinal(job) || job.status === 'NEEDS_RECONCILIATION') return false;
  const submitted = Date.parse(job.submittedAt ?? '');
  return Number.isFinite(submitted) && now - submitted < RESEND_WINDOW_MS;
}

/** Whether reconciliation may be recorded with these values. */
export function reconcileReady({ outcome, saleNumber, reason }, offlineSale) {
  const outcomes = offlineSale ? ['COMPLETED', 'NOT_PROCESSED', 'MANUAL_ENTRY'] : ['COMPLETED', 'NOT_PROCESSED'];
  if (!outcomes.includes(outcome)) return false;
  const why = String(reason ?? '').trim().length;
  if (why < RECONCILE_REASON.min || why > RECONCILE_REASON.max) return false;
  if (outcome !== 'COMPLETED') return true;
  const number = String(saleNumber ?? '').trim();
  return number !== '' && number.length <= SALE_NUMBER_MAX;
}

/** The cash to collect (positive) or return (negative): server quote total minus offline total. */
export function expectedAdjustment(job) {
  const currency = job?.offlineTotals?.currency;
  const minor = toMinorUnits(job?.serverQuote?.total, currency) - toMinorUnits(job?.offlineTotals?.total, currency);
  return Number.isFinite(minor) ? fromMinorUnits(minor, currency) : 0;
}

export const reviewReasonReady = (reason) => {
  const length = String(reason ?? '').trim().length;
  return length >= REVIEW_REASON.min && length <= REVIEW_REASON.max;
};
