// What the receipt and printer screens need from the application shell and
// the POS state. The shell provides one object under PRINTING_SHELL; until
// it does, these defaults keep the screens working on their own.

import { inject, reactive } from 'vue';
import { coreContext } from '../core/context.js';
import { currentBusiness } from '../documents/business.js';

export const PRINTING_SHELL = 'pos-printing-shell';

function humanize(code) {
  const text = String(code).replace(/[_-]+/g, ' ').trim().toLowerCase();
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The defaults: texts by key, steps run directly, printers kept in memory. */
export function standaloneShell() {
  const state = reactive({
    busy: false,
    notice: '',
    error: '',
    printers: [],
    routing: { defaultPrinterId: '', stationPrinters: {} },
    printJobs: [],
  });
  const t = (key) => key;
  return {
    state,
    t,
    statusLabel: (prefix, code) => {
      if (code === undefined || code === null || code === '') return '';
      const text = t(`${prefix}${code}`);
      return text === `${prefix}${code}` ? humanize(code) : text;
    },
    language: () => coreContext.language,
    signedInBusiness: () => currentBusiness(),
    currentQuote: () => null,
    can: () => false,
    async runStep(work) {
      state.error = '';
      state.busy = true;
      try {
        return await work();
      } catch (error) {
        state.error = String(error?.message ?? error);
        return undefined;
      } finally {
        state.busy = false;
      }
    },
    notify: (key) => { state.notice = key; },
    // Saves printers and routing (the device scope's "printers" and "printer-routing").
    async savePrinters(printers, routing) {
      state.printers = printers;
      state.routing = routing;
    },
  };
}

export function usePrintingShell() {
  return inject(PRINTING_SHELL, null) ?? standaloneShell();
}

/** The default printer: the routing's default, else the first. */
export function defaultPrinter(printers, routing) {
  const list = Array.isArray(printers) ? printers : [];
  return list.find((printer) => printer.id === routing?.defaultPrinterId) ?? list[0] ?? null;
}
