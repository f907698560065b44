// The printing modules bound to the POS state and the shell: the signed-in
// business the documents read, the register's print-job list and the object
// the receipt and printer screens take under PRINTING_SHELL.
import { posState, hasScope } from '../state/pos-state.js';
import { runStep, savePrinterSettings, savePrintJobs } from '../state/workflow.js';
import { translate, statusLabel } from '../texts/index.js';
import { bindSignedInBusiness } from '../documents/business.js';
import { bindPrintJobStore } from './jobs.js';
import { PRINTING_SHELL } from './shell.js';

/** The shell object over the POS state; its state reads through to posState. */
export function printingShell(state = posState) {
  const view = {
    get busy() { return state.busy; },
    get notice() { return state.notice; },
    get error() { return state.error; },
    get printers() { return state.printers; },
    get routing() { return { defaultPrinterId: state.defaultPrinterId || '', stationPrinters: state.stationPrinters ?? {} }; },
    get printJobs() { return state.printJobs; },
  };
  return {
    state: view,
    t: (key) => translate(key),
    statusLabel: (prefix, code) => statusLabel(prefix, code),
    language: () => state.language,
    signedInBusiness: () => state.tenant ?? null,
    currentQuote: () => state.quote ?? null,
    can: (permission) => hasScope(permission),
    printJobs: () => state.printJobs,
    runStep,
    notify: (key) => { state.notice = key; },
    // The device scope's "printers" and "printer-routing" records.
    savePrinters: (printers, routing) => savePrinterSettings({
      printers,
      defaultPrinterId: routing?.defaultPrinterId || '',
      stationPrinters: routing?.stationPrinters ?? {},
    }),
  };
}

/** Binds the documents and the print path to the POS state, and gives the app the printing shell. */
export function bindPrinting(app) {
  bindSignedInBusiness(() => posState.tenant);
  // The list was pruned when the scope loaded; every write saves the device scope's "print-jobs".
  bindPrintJobStore({ read: () => posState.printJobs, write: (list) => savePrintJobs(list) });
  app.provide(PRINTING_SHELL, printingShell());
  return app;
}
