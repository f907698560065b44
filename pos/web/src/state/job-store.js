// How a scope's job lists are kept in the store, so that saving a job costs
// the same however long the register's history is:
// - each job lives in a record of its own, "outbox:" + its id (or
//   "actions:" + id), and a change of the job writes that record only;
// - the list record ("outbox", "actions") lists the ids of the unfinished
//   jobs and of the newest final ones, in order; it is written when a job
//   joins or leaves it;
// - older final jobs move, fifty at a time, into numbered archive records
//   ("outbox-archive:0", ...) named by a small index record
//   ("outbox-archive"). A final job never changes again, so an archive
//   record is written once, or rewritten smaller when pruning drops some of
//   its jobs.
// In memory the archive's jobs are kept apart from the list's (posState's
// `jobArchive`), so the work of a sale never walks the history.
// Records are written before the record that names them, so an interrupted
// save leaves every job findable. The one exception is a new job's record and
// the list naming it: they are written side by side, since the job is sent
// only once both are saved. A list record of an older build holds the jobs
// themselves; such entries are read as they are and given records of their
// own on the next save. A job record that cannot be read is skipped, never
// sent, and its id stays in the list record, so that it is found again; of a
// list record that cannot be read, the entries before the damage are read.
import { toRaw } from 'vue';
import { loadRecord, saveRecord, storedScope } from './records.js';
import { damagedText } from './store-health.js';
import {
  isFinal, isOfflineSale, finishedTime, pruneJobs, OPEN_FINAL_LIMIT, ARCHIVE_RECORD_JOBS, KEEP_FINAL_MS,
} from './jobs.js';

const recordedJobs = new WeakSet();   // raw jobs whose own record holds them as they are
// Lists (arrays) whose every job its own record holds, in the order the list
// record names them: a save of one job of such a list need look at no other.
const cleanLists = new WeakSet();
const layouts = new Map();            // scope\0key -> { first, next, chunks, listed }
const unreadable = new Map();         // scope\0key -> ids of the list whose records could not be read
const DAMAGED = Symbol('damaged job record');

const indexKey = (key) => `${key}-archive`;
const chunkKey = (key, number) => `${key}-archive:${number}`;
const jobKey = (key, id) => `${key}:${id}`;
const layoutId = (scope, key) => `${scope}\u0000${key}`;
const asList = (value) => (Array.isArray(value) ? value : []);
const wholeNumber = (value) => (Number.isInteger(value) && value >= 0 ? value : 0);
const isJob = (value) => Boolean(value) && typeof value === 'object';
const raw = (job) => (isJob(job) ? toRaw(job) : job);

/** `to` holds the jobs of `from` in the same order (one may be swapped for the job it stands for). */
export function carryClean(from, to) {
  if (cleanLists.has(toRaw(from))) cleanLists.add(toRaw(to));
  return to;
}

/** The job the flows hold took the saved copy's fields: its own record holds it too. */
export function standsFor(job, saved) {
  if (recordedJobs.has(raw(saved))) recordedJobs.add(toRaw(job));
}

// A job with an id of text or number has a record of its own; any other stays inline.
const ownId = (job) => ((typeof job?.id === 'string' && job.id !== '') || Number.isFinite(job?.id) ? String(job.id) : null);

// A stored REJECTED offline sale is repaired at load into a job that waits again.
const mayArchive = (job) => isFinal(job) && !(isOfflineSale(job) && job.status === 'REJECTED');

/** Whether a list holds more final jobs than its list record keeps. */
export const isOverfull = (open) => asList(open).filter(mayArchive).length > OPEN_FINAL_LIMIT;

/** Forgets the layouts read so far (sign-out, another business, a fresh store). */
export function forgetJobArchives() {
  layouts.clear();
  unreadable.clear();
}

async function layoutOf(scope, key) {
  const id = layoutId(scope, key);
  if (!layouts.has(id)) {
    const stored = await loadRecord(scope, indexKey(key), null);
    const first = wholeNumber(stored?.first);
    layouts.set(id, {
      first, next: Math.max(first, wholeNumber(stored?.next)), chunks: new Map(), listed: null,
    });
  }
  return layouts.get(id);
}

/**
 * The list record's entries resolved to jobs: ids through their own records,
 * inline jobs as stored. The ids whose records could not be read are noted
 * for the list's next save.
 */
async function resolveEntries(scope, key, entries, skip) {
  const jobs = await Promise.all(entries.map((entry) => {
    if (typeof entry === 'string') return loadRecord(scope, jobKey(key, entry), null, DAMAGED);
    return entry;
  }));
  const open = [];
  const damaged = [];
  jobs.forEach((job, at) => {
    if (job === DAMAGED) damaged.push(entries[at]);
    if (!isJob(job) || skip.has(job.id)) return;
    if (typeof entries[at] === 'string') recordedJobs.add(job);
    open.push(job);
  });
  unreadable.set(layoutId(scope, key), damaged);
  return open;
}

/** The ids of a list's jobs whose records could not be read when it was last loaded. */
export const unreadableJobs = (scope, key) => unreadable.get(layoutId(scope, key)) ?? [];

/** A list's entries with the ids of its unreadable jobs after them, as the list record keeps them. */
function keepingUnreadable(scope, key, entries) {
  const ids = unreadableJobs(scope, key);
  if (ids.length === 0) return entries;
  const named = new Set(entries.filter((entry) => typeof entry === 'string'));
  return [...entries, ...ids.filter((id) => !named.has(id))];
}

// Where the list element that begins at `start` ends (a string or an
// object), or -1 when the text ends first.
function elementEnd(text, start) {
  let depth = 0;
  let inString = false;
  for (let at = start; at < text.length; at += 1) {
    const char = text[at];
    if (inString) {
      if (char === '\\') at += 1;
      else if (char === '"') inString = false;
      if (!inString && depth === 0) return at + 1;
    } else if (char === '"') {
      inString = true;
    } else if (char === '{') {
      depth += 1;
    } else if (char === '}') {
      depth -= 1;
      if (depth <= 0) return depth === 0 ? at + 1 : -1;
    } else if (depth === 0) {
      return -1;
    }
  }
  return -1;
}

/** The ids and inline jobs a damaged list record holds whole, up to the first it does not. */
export function intactEntries(text) {
  const entries = [];
  const begin = typeof text === 'string' ? text.search(/\S/) : -1;
  if (begin < 0 || text[begin] !== '[') return entries;
  let at = begin + 1;
  for (;;) {
    while (at < text.length && /[\s,]/.test(text[at])) at += 1;
    const end = elementEnd(text, at);
    if (end < 0) return entries;
    try {
      entries.push(JSON.parse(text.slice(at, end)));
    } catch {
      return entries;
    }
    at = end;
  }
}

/** A list record as stored; for one that cannot be read, what of it can. */
async function listEntries(scope, key) {
  const stored = await loadRecord(scope, key, [], DAMAGED);
  if (stored !== DAMAGED) return { stored, intact: true };
  const entries = intactEntries(damagedText(storedScope(scope), key));
  return { stored: entries.filter((entry) => typeof entry === 'string' || isJob(entry)), intact: false };
}

/**
 * Reads a job list with its archive: `archived` (final jobs, oldest records
 * first) and `stored` (the list's other jobs as stored, not yet migrated;
 * whatever the list record holds when it is not a list).
 */
export async function loadJobList(scope, key) {
  layouts.delete(layoutId(scope, key));
  const [{ stored, intact }, layout] = await Promise.all([listEntries(scope, key), layoutOf(scope, key)]);
  const numbers = Array.from({ length: layout.next - layout.first }, (_, n) => layout.first + n);
  const records = await Promise.all(numbers.map((number) => loadRecord(scope, chunkKey(key, number), [])));
  const archived = [];
  const seen = new Set();
  numbers.forEach((number, at) => {
    const jobs = asList(records[at]).filter((job) => isJob(job) && !seen.has(job.id));
    for (const job of jobs) seen.add(job.id);
    layout.chunks.set(number, jobs.map((job) => job.id));
    archived.push(...jobs);
  });
  if (!Array.isArray(stored)) return { archived, stored };
  const open = await resolveEntries(scope, key, stored, seen);
  const whole = intact && stored.length === open.length + unreadableJobs(scope, key).length;
  layout.listed = whole && open.every((job) => recordedJobs.has(job)) ? stored.map(String) : null;
  if (layout.listed) {
    cleanLists.add(open);
    layout.finals = open.filter(mayArchive).length;
  }
  return { archived, stored: open };
}

/** The unfinished and recent jobs of a list, as the list record names them (another scope's list). */
export async function loadOpenJobs(scope, key) {
  const { stored } = await listEntries(scope, key);
  if (!Array.isArray(stored)) return [];
  return resolveEntries(scope, key, stored, new Set());
}

// Pruning keeps every job of the last week: while the archive's oldest job is
// younger than that, there is nothing to prune and its history is not walked.
const mayPrune = (archived, now) => archived.length === 0 || now - finishedTime(archived[0]) > KEEP_FINAL_MS;

/** The oldest final jobs of the list record, in whole archive records, once it holds too many. */
function dueForArchive(open) {
  const finals = open.filter(mayArchive);
  if (finals.length <= OPEN_FINAL_LIMIT) return [];
  const keep = OPEN_FINAL_LIMIT - ARCHIVE_RECORD_JOBS;
  const count = Math.floor((finals.length - keep) / ARCHIVE_RECORD_JOBS) * ARCHIVE_RECORD_JOBS;
  return finals.map((job, at) => ({ job, at, time: finishedTime(job) }))
    .sort((a, b) => a.time - b.time || a.at - b.at)
    .slice(0, count)
    .map((entry) => entry.job);
}

async function writeArchive(scope, key, layout, moving) {
  let next = layout.next;
  const written = [];
  for (let start = 0; start < moving.length; start += ARCHIVE_RECORD_JOBS) {
    const jobs = moving.slice(start, start + ARCHIVE_RECORD_JOBS);
    await saveRecord(scope, chunkKey(key, next), jobs);
    written.push([next, jobs.map((job) => job.id)]);
    next += 1;
  }
  await saveRecord(scope, indexKey(key), { first: layout.first, next });
  layout.next = next;
  for (const [number, ids] of written) layout.chunks.set(number, ids);
}

/** Rewrites the archive records that hold pruned jobs; the oldest left empty drop out of the index. */
async function pruneArchive(scope, key, layout, keptById) {
  for (const [number, ids] of [...layout.chunks].sort((a, b) => a[0] - b[0])) {
    const left = ids.filter((id) => keptById.has(id));
    const emptyFirst = left.length === 0 && number === layout.first;
    if (left.length === ids.length && !emptyFirst) continue;
    if (emptyFirst) {
      await saveRecord(scope, indexKey(key), { first: number + 1, next: layout.next });
      layout.first = number + 1;
      layout.chunks.delete(number);
      await saveRecord(scope, chunkKey(key, number), []);
    } else {
      await saveRecord(scope, chunkKey(key, number), left.map((id) => keptById.get(id)));
      layout.chunks.set(number, left);
    }
  }
}

const sameEntries = (listed, entries) => Array.isArray(listed) && listed.length === entries.length
  && entries.every((entry, at) => typeof entry === 'string' && entry === listed[at]);

/** Empties the own records of jobs that left the list record; a failure only leaves a stale record. */
async function freeRecords(scope, key, jobs) {
  for (const job of jobs) {
    if (!recordedJobs.has(job)) continue;
    recordedJobs.delete(job);
    try {
      await saveRecord(scope, jobKey(key, ownId(job)), '');
    } catch {
      // nothing names the record any more
    }
  }
}

/**
 * The save of one job of a clean list (`base`, where it replaced `previous`
 * or was appended): its record, and the list record when it joined. Answers
 * null when the list needs the whole save.
 */
async function saveOneJob(scope, key, layout, all, job, { base, previous }) {
  const id = ownId(job);
  if (!cleanLists.has(toRaw(base)) || !layout.listed || layout.finals === undefined || id === null) return null;
  const finals = layout.finals + (mayArchive(job) ? 1 : 0) - (previous && mayArchive(previous) ? 1 : 0);
  if (finals > OPEN_FINAL_LIMIT) return null;
  if (previous) {
    await saveRecord(scope, jobKey(key, id), job);
  } else {
    await saveJoiningJob(scope, key, layout, job, id);
  }
  recordedJobs.add(job);
  layout.finals = finals;
  cleanLists.add(all);
  return all;
}

/**
 * A new job's record and the list record naming it, written side by side: a
 * job is sent only once both are on disk, so an interrupted pair leaves either
 * a record no list names or an id whose record is missing, which a load skips.
 * After a failure the list record is not known any more, and the next save of
 * the list writes it whole.
 */
async function saveJoiningJob(scope, key, layout, job, id) {
  const entries = [...layout.listed, id];
  const [ownRecord, listRecord] = await Promise.allSettled([
    saveRecord(scope, jobKey(key, id), job), saveRecord(scope, key, entries),
  ]);
  if (ownRecord.status === 'rejected' || listRecord.status === 'rejected') {
    layout.listed = null;
    throw ownRecord.status === 'rejected' ? ownRecord.reason : listRecord.reason;
  }
  layout.listed = entries;
}

/**
 * Saves a job list after `changed` (one of its jobs, or null) changed or
 * joined it. `list` holds the jobs of the list record; `archived` the jobs of
 * the archive when they were read (the scope on screen), else null. A save
 * writes the changed job's record, and the list record when its ids changed.
 * Only when the list record would hold too many final jobs are the oldest
 * moved to the archive and, with the archive read, old history pruned.
 * Answers the jobs of both as they now stand.
 */
export async function saveJobList(scope, key, list, {
  changed = null, archived = null, sessionId = null, now = Date.now(), from = null,
} = {}) {
  const all = toRaw(list);
  // A layout already read is taken as it is, so a job's save reaches the store without a wait.
  const layout = layouts.get(layoutId(scope, key)) ?? await layoutOf(scope, key);
  if (from && changed && await saveOneJob(scope, key, layout, all, raw(changed), from)) return { open: all, archived };
  let open = all;
  let moving = [];
  let kept = null;
  if (isOverfull(all)) {
    if (archived && mayPrune(archived, now)) kept = new Set(pruneJobs([...archived, ...all], now, sessionId));
    const stays = (job) => !kept || kept.has(job);
    moving = dueForArchive(all).filter(stays);
    const leaving = new Set(moving);
    open = all.filter((job) => stays(job) && !leaving.has(job));
  }
  const target = raw(changed);
  // A clean list's other jobs are in their records already.
  const clean = Boolean(from) && cleanLists.has(toRaw(from.base));
  for (const job of open) {
    if (ownId(job) === null || (job !== target && (clean || recordedJobs.has(job)))) continue;
    await saveRecord(scope, jobKey(key, ownId(job)), job);
    recordedJobs.add(job);
  }
  if (moving.length > 0) {
    await writeArchive(scope, key, layout, moving);
    if (kept) await pruneArchive(scope, key, layout, new Map([...kept].map((job) => [job.id, job])));
  }
  const entries = keepingUnreadable(scope, key, open.map((job) => ownId(job) ?? job));
  if (!sameEntries(layout.listed, entries)) {
    await saveRecord(scope, key, entries);
    layout.listed = entries.every((entry) => typeof entry === 'string') ? entries : null;
  }
  layout.finals = open.filter(mayArchive).length;
  if (layout.listed) cleanLists.add(open);
  if (moving.length === 0) return { open, archived };
  const staying = new Set(open);
  await freeRecords(scope, key, all.filter((job) => !staying.has(job)));
  return { open, archived: archived && [...(kept ? archived.filter((job) => kept.has(job)) : archived), ...moving] };
}
