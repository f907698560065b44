// What the banners stand for. A banner that tells the state of a job (a
// checkout whose answer was lost, an offline sale waiting to be sent) goes
// once that job has left the status it was raised in; a banner that tells what
// just happened on one screen goes when the cashier moves to another.
import { posState } from './pos-state.js';

// While a job is being sent, or resent after a lost answer, its banner still
// holds: the send may end where it began.
const SENDING = ['SUBMITTING', 'UNCERTAIN'];
const holding = (job) => new Set([job.status, ...SENDING]);

// kind ('error' or 'notice') -> { value, jobId, holds } or { value, view }
const about = new Map();

// Failures thrown after their job's outcome was saved, by the job they tell of.
const failedJobs = new WeakMap();

function raisedWith(kind, value, cause) {
  if (value) about.set(kind, { value, ...cause });
  else about.delete(kind);
}

/** The failure was thrown by the job's own send, after the job was saved. */
export function failureOfJob(failure, job) {
  if (failure && typeof failure === 'object' && job?.id) {
    failedJobs.set(failure, { jobId: job.id, holds: holding(job) });
  }
}

/** The error banner now shows the failure's text: tie it to its job, if any. */
export function errorRaised(failure) {
  const job = failure && typeof failure === 'object' ? failedJobs.get(failure) : undefined;
  if (job) raisedWith('error', posState.error, job);
  else about.delete('error');
}

/** The notice banner now tells the state of this job. */
export function noticeAboutJob(job) {
  raisedWith('notice', posState.notice, { jobId: job.id, holds: holding(job) });
}

/** The notice banner now tells what just happened on this view. */
export function noticeOnView(view = posState.view) {
  raisedWith('notice', posState.notice, { view });
}

function clear(kind) {
  about.delete(kind);
  posState[kind] = '';
}

// A banner still stands for its cause only while it shows the value raised with it.
function cause(kind) {
  const entry = about.get(kind);
  if (!entry) return null;
  if (posState[kind] !== entry.value) {
    about.delete(kind);
    return null;
  }
  return entry;
}

/** A job's new status was saved: a banner telling its old status goes. */
export function jobMoved(job) {
  for (const kind of ['error', 'notice']) {
    const entry = cause(kind);
    if (entry?.jobId !== undefined && entry.jobId === job?.id && !entry.holds.has(job.status)) clear(kind);
  }
}

/** The cashier opened a view: a notice of another view's event goes. */
export function viewOpened(view) {
  const entry = cause('notice');
  if (entry?.view !== undefined && entry.view !== view) clear('notice');
}
