// The POS's own print path: a job record saved as SUBMITTING before any byte
// leaves, the native send, and the outcome. Only failures that the native
// commands report before sending anything make a job FAILED; every other
// failure leaves it UNCERTAIN, since the printer may have printed.

import { invoke } from '../bridge.js';
import { coreContext } from '../core/context.js';
import { nativeError } from '../core/errors.js';
import { documentError } from '../documents/labels.js';
import { roundCents, toAmount } from '../documents/receipt.js';
import { toBase64 } from './base64.js';
import { DRAWER_KICK, testPageBytes } from './bytes.js';

export const PRINT_JOBS_KEY = 'print-jobs';

// The native refusals given before anything is sent to the printer.
export const NOTHING_SENT_ERRORS = Object.freeze(new Set([
  "Enter the printer's numeric local-network IP address",
  'Printer must have a private local-network address',
  'Printer port must be 9100\u20139199 (raw printing) or 515 (LPD)',
  'Print job is too large',
  'Invalid print job',
  'Print job is empty',
  'Printer is unreachable; nothing was sent.',
  'Printer timeout configuration failed',
  'Select an installed printer',
  'Printer not found. Select an installed printer.',
  'Printer rejected the job',
  'Printer rejected the page',
]));

const DAY_MS = 24 * 60 * 60 * 1000;
export const PRINT_JOB_LIMITS = Object.freeze({ keepDays: 90, keepNewest: 2000, maxJobs: 20000 });

// Until the POS state binds the device scope's list, jobs live in memory.
let memoryJobs = [];
let jobStore = {
  read: () => memoryJobs,
  write: async (list) => { memoryJobs = list; },
};

/**
 * Binds the print-job list of the current device scope:
 * { read() → PrintJob[], write(list) → Promise } (the save of "print-jobs").
 */
export function bindPrintJobStore(store) {
  jobStore = store ?? { read: () => memoryJobs, write: async (list) => { memoryJobs = list; } };
}

/** The jobs worth keeping, oldest first: the last 90 days and the newest 2,000, at most 20,000. */
export function prunePrintJobs(jobs, now = Date.now()) {
  const list = Array.isArray(jobs) ? jobs : [];
  const cutoff = now - PRINT_JOB_LIMITS.keepDays * DAY_MS;
  const firstNewest = Math.max(0, list.length - PRINT_JOB_LIMITS.keepNewest);
  const kept = list.filter((job, index) => index >= firstNewest || Date.parse(job?.requestedAt) >= cutoff);
  return kept.slice(Math.max(0, kept.length - PRINT_JOB_LIMITS.maxJobs));
}

/** The port a printer is reached on: missing, empty or 0 is 9100. */
export function printerPort(printer) {
  const port = printer?.port;
  if (port === undefined || port === null || port === '' || Number(port) === 0) {
    return 9100;
  }
  return Number(port);
}

/** Whether a port typed in the printer form is a TCP port. */
export function validPort(port) {
  const number = Number(port);
  return Number.isInteger(number) && number >= 1 && number <= 65535;
}

const isMobile = (printer) => printer?.connectionType === 'USB' || printer?.connectionType === 'BLUETOOTH';
const language = () => coreContext.language;

function randomId() {
  return globalThis.crypto.randomUUID();
}

/** Jobs whose outcome is still open (SUBMITTING or UNCERTAIN): the heartbeat's share of the queue. */
export function openPrintJobCount(jobs) {
  return (Array.isArray(jobs) ? jobs : []).filter((job) => job?.status === 'SUBMITTING' || job?.status === 'UNCERTAIN').length;
}

/** Whether a job counts as an earlier print of its document on its printer. */
export function isEarlierPrint(job, documentId, printerId) {
  return job?.documentId === documentId && job?.printerId === printerId && job?.status !== 'FAILED';
}

function deliver(printer, payload) {
  if (printer?.connectionType === 'SYSTEM') {
    return invoke('system_print', { printer: printer.systemName, payload });
  }
  if (isMobile(printer)) {
    return Promise.reject(documentError('mobilePrinterUnsupported', language()));
  }
  return invoke('printer_send', { host: printer?.host, port: printerPort(printer), payload });
}

function failureOf(error) {
  const converted = nativeError(error);
  const text = String(converted?.message ?? converted);
  return { error: converted, text, status: NOTHING_SENT_ERRORS.has(text) ? 'FAILED' : 'UNCERTAIN' };
}

async function saveQuietly(list) {
  try {
    await jobStore.write(list);
  } catch {
    // The job stays SUBMITTING in the store, which counts as an earlier print.
  }
}

/**
 * Sends bytes to a printer under a print-job record. Options: documentId
 * (required), documentKind ("RECEIPT"), reason (required for a reprint).
 */
export async function sendToPrinter(printer, bytes, { documentId, documentKind = 'RECEIPT', reason } = {}) {
  if (documentId === undefined || documentId === null || String(documentId) === '') {
    throw documentError('documentRequired', language());
  }
  const trimmedReason = typeof reason === 'string' ? reason.trim() : '';
  const jobs = prunePrintJobs(jobStore.read());
  const earlier = jobs.some((job) => isEarlierPrint(job, documentId, printer?.id));
  if (earlier && trimmedReason === '') {
    throw documentError('reprintReasonRequired', language());
  }
  const job = {
    id: randomId(),
    documentId,
    documentKind,
    printerId: printer?.id,
    attempt: earlier ? 'REPRINT' : 'FIRST_PRINT',
    reason: trimmedReason === '' ? null : trimmedReason,
    status: 'SUBMITTING',
    requestedAt: new Date().toISOString(),
  };
  const submitted = prunePrintJobs([...jobs, job]);
  await jobStore.write(submitted);

  const finish = (fields) => {
    const done = { ...job, ...fields };
    return { done, list: submitted.map((entry) => (entry === job ? done : entry)) };
  };
  try {
    await deliver(printer, toBase64(bytes));
  } catch (error) {
    const failure = failureOf(error);
    const { list } = finish({ status: failure.status, error: failure.text });
    await saveQuietly(list);
    throw failure.error;
  }
  const { done, list } = finish({ status: 'SENT' });
  await saveQuietly(list);
  return done;
}

/** Checks that a printer answers: { status: "REACHABLE" } or an error. */
export async function testPrinter(printer) {
  if (printer?.connectionType === 'SYSTEM') {
    const names = await invoke('system_printers', {});
    if (Array.isArray(names) && names.includes(printer.systemName)) {
      return { status: 'REACHABLE' };
    }
    throw documentError('installedPrinterNotFound', language());
  }
  if (isMobile(printer)) {
    throw documentError('mobilePrinterUnsupported', language());
  }
  try {
    return await invoke('printer_test', { host: printer?.host, port: printerPort(printer) });
  } catch (error) {
    throw nativeError(error);
  }
}

/** Kicks the drawer of the printer that has it. */
export function openCashDrawer(printer) {
  if (!printer?.kickDrawer) {
    return Promise.reject(documentError('drawerNotAssigned', language()));
  }
  return sendToPrinter(printer, Uint8Array.from(DRAWER_KICK), { documentId: randomId(), documentKind: 'CASH_DRAWER' });
}

/** Prints the plain test page. */
export function printTestPage(printer) {
  return sendToPrinter(printer, testPageBytes(), { documentId: randomId(), documentKind: 'RECEIPT' });
}

/** Cash tendered and change of a checkout result's cash tenders, or null. */
export function cashTenderSummary(result) {
  const tenders = (Array.isArray(result?.tenders) ? result.tenders : [])
    .filter((tender) => tender?.kind === 'CASH' && tender.tendered !== undefined && tender.tendered !== null && tender.tendered !== '');
  if (tenders.length === 0) {
    return null;
  }
  const sum = (name) => tenders.reduce((total, tender) => total + toAmount(tender[name]), 0);
  return { tendered: roundCents(sum('tendered')), change: roundCents(sum('change')) };
}
