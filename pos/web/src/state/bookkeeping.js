// Job bookkeeping: the scope's saved lists, the register's pending index, the
// native pending count, job locks and the device clock records.
import { reactive, toRaw } from 'vue';
import { invoke } from '../bridge.js';
import { LocalizedError } from '../core/errors.js';
import {
  posState, currentScope, deviceScope, pendingCount, computerPendingCount, hasDesktopConfig, archiveOf, deepCopy,
} from './pos-state.js';
import { isPendingJob, pendingSummary } from './jobs.js';
import { loadRecord, saveRecord, noteWaiting } from './records.js';
import {
  saveJobList, loadOpenJobs, forgetJobArchives, standsFor,
} from './job-store.js';
import { stateError } from './messages.js';
import { jobMoved } from './banners.js';

// Lists of the register that a failed scope load must never overwrite.
export const SCOPE_LISTS = ['held', 'outbox', 'actions'];
export const JOB_LISTS = ['outbox', 'actions'];

const DEVICE_RECORDS = ['printers', 'printer-routing', 'print-jobs'];

function checkScopeLoaded(scope, key) {
  const guarded = SCOPE_LISTS.includes(key) || DEVICE_RECORDS.includes(key);
  const current = scope === currentScope() || scope === deviceScope(currentScope());
  if (guarded && current && !posState.scopeLoaded) throw stateError('errScopeNotLoaded');
}

/**
 * Saves one list of a scope and answers the list as it now stands (job lists
 * may have moved old final jobs to their archive and pruned). The caller
 * assigns it to the state only after this succeeded.
 */
export async function saveScopeList(scope, key, list, changed = null, from = null) {
  checkScopeLoaded(scope, key);
  if (!JOB_LISTS.includes(key)) {
    await saveRecord(scope, key, list);
    return list;
  }
  const onScreen = () => scope === currentScope() && posState.scopeLoaded;
  const archived = onScreen() ? posState.jobArchive[key] : null;
  const saved = await saveJobList(scope, key, list, {
    changed, archived, from, sessionId: posState.session?.id ?? null,
  });
  if (archived && saved.archived !== archived && onScreen()) {
    const { outbox, actions } = { ...posState.jobArchive, [key]: saved.archived };
    posState.jobArchive = archiveOf(outbox, actions);
  }
  return saved.open;
}

const loadList = (scope, key) => (JOB_LISTS.includes(key) ? loadOpenJobs(scope, key) : loadRecord(scope, key, []));

// Writes of one list run one after another, each from the latest list, so two
// flows that add a job at once cannot save over each other's addition. With
// no write of the list under way, one starts at once: a sale's job is on its
// way to the store before the screen renders the step as busy.
const listChains = new Map();

function inTurn(id, work) {
  const earlier = listChains.get(id);
  const run = earlier ? earlier.catch(() => {}).then(work) : work();
  listChains.set(id, run);
  const settled = () => {
    if (listChains.get(id) === run) listChains.delete(id);
  };
  run.then(settled, settled);
  return run;
}

/**
 * Changes a list of a scope (the current one by default) through `change`
 * (old list => new list) and saves it. For the current scope the state's list
 * becomes the saved one only after the save succeeded, and its pending count
 * is reported then unless `report` is false (the caller reports it later).
 */
export function updateList(key, change, scope = currentScope(), {
  shown = (stored) => stored, changed = null, report = true,
} = {}) {
  return inTurn(`${scope}\u0000${key}`, async () => {
    if (scope === currentScope()) {
      const base = toRaw(posState[key]);
      const next = change(base);
      const stored = await saveScopeList(scope, key, next.list ?? next, changed, next.list ? { base, previous: next.previous } : null);
      const kept = shown(stored);
      if (scope === currentScope()) {
        posState[key] = kept;
        if (report) reportPendingCount();
      }
      return stored;
    }
    const loaded = await loadList(scope, key);
    const next = change(Array.isArray(loaded) ? loaded : []);
    const stored = await saveScopeList(scope, key, next.list ?? next, changed);
    shown(stored);
    return stored;
  });
}

/** Replaces a list of the current scope with `list`, saved first. */
export function commitList(key, list) {
  return updateList(key, () => list);
}

/** Saves a device-scope record of the current register; without one, errChooseRegister. */
export async function saveDeviceRecord(key, value) {
  const device = deviceScope(currentScope());
  if (!device) throw new LocalizedError('errChooseRegister');
  checkScopeLoaded(device, key);
  await saveRecord(device, key, value);
}

// Scopes known to be in their register's saved "scopes" list. That list only
// grows, so once a scope is seen there, saving a job need not read it again.
const registeredScopes = new Set();
const registration = (device, scope) => `${device}\u0000${scope}`;

// The register's "pending-index" and "scopes" records as last read or saved:
// only this page writes them, so a rebuild need not read them again.
const deviceLists = new Map();

async function deviceRecordsOf(device) {
  if (!deviceLists.has(device)) {
    const [index, scopes] = await Promise.all([loadRecord(device, 'pending-index', []), loadRecord(device, 'scopes', [])]);
    deviceLists.set(device, { index, scopes: Array.isArray(scopes) ? scopes : [] });
  }
  return deviceLists.get(device);
}

async function saveScopes(device, scopes) {
  await saveRecord(device, 'scopes', scopes);
  (await deviceRecordsOf(device)).scopes = scopes;
}

export async function registerScope(scope) {
  const device = deviceScope(scope);
  if (!device || registeredScopes.has(registration(device, scope))) return;
  const list = (await deviceRecordsOf(device)).scopes;
  if (!list.includes(scope)) await saveScopes(device, [...list, scope]);
  registeredScopes.add(registration(device, scope));
}

/** Forgets which scopes were seen registered, the register records and archives read (sign-out, a fresh store). */
export function forgetRegisteredScopes() {
  cancelSettlingIndexes();
  registeredScopes.clear();
  deviceLists.clear();
  forgetJobArchives();
}

async function jobsOfScope(scope) {
  const useMemory = scope === currentScope() && posState.scopeLoaded;
  if (useMemory) return [...toRaw(posState.outbox), ...toRaw(posState.actions)];
  const [outbox, actions] = await Promise.all([loadOpenJobs(scope, 'outbox'), loadOpenJobs(scope, 'actions')]);
  return [...(Array.isArray(outbox) ? outbox : []), ...(Array.isArray(actions) ? actions : [])];
}

export async function rebuildPendingIndex(device) {
  const records = await deviceRecordsOf(device);
  const { index } = records;
  const listed = [...records.scopes];
  const known = listed.length;
  for (const entry of Array.isArray(index) ? index : []) {
    if (entry && typeof entry.scope === 'string' && !listed.includes(entry.scope)) listed.push(entry.scope);
  }
  if (listed.length > known) await saveScopes(device, listed);
  const summaries = [];
  for (const scope of listed) {
    for (const job of await jobsOfScope(scope)) {
      if (job && isPendingJob(job)) summaries.push(pendingSummary(job, scope));
    }
  }
  for (const scope of listed) registeredScopes.add(registration(device, scope));
  // Most saves of a job leave the register's pending list as it was.
  if (JSON.stringify(index) !== JSON.stringify(summaries)) {
    try {
      await saveRecord(device, 'pending-index', summaries);
      records.index = summaries;
    } catch {
      // the index is rebuilt from the lists next time
    }
  }
  await noteWaiting(device, summaries.length).catch(() => {});
  if (deviceScope(currentScope()) === device) {
    posState.devicePending = summaries;
    reportPendingCount();
  }
  return summaries;
}

let pendingChain = Promise.resolve();

function chainRebuild(scope) {
  const device = deviceScope(scope);
  const run = pendingChain.then(() => (device ? rebuildPendingIndex(device) : []));
  pendingChain = run.catch(() => {});
  return run;
}

// While a sync runs, its own jobs change one after another: the register's
// list is rebuilt once when it ends (counts come from memory meanwhile).
let rebuildAfterSync = false;

export function refreshPendingIndex(scope = currentScope()) {
  if (posState.syncing && scope === currentScope()) {
    rebuildAfterSync = true;
    return Promise.resolve();
  }
  return chainRebuild(scope).catch((error) => {
    console.warn('Could not refresh the register pending list', error?.message ?? error);
  });
}

/** The rebuild a sync held back, once it ended. */
export function refreshAfterSync() {
  if (!rebuildAfterSync) return Promise.resolve();
  rebuildAfterSync = false;
  return refreshPendingIndex();
}

export async function pendingCountNow(scope = currentScope()) {
  await chainRebuild(scope);
  return pendingCount();
}

let lastSentCount = null;

/**
 * Notes the register's waiting jobs for the other businesses of the computer,
 * and passes a changed count of all its waiting jobs to the native side
 * (never while signed out or unloaded).
 */
export function reportPendingCount() {
  if (!posState.principal || !posState.scopeLoaded) return;
  // What the other businesses of this computer show while this one waits.
  const scope = currentScope();
  noteWaiting(deviceScope(scope) ?? scope, pendingCount()).catch(() => {});
  if (!hasDesktopConfig()) return;
  const count = computerPendingCount();
  if (!Number.isInteger(count) || count < 0 || count === lastSentCount) return;
  lastSentCount = count;
  Promise.resolve()
    .then(() => invoke('pos_pending', { count }))
    .catch(() => { lastSentCount = null; });
}

export function forgetReportedCount() {
  lastSentCount = null;
}

// Where each job of a list stands, by id: carried from a list to the one a
// save of one job made of it, so placing a job does not search the list.
const positions = new WeakMap();

function positionsOf(list) {
  const known = positions.get(list);
  // A list changed in place since (a test's push) is looked through again.
  if (known && known.size === list.length) return known;
  const found = new Map();
  list.forEach((entry, at) => { if (entry && !found.has(entry.id)) found.set(entry.id, at); });
  return found;
}

/** The list with the job in place of the entry of its id, or appended; and the entry it replaced. */
function placeJob(list, job) {
  const where = positionsOf(list);
  const at = where.get(job.id) ?? -1;
  const copy = [...list];
  if (at < 0) {
    copy.push(job);
    where.set(job.id, copy.length - 1);
  } else {
    copy[at] = job;
  }
  positions.delete(list);
  positions.set(copy, where);
  return { list: copy, previous: at < 0 ? null : list[at] };
}

/** The job as it is to be stored: a copy with `change` applied, the job itself untouched. */
function draftOf(job, change) {
  const draft = deepCopy(toRaw(job));
  if (change) change(draft);
  return draft;
}

/** Gives the job the flows hold exactly the fields that were saved. */
function adoptSaved(job, saved) {
  const target = reactive(job);
  for (const name of Object.keys(toRaw(job))) if (!(name in saved)) delete target[name];
  Object.assign(target, saved);
}

/**
 * Saves a job in its scope's list (appending a job not yet listed), with
 * `change` applied to a copy first. Only once the save succeeded does the job
 * take the change and the state's list show it; a failed save leaves both as
 * last saved and fails with the store's error. `whenShown` runs as the job
 * takes the change, in the same turn, so what the screens show of the saved
 * outcome changes in one render.
 */
export async function persistJob(key, job, change = null, { whenShown = null } = {}) {
  const scope = job.scope || currentScope();
  const saved = draftOf(job, change);
  const shown = (stored) => {
    adoptSaved(job, saved);
    standsFor(job, saved);
    // The saved list is a fresh array of this save's own: the job takes its copy's place.
    const at = stored.indexOf(saved);
    if (at >= 0) stored[at] = job;
    whenShown?.();
    return stored;
  };
  await updateList(key, (list) => placeJob(list, saved), scope, { shown, changed: saved });
  jobMoved(job);
  try {
    await registerScope(scope);
  } catch {
    // the pending index still finds the scope through its own entries
  }
  refreshPendingIndexSettled(scope);
  return job;
}

// A sale changes its job two or three times within a few milliseconds. The
// register's pending index (what the next sign-in and other cashiers' screens
// read; this screen counts its own jobs from memory, and the index is rebuilt
// from the lists whenever a scope loads) is rebuilt once the changes settle,
// not after each, so that its saves stay off the sale's road.
export const PENDING_INDEX_SETTLE_MS = 250;
const settlingIndexes = new Map();

function refreshPendingIndexSettled(scope) {
  const device = deviceScope(scope);
  if (!device) return;
  clearTimeout(settlingIndexes.get(device));
  settlingIndexes.set(device, setTimeout(() => {
    settlingIndexes.delete(device);
    // Another scope on screen has rebuilt the index from the saved lists as it
    // loaded. The rebuild reports the count of the register on screen itself.
    if (scope === currentScope()) refreshPendingIndex(scope);
  }, PENDING_INDEX_SETTLE_MS));
}

function cancelSettlingIndexes() {
  for (const timer of settlingIndexes.values()) clearTimeout(timer);
  settlingIndexes.clear();
}

export async function withJobLock(job, work) {
  if (posState.jobLocks[job.id]) throw new LocalizedError('errJobBusy');
  posState.jobLocks[job.id] = true;
  try {
    return await work();
  } finally {
    delete posState.jobLocks[job.id];
  }
}

export const isLocked = (job) => Boolean(posState.jobLocks[job.id]);

export function assertJobUnchanged(job, statuses, scope) {
  const allowed = Array.isArray(statuses) ? statuses : [statuses];
  if (!allowed.includes(job.status)) throw new LocalizedError('errJobChanged');
  if (scope !== undefined && scope !== currentScope()) throw new LocalizedError('errJobChanged');
}

async function saveClock(now) {
  posState.lastSeenAt = now;
  try {
    await saveRecord(currentScope(), 'clock', now);
  } catch (error) {
    console.warn('Could not record the device clock', error?.message ?? error);
  }
}

export async function advanceClock(now = Date.now()) {
  if (now > posState.lastSeenAt) await saveClock(now);
}

export async function stampClock(now = Date.now()) {
  await saveClock(now);
}
