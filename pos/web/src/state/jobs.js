// Job records of the outbox and the actions list: statuses, time limits,
// load-time migration, pruning of old final jobs and the pending summaries.

import { idOfPart } from './scope-parts.js';

export const FINAL_STATUSES = ['COMPLETED', 'REJECTED', 'CANCELLED', 'RESOLVED'];
export const RESEND_WINDOW_MS = 82_800_000;        // 23 hours
export const OFFLINE_AUTHORISATION_MS = 43_200_000; // 12 hours
export const CLOCK_ALLOWANCE_MS = 300_000;          // 5 minutes
export const OFFLINE_PAGE_SIZE = 100;
export const OFFLINE_MAX_PAGES = 100;               // 10,000 products
export const QUEUE_COUNT_CAP = 10000;
export const HEARTBEAT_PERIOD_MS = 30_000;
export const APP_VERSION = '0.1.0';
export const MONEY_SAFE_TENDERS = ['CASH', 'GIFT_CARD', 'LOYALTY_POINTS', 'ON_ACCOUNT', 'CREDIT_NOTE'];
export const RECONCILE_OUTCOMES = ['COMPLETED', 'NOT_PROCESSED', 'MANUAL_ENTRY'];

// Pruning keeps every unfinished job, the newest final ones and a week of history.
export const KEEP_FINAL_JOBS = 500;
export const KEEP_FINAL_MS = 7 * 24 * 3_600_000;
// A list record holds at most this many final jobs; older ones go to archive records of this size.
export const OPEN_FINAL_LIMIT = 100;
export const ARCHIVE_RECORD_JOBS = 50;

const FINAL = new Set(FINAL_STATUSES);
export const isFinal = (job) => FINAL.has(job?.status);
export const isPendingJob = (job) => !isFinal(job);

/** How many jobs of a list are not final. */
export function countPending(list) {
  let count = 0;
  for (const job of list) if (!FINAL.has(job?.status)) count += 1;
  return count;
}
export const isOfflineSale = (job) => job?.kind === 'OFFLINE_SALE';

/** When a final job ended; older records without the stamp use their latest time. */
export function finishedTime(job) {
  const stamp = job.finishedAt ?? job.reconciliation?.reconciledAt ?? job.cancelledAt
    ?? job.failedAt ?? job.submittedAt ?? job.createdAt;
  const ms = Date.parse(stamp ?? '');
  return Number.isFinite(ms) ? ms : 0;
}

/** Sets the status, stamping `finishedAt` when it is final. */
export function setStatus(job, status, now = Date.now()) {
  job.status = status;
  if (FINAL_STATUSES.includes(status)) job.finishedAt = new Date(now).toISOString();
  else delete job.finishedAt;
  return job;
}

/** MANUAL_ENTRY offline sales of a cash session (or without one): the register close lists them. */
export function manualEntrySales(outbox, sessionId) {
  return (Array.isArray(outbox) ? outbox : []).filter((job) => isOfflineSale(job)
    && job.reconciliation?.outcome === 'MANUAL_ENTRY'
    && (job.sessionId === null || job.sessionId === undefined || job.sessionId === sessionId));
}

/**
 * Drops final jobs finished more than a week ago that are also outside the
 * newest 500 final jobs. Unfinished jobs and the manual entries of the open
 * cash session are always kept.
 */
export function pruneJobs(list, now = Date.now(), sessionId = null) {
  const finals = list.filter(isFinal).map((job) => ({ job, at: finishedTime(job) }));
  finals.sort((a, b) => b.at - a.at);
  const newest = new Set(finals.slice(0, KEEP_FINAL_JOBS).map((entry) => entry.job));
  const manual = new Set(manualEntrySales(list, sessionId));
  return list.filter((job) => !isFinal(job) || newest.has(job) || manual.has(job)
    || now - finishedTime(job) <= KEEP_FINAL_MS);
}

/** Load-time repair: an unlocked SUBMITTING job is UNCERTAIN; a stored REJECTED offline sale needs reconciliation. */
export function migrateJobs(stored, lockedIds = []) {
  if (!Array.isArray(stored)) return { list: [], changed: false };
  const locked = new Set(lockedIds);
  let changed = false;
  const list = stored.map((job) => {
    if (!job || typeof job !== 'object') return job;
    if (isOfflineSale(job) && job.status === 'REJECTED') {
      changed = true;
      return { ...job, status: 'NEEDS_RECONCILIATION', migratedFrom: 'REJECTED' };
    }
    if (job.status === 'SUBMITTING' && !locked.has(job.id)) {
      changed = true;
      return { ...job, status: 'UNCERTAIN', migratedFrom: 'SUBMITTING' };
    }
    return job;
  });
  return { list, changed };
}

export function jobKind(job) {
  if (job.kind) return job.kind;
  return job.path ? 'ACTION' : 'CHECKOUT';
}

export function pendingSummary(job, scope) {
  const part = typeof scope === 'string' ? scope.split(':')[1] : undefined;
  const memberPart = part === undefined ? undefined : idOfPart(part);
  return {
    id: job.id,
    scope,
    kind: jobKind(job),
    memberId: job.memberId ?? memberPart ?? null,
    memberName: job.memberName ?? null,
    status: job.status,
    amount: job.payload?.quote?.total ?? job.offlineTotals?.total ?? null,
    currency: job.draftCart?.context?.currency ?? job.payload?.cart?.context?.currency ?? null,
    createdAt: job.createdAt ?? job.submittedAt ?? null,
    localReceipt: job.localReceipt ?? null,
  };
}

export function isRetryable(job, now = Date.now()) {
  if (isFinal(job) || job.status === 'NEEDS_RECONCILIATION' || !job.payload) return false;
  const submitted = Date.parse(job.submittedAt ?? '');
  return Number.isFinite(submitted) && now - submitted < RESEND_WINDOW_MS;
}

export const jobTime = (job) => Date.parse(job.createdAt ?? job.submittedAt ?? '') || 0;
