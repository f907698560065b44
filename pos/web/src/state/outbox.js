// The outbox: checkouts and offline sales, business writes (actions), their
// failures, resends with the same key, the server lookup by key and the
// reconciliation by a person. Every job is saved before it is sent and after
// every outcome.
import { markRaw } from 'vue';
import { apiRequest, checkApiPath } from '../core/client.js';
import {
  LocalizedError, classifyFailure, offlineRefusalKey,
} from '../core/errors.js';
import { checkoutPayload } from '../core/cart.js';
import { toMinorUnits, fromMinorUnits } from '../core/money.js';
import {
  posState, currentScope, memberId, tenantId, hasScope, operatorName, listOf, newKey, deepCopy, jobsIn,
} from './pos-state.js';
import {
  MONEY_SAFE_TENDERS, RECONCILE_OUTCOMES, RESEND_WINDOW_MS, isFinal, isOfflineSale, isPendingJob,
  isRetryable, jobTime, setStatus,
} from './jobs.js';
import {
  persistJob, withJobLock, assertJobUnchanged, isLocked, refreshPendingIndex, refreshAfterSync, stampClock,
} from './bookkeeping.js';
import { offlineDetails, offlineTotalsDiffer, rebuildCashTender } from './offline.js';
import { stateText, shownText } from './messages.js';
import { offlineMark } from './reachability.js';
import { failureOfJob } from './banners.js';

const QUOTE_REFRESH_CODES = ['POS_QUOTE_EXPIRED', 'POS_QUOTE_MISMATCH'];
const nowIso = () => new Date().toISOString();
const same = (a, b) => a !== undefined && a !== null && String(a) === String(b);

const cartIdOf = (job) => job.payload?.cart?.cartId ?? job.draftCart?.cartId ?? null;
const isCartOnScreen = (job) => Boolean(posState.cart) && cartIdOf(job) === posState.cart.cartId;

function renewCartKey() {
  if (!posState.cart) return;
  posState.cart.idempotencyKey = newKey();
  posState.quote = null;
}

function collectedTenders(job) {
  const tenders = job.payload?.tenders ?? [];
  return tenders.filter((tender) => !MONEY_SAFE_TENDERS.includes(tender.kind))
    .map((tender) => ({ kind: tender.kind, amount: tender.amount, reference: tender.reference || null }));
}

function refusalText(code, message, unquotable = false) {
  let key = offlineRefusalKey(code);
  if (unquotable && key === 'errOfflineSyncRefused') key = 'errOfflineUnquotable';
  return `${stateText(key)} ${String(message ?? '').trim()}`.trim();
}

/** Writes a failure into the job; answers whether the cart on screen needs a new key. */
export function recordFailure(job, failure, offline) {
  job.error = failure?.message ?? String(failure);
  job.errorCode = failure?.code ?? null;
  job.errorStatus = typeof failure?.status === 'number' ? failure.status : null;
  job.failedAt = nowIso();
  const kind = classifyFailure(failure);
  if (kind === 'SESSION') {
    job.error = stateText('errSignInRequired');
  } else if (kind === 'REJECTED' && offline) {
    setStatus(job, 'NEEDS_RECONCILIATION');
    job.error = refusalText(job.errorCode, failure?.message);
  } else if (kind === 'REJECTED') {
    setStatus(job, 'REJECTED');
    const collected = collectedTenders(job);
    if (collected.length > 0) {
      job.moneyMayBeCollected = true;
      job.collectedTenders = collected;
    }
    if (QUOTE_REFRESH_CODES.includes(job.errorCode)) job.quoteRefreshRequired = true;
    return Boolean(job.payload);
  } else {
    setStatus(job, 'UNCERTAIN');
  }
  return false;
}

/**
 * Saves a failed send into the job, then throws the failure; a failed save
 * throws the store's error and leaves the job as last saved. A refused
 * checkout's cart gets its new key only once the refusal is on disk.
 */
async function saveFailure(key, job, failure, offline) {
  if (classifyFailure(failure) === 'SESSION') posState.signInRequired = true;
  let renew = false;
  await persistJob(key, job, (draft) => { renew = recordFailure(draft, failure, offline); });
  if (renew && isCartOnScreen(job)) renewCartKey();
  failureOfJob(failure, job);
  throw failure;
}

/** The sale's receipt, or null when it could not be fetched; never fails. */
async function receiptOf(saleId) {
  try {
    return { receipt: await apiRequest(`/sales/${encodeURIComponent(saleId)}/receipt`) };
  } catch {
    return null;
  }
}

/** A receipt fetch that tells, once awaited elsewhere, whether it has answered yet. */
function watchedReceipt(saleId) {
  const watched = { answered: false, fetched: null };
  watched.promise = receiptOf(saleId).then((fetched) => {
    Object.assign(watched, { answered: true, fetched });
    return fetched;
  });
  return watched;
}

// The receipt is never changed in place: the screens read it without
// tracking each of its members.
function showReceipt(fetched) {
  if (fetched) posState.lastReceipt = markRaw(fetched.receipt);
  else posState.notice = 'noticeReceiptFailed';
}

/**
 * Sends a checkout (the caller holds the job's lock) and saves its outcome.
 * `whenShown` runs in the turn the completed sale shows with its receipt,
 * when nothing is left for the sale on screen to wait for.
 */
export async function submitCheckout(job, { whenShown = null } = {}) {
  let answer;
  try {
    answer = await apiRequest('/pos/checkout', { method: 'POST', body: job.payload, key: job.transportKey || job.id });
  } catch (failure) {
    return saveFailure('outbox', job, failure, isOfflineSale(job));
  }
  posState.signInRequired = false;
  const completed = answer?.status === 'COMPLETED';
  const withReceipt = completed && Boolean(answer.saleId) && hasScope('sales:view');
  // The receipt is read while the outcome is saved; it shows only after the save.
  const receipt = withReceipt && isCartOnScreen(job) ? watchedReceipt(answer.saleId) : null;
  let onScreen = false;
  // The sale shows as its outcome is saved, with the job's new status in
  // the same render of the done screen, and so does a receipt already in;
  // a later one follows it.
  const showSale = () => {
    onScreen = isCartOnScreen(job);
    if (!completed || !onScreen) return;
    const receiptIn = !withReceipt || receipt?.answered;
    if (withReceipt && receiptIn) showReceipt(receipt.fetched);
    posState.lastResult = answer;
    if (receiptIn) whenShown?.();
  };
  await persistJob('outbox', job, (draft) => {
    draft.result = answer;
    draft.error = '';
    setStatus(draft, completed ? 'COMPLETED' : 'REVIEW');
  }, { whenShown: showSale });
  if (!completed) {
    posState.notice = 'noticeIncompleteCheckout';
  } else if (onScreen) {
    if (withReceipt && !receipt?.answered) showReceipt(await (receipt?.promise ?? receiptOf(answer.saleId)));
  } else {
    posState.notice = { key: 'noticeRecoveredSale', params: { number: answer.receiptNumber ?? answer.saleId } };
  }
}

export async function retryCheckout(job) {
  if (isOfflineSale(job) && !job.payload) return syncOfflineSale(job);
  if (!isRetryable(job)) {
    if (await resolveByIdempotencyKey(job)) return undefined;
    throw new LocalizedError('errManualReconciliation');
  }
  return withJobLock(job, () => submitCheckout(job));
}

export async function queueAction(path, body, method = 'POST') {
  checkApiPath(path);
  if (!posState.online) throw new LocalizedError('errReconnectBeforeWrite');
  if (jobsIn(posState.actions).some((job) => job.path === path && isPendingJob(job))) {
    throw new LocalizedError('errReconcileEarlier');
  }
  const job = {
    id: newKey(),
    path,
    method,
    body: body === undefined ? null : deepCopy(body),
    scope: currentScope(),
    memberId: memberId(),
    memberName: operatorName(),
    submittedAt: nowIso(),
    status: 'SUBMITTING',
  };
  await persistJob('actions', job);
  return sendAction(job);
}

export async function sendAction(job) {
  const submitted = Date.parse(job.submittedAt ?? '');
  if (isFinal(job) || job.status === 'NEEDS_RECONCILIATION' || !Number.isFinite(submitted)
    || Date.now() - submitted >= RESEND_WINDOW_MS) {
    throw new LocalizedError('errManualReconciliation');
  }
  return withJobLock(job, async () => {
    let answer;
    try {
      answer = await apiRequest(job.path, { method: job.method || 'POST', body: job.body, key: job.id });
    } catch (failure) {
      return saveFailure('actions', job, failure, false);
    }
    posState.signInRequired = false;
    await persistJob('actions', job, (draft) => {
      setStatus(draft, 'COMPLETED');
      draft.error = '';
    });
    return answer;
  });
}

export function updateSale(saleId, changes) {
  const body = { ...deepCopy(changes ?? {}) };
  if (posState.deviceId) body.posDeviceId = posState.deviceId;
  if (posState.session?.id && posState.session.status === 'OPEN') body.cashSessionId = posState.session.id;
  return queueAction(`/sales/${encodeURIComponent(saleId)}`, body, 'PATCH');
}

export function needsAutoResolve(job) {
  if (isFinal(job) || isLocked(job)) return false;
  if (job.status === 'NEEDS_RECONCILIATION' || job.status === 'REVIEW') return true;
  return Boolean(job.payload) && ['UNCERTAIN', 'SUBMITTING'].includes(job.status) && !isRetryable(job);
}

export function canReconcile(job) {
  return !isFinal(job) && !['QUEUED', 'PRICE_REVIEW'].includes(job.status) && !isLocked(job);
}

export function isSyncable(job) {
  if ((job.scope && job.scope !== currentScope()) || isLocked(job)) return false;
  if (isOfflineSale(job) && !job.payload) return job.status === 'QUEUED';
  return ['UNCERTAIN', 'SUBMITTING'].includes(job.status) && isRetryable(job);
}

// Only a sale recorded under one of this job's own keys settles it.
function matchesJob(sale, job) {
  const keys = [job.id, job.transportKey].filter(Boolean);
  return Boolean(sale) && keys.some((key) => same(sale.idempotencyKey, key) || same(sale.checkoutKey, key));
}

async function findSaleByKey(job) {
  const keys = [job.id, job.transportKey].filter(Boolean);
  for (const key of keys) {
    const answer = await apiRequest(`/sales?idempotencyKey=${encodeURIComponent(key)}&limit=1`);
    const sale = listOf(answer).find((entry) => matchesJob(entry, job));
    if (sale) return sale;
  }
  return null;
}

export async function resolveByIdempotencyKey(job) {
  if (!posState.online || !needsAutoResolve(job) || !hasScope('sales:view')) return false;
  if (job.scope && job.scope !== currentScope()) return false;
  const scope = currentScope();
  return withJobLock(job, async () => {
    let sale;
    try {
      sale = await findSaleByKey(job);
    } catch {
      return false;
    }
    if (!sale || isFinal(job) || scope !== currentScope()) return false;
    // The server called a REVIEW checkout incomplete: only a completed sale settles it.
    if (job.status === 'REVIEW' && sale.status !== 'COMPLETED') return false;
    const number = sale.saleNumber ?? sale.receiptNumber ?? sale.id;
    await persistJob('outbox', job, (draft) => {
      draft.reconciliation = {
        outcome: 'COMPLETED',
        saleNumber: number ?? null,
        saleId: sale.id ?? null,
        reason: 'Found on the server by idempotency key',
        automatic: true,
        previousStatus: draft.status,
        memberId: memberId(),
        memberName: operatorName(),
        reconciledAt: nowIso(),
      };
      draft.result ??= { status: 'COMPLETED', saleId: sale.id ?? null, receiptNumber: sale.receiptNumber ?? null };
      setStatus(draft, 'RESOLVED');
    });
    if (isCartOnScreen(job)) {
      posState.lastResult = { status: 'COMPLETED', saleId: sale.id ?? null, receiptNumber: number, cartId: cartIdOf(job) };
    }
    posState.notice = { key: 'noticeSaleFoundOnServer', params: { number } };
    return true;
  });
}

export async function reconcileJob(id, { outcome, saleNumber, reason } = {}) {
  const inOutbox = jobsIn(posState.outbox).find((job) => job.id === id);
  const job = inOutbox ?? jobsIn(posState.actions).find((entry) => entry.id === id);
  if (!job) throw new LocalizedError('errJobNotFound');
  if (isLocked(job)) throw new LocalizedError('errJobBusy');
  if (!canReconcile(job)) throw new LocalizedError('errNotReconcilable');
  if (!RECONCILE_OUTCOMES.includes(outcome) || (outcome === 'MANUAL_ENTRY' && !isOfflineSale(job))) {
    throw new LocalizedError('errReconcileOutcome');
  }
  const why = String(reason ?? '').trim();
  if (why.length < 3) throw new LocalizedError('errReconcileReason');
  const listKey = inOutbox ? 'outbox' : 'actions';
  return withJobLock(job, async () => {
    const number = String(saleNumber ?? '').trim() || null;
    await persistJob(listKey, job, (draft) => {
      draft.reconciliation = {
        outcome,
        saleNumber: number,
        reason: why,
        automatic: false,
        previousStatus: draft.status,
        memberId: memberId(),
        memberName: operatorName(),
        reconciledAt: nowIso(),
      };
      setStatus(draft, outcome === 'NOT_PROCESSED' ? 'CANCELLED' : 'RESOLVED');
    });
    // The cart takes its new key or its result only once the outcome is on disk.
    if (cartIdOf(job) && isCartOnScreen(job)) {
      if (outcome === 'NOT_PROCESSED') {
        renewCartKey();
      } else {
        posState.lastResult = {
          status: 'COMPLETED',
          receiptNumber: number ?? job.localReceipt ?? null,
          cartId: cartIdOf(job),
          reconciled: true,
          ...(outcome === 'MANUAL_ENTRY' ? { manualEntry: true } : {}),
        };
      }
    }
    posState.notice = 'noticeJobReconciled';
    return job;
  });
}

async function confirmMember(job, status, scope) {
  let principal;
  try {
    principal = await apiRequest('/me');
  } catch (failure) {
    if (classifyFailure(failure) === 'SESSION') posState.signInRequired = true;
    throw failure;
  }
  assertJobUnchanged(job, [status], scope);
  if (!same(principal?.member?.id, memberId()) || !same(principal?.tenant?.id, posState.principal?.tenant?.id ?? tenantId())) {
    throw new LocalizedError('errIdentityChanged');
  }
  posState.principal = principal;
  posState.verifiedAt = Date.now();
}

async function quoteOfflineSale(job, status, scope) {
  try {
    const quote = await apiRequest('/pos/quote', {
      method: 'POST',
      body: { cart: job.draftCart, offline: offlineDetails(job) },
      key: newKey(),
    });
    assertJobUnchanged(job, [status], scope);
    return quote;
  } catch (failure) {
    assertJobUnchanged(job, [status], scope);
    const kind = classifyFailure(failure);
    if (kind === 'SESSION') posState.signInRequired = true;
    await persistJob('outbox', job, (draft) => {
      draft.error = failure?.message ?? String(failure);
      draft.errorCode = failure?.code ?? null;
      if (kind === 'REJECTED' || kind === 'UNCERTAIN') {
        setStatus(draft, 'NEEDS_RECONCILIATION');
        draft.error = refusalText(draft.errorCode, failure?.message, true);
      }
    });
    throw failure;
  }
}

async function reviewPrice(job, quote, approval) {
  const currency = job.offlineTotals.currency;
  const differs = offlineTotalsDiffer(job.offlineTotals, quote);
  if (differs && !approval) {
    await persistJob('outbox', job, (draft) => {
      setStatus(draft, 'PRICE_REVIEW');
      draft.serverQuote = quote;
      draft.error = stateText('errPriceDiffers');
    });
    return null;
  }
  if (!approval) return { adjustment: 0, priceApproval: null };
  const reason = String(approval.reason ?? '').trim();
  if (!reason) throw new LocalizedError('errApprovalReason');
  const expected = toMinorUnits(quote.total, currency) - toMinorUnits(job.offlineTotals.total, currency);
  if (toMinorUnits(approval.cashAdjustment ?? 0, currency) !== expected) {
    await persistJob('outbox', job, (draft) => {
      draft.serverQuote = quote;
      setStatus(draft, 'PRICE_REVIEW');
      draft.error = stateText('errPriceChangedAgain');
    });
    throw new LocalizedError('errCashAdjustmentMismatch');
  }
  const adjustment = fromMinorUnits(expected, currency);
  const priceApproval = {
    reason, cashAdjustment: adjustment, approvedTotal: quote.total, approvedAt: nowIso(), memberId: memberId(),
  };
  return { adjustment, priceApproval };
}

async function priceAndSubmit(job, approval, status, scope) {
  const quote = await quoteOfflineSale(job, status, scope);
  const review = await reviewPrice(job, quote, approval);
  if (review === null) return;
  const tender = rebuildCashTender(job, quote.total, review.adjustment, job.offlineTotals.currency);
  await persistJob('outbox', job, (draft) => {
    if (review.priceApproval) draft.priceApproval = review.priceApproval;
    draft.serverQuote = quote;
    draft.payload = { ...checkoutPayload(draft.draftCart, quote, [tender]), offline: offlineDetails(draft) };
    setStatus(draft, 'SUBMITTING');
    draft.submittedAt = nowIso();
  });
  assertJobUnchanged(job, ['SUBMITTING'], scope);
  await submitCheckout(job);
}

export async function syncOfflineSale(job, approval) {
  if (!posState.online || job.scope !== currentScope()) throw new LocalizedError('errOriginalContext');
  if (job.payload) return retryCheckout(job);
  if (!['QUEUED', 'PRICE_REVIEW'].includes(job.status)) throw new LocalizedError('errOfflineManual');
  return withJobLock(job, async () => {
    const status = job.status;
    const scope = currentScope();
    await confirmMember(job, status, scope);
    for (;;) {
      try {
        await priceAndSubmit(job, approval, status, scope);
        return;
      } catch (failure) {
        const retry = failure?.code === 'POS_QUOTE_EXPIRED' && job.status === 'NEEDS_RECONCILIATION'
          && !job.quoteRetried && scope === currentScope();
        if (!retry) throw failure;
        await persistJob('outbox', job, (draft) => {
          draft.quoteRetried = true;
          draft.transportKey = `${draft.id}:rq1`;
          delete draft.payload;
          setStatus(draft, status);
          draft.error = '';
        });
      }
    }
  });
}

export async function cancelOfflineSale(job, reason) {
  if (isLocked(job)) throw new LocalizedError('errJobBusy');
  const why = String(reason ?? '').trim();
  if (job.payload || !['QUEUED', 'PRICE_REVIEW'].includes(job.status) || !why) {
    throw new LocalizedError('errCancelOffline');
  }
  await withJobLock(job, () => persistJob('outbox', job, (draft) => {
    setStatus(draft, 'CANCELLED');
    draft.cancelReason = why;
    draft.cancelledAt = nowIso();
    draft.cancelledByMemberId = memberId();
  }));
}

const STOPPING_KEYS = ['errIdentityChanged', 'errOriginalContext'];

function stopsTheLoop(failure) {
  if (failure?.key) return STOPPING_KEYS.includes(failure.key);
  return ['SESSION', 'TRANSIENT'].includes(classifyFailure(failure));
}

const mayGoOn = () => posState.online && !posState.signingOut;

let runningSync = null;
let runningAutoSync = null;

/** Everything the background is running (a sync, a reconnect), for sign-out to wait on. */
export function currentSync() {
  const running = [runningSync, runningAutoSync].filter(Boolean);
  return running.length > 0 ? Promise.allSettled(running) : null;
}

async function runSync() {
  const failures = [];
  // Oldest first; each time read once, not in every comparison.
  const jobs = jobsIn(posState.outbox).filter(isSyncable).map((job) => [jobTime(job), job])
    .sort((a, b) => a[0] - b[0]).map(([, job]) => job);
  for (const job of jobs) {
    if (!mayGoOn()) break;
    if (!isSyncable(job)) continue;
    try {
      if (isOfflineSale(job) && !job.payload) await syncOfflineSale(job);
      else await retryCheckout(job);
    } catch (failure) {
      failures.push({ jobId: job.id, message: shownText(failure) });
      if (stopsTheLoop(failure)) break;
    }
  }
  for (const job of [...jobsIn(posState.outbox)]) {
    if (!mayGoOn()) break;
    if (needsAutoResolve(job)) await resolveByIdempotencyKey(job);
  }
  if (failures.length > 0) throw new LocalizedError('errSyncFailures', { count: failures.length });
  return { failures };
}

export async function syncOutbox() {
  if (posState.syncing || !posState.online || !posState.principal || posState.signingOut || !posState.scopeLoaded) {
    return { failures: [] };
  }
  posState.syncing = true;
  runningSync = runSync();
  try {
    return await runningSync;
  } finally {
    posState.syncing = false;
    runningSync = null;
    refreshAfterSync();
  }
}

export async function reconnectSession() {
  const mark = offlineMark();
  let principal;
  try {
    principal = await apiRequest('/me');
  } catch (failure) {
    const session = classifyFailure(failure) === 'SESSION';
    if (session && (typeof failure?.status === 'number' || failure?.code === 'SESSION_EXPIRED')) {
      posState.signInRequired = true;
    } else {
      posState.online = false;
    }
    throw failure;
  }
  if (!same(principal?.member?.id, memberId()) || !same(principal?.tenant?.id, posState.principal?.tenant?.id ?? tenantId())) {
    throw new LocalizedError('errReconnectOriginal');
  }
  if (posState.tenant && !posState.tenant.timezone && principal.tenant?.timezone) {
    posState.tenant.timezone = principal.tenant.timezone;
  }
  posState.principal = principal;
  // An offline report that came while `/me` was on its way is the newer news.
  if (offlineMark() === mark) posState.online = true;
  posState.signInRequired = false;
  posState.verifiedAt = Date.now();
  await stampClock();
  return posState.online;
}

const autoSyncIdle = () => !posState.busy && !posState.syncing && Boolean(posState.principal)
  && !posState.signInRequired && !posState.signingOut;

async function autoSyncRun() {
  try {
    if (!posState.online) await reconnectSession();
    if (!autoSyncIdle() || !posState.online) return false;
    await syncOutbox();
    await refreshPendingIndex(currentScope());
    return true;
  } catch {
    return false;
  }
}

export async function autoSync() {
  if (!autoSyncIdle() || runningAutoSync) return false;
  runningAutoSync = autoSyncRun();
  try {
    return await runningAutoSync;
  } finally {
    runningAutoSync = null;
  }
}
