// The register screen's rules: the closing difference in minor units, when a
// closing may be confirmed, and the lines of the session report.
import { fromMinorUnits, toMinorUnits, formatMoney } from '../core/money.js';
import { posState, currentScope } from '../state/pos-state.js';
import { isPendingJob } from '../state/jobs.js';
import { interfaceTexts, translate, statusLabel } from '../texts/index.js';

export const REVIEW_ARM_MS = 600;
export const MIN_NOTE = 3;

const filled = (value) => value !== '' && value !== null && value !== undefined;
const amountOf = (value) => (filled(value) ? Number(value) : NaN);

export const expectedCash = (session) => Number(session?.totals?.expected) || 0;

/** Counted minus expected, compared in minor units; never −0. */
export function closingDifference(counted, expected, currency) {
  if (!filled(counted)) return 0;
  const minor = toMinorUnits(counted, currency) - toMinorUnits(expected ?? 0, currency);
  if (!Number.isFinite(minor)) return 0;
  return minor === 0 ? 0 : fromMinorUnits(minor, currency);
}

/** Whether the closing form may be reviewed and confirmed. */
export function closingValid({ counted, expected, pending, cartUnfinished, recipientId, notes, currency }) {
  const amount = amountOf(counted);
  if (!Number.isFinite(amount) || amount < 0) return false;
  if (pending > 0 || cartUnfinished) return false;
  if (amount > 0 && !recipientId) return false;
  const difference = closingDifference(counted, expected, currency);
  return difference === 0 || String(notes ?? '').trim().length >= MIN_NOTE;
}

/** The cart holds a sale that is neither completed nor queued offline. */
export function cartUnfinished(state = posState) {
  const status = state.lastResult?.status;
  return (state.cart?.lines?.length ?? 0) > 0 && status !== 'COMPLETED' && status !== 'OFFLINE_QUEUED';
}

/** Pending operations that may have taken money, here and of the other cashiers. */
export function reconciliationCount(state = posState) {
  const mayHaveMoney = (job) => job.status === 'NEEDS_RECONCILIATION' || job.moneyMayBeCollected;
  const scope = currentScope(state);
  const own = [...state.outbox, ...state.actions].filter((job) => isPendingJob(job) && mayHaveMoney(job)).length;
  const others = state.devicePending.filter((entry) => entry.scope !== scope && isPendingJob(entry) && mayHaveMoney(entry)).length;
  return own + others;
}

export function otherCashierSummaries(state = posState) {
  const scope = currentScope(state);
  return state.devicePending.filter((entry) => entry.scope !== scope && isPendingJob(entry));
}

// An address reads left to right inside an Arabic sentence too.
const isolated = (text) => `\u2066${text}\u2069`;

/** What waits on this computer for other businesses, one sentence each (count and address). */
export function elsewhereLines(state = posState) {
  return state.elsewhere.map((entry) => {
    const key = entry.origin ? 'waitingForBusiness' : 'waitingForEarlierBusiness';
    return translate(key).replace('{count}', countFormat.format(entry.count)).replace('{address}', isolated(entry.origin ?? ''));
  });
}

/** The pending summaries of the earlier version's records, waiting for their business. */
export const earlierSummaries = (state = posState) => state.elsewhere.flatMap((entry) => entry.jobs ?? []);

const countFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** The report's lines, in the answer's member order. */
export function reportLines(answer, { money = (value) => formatMoney(value) } = {}) {
  const totals = answer?.totals ?? answer?.summary;
  if (!totals || typeof totals !== 'object') return [];
  const lines = [];
  for (const [name, value] of Object.entries(totals)) {
    if (value && typeof value === 'object') {
      for (const [inner, amount] of Object.entries(value)) {
        if (typeof amount === 'number') lines.push({ key: `${name}.${inner}`, label: statusLabel('method', inner), value: money(amount) });
      }
      continue;
    }
    const labelKey = `report_${name}`;
    const label = Object.hasOwn(interfaceTexts, labelKey) ? translate(labelKey) : name;
    let shown = value;
    if (typeof value === 'number') shown = name === 'salesCount' ? countFormat.format(value) : money(value);
    lines.push({ key: name, label, value: shown === null || shown === undefined ? '' : String(shown) });
  }
  return lines;
}

/** Whether the business-day section may close: readiness loaded, no blocker, a reason. */
export function businessDayClosable({ busy, readiness, reason }) {
  if (busy || !readiness) return false;
  const blockers = Array.isArray(readiness.hardBlockers) ? readiness.hardBlockers : [];
  return blockers.every((entry) => !(Number(entry?.count) > 0)) && String(reason ?? '').trim().length >= MIN_NOTE;
}

export const businessDayReady = (readiness) => Boolean(readiness)
  && (Array.isArray(readiness.hardBlockers) ? readiness.hardBlockers : []).every((entry) => !(Number(entry?.count) > 0));

/** Keeps only the answer of the newest request of one kind. */
export function latestOnly() {
  let counter = 0;
  return async (load) => {
    counter += 1;
    const mine = counter;
    const answer = await load();
    return { answer, current: mine === counter };
  };
}
