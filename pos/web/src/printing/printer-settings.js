// The rules of the printer settings screen, apart from the component.

import { validPort } from './jobs.js';

/** A new printer record from the form, or the text key of the sentence naming the first fault. */
export function printerFromForm(form, makeId = () => globalThis.crypto.randomUUID()) {
  const name = String(form.name ?? '').trim();
  if (name === '') return { error: 'printerNameRequired' };
  const connectionType = form.connectionType === 'SYSTEM' ? 'SYSTEM' : 'NETWORK';
  const host = String(form.host ?? '').trim();
  if (connectionType === 'NETWORK' && host === '') return { error: 'printerAddressRequired' };
  if (connectionType === 'NETWORK' && !validPort(form.port)) return { error: 'printerPortInvalid' };
  if (connectionType === 'SYSTEM' && String(form.systemName ?? '') === '') return { error: 'printerQueueRequired' };
  return {
    printer: {
      id: makeId(),
      name: name.slice(0, 120),
      connectionType,
      host: connectionType === 'NETWORK' ? host : '',
      port: connectionType === 'NETWORK' ? Number(form.port) : 9100,
      systemName: connectionType === 'SYSTEM' ? String(form.systemName) : '',
      width: form.width === '58mm' ? '58mm' : '80mm',
      kickDrawer: Boolean(form.kickDrawer),
      copyCount: 1,
      orderTypes: [],
    },
  };
}

/** Printers and routing after adding one: it takes the drawer and becomes the default when there is none. */
export function addPrinter(printers, routing, printer) {
  const kept = printer.kickDrawer ? printers.map((entry) => ({ ...entry, kickDrawer: false })) : [...printers];
  const defaultPrinterId = routing.defaultPrinterId && kept.some((entry) => entry.id === routing.defaultPrinterId)
    ? routing.defaultPrinterId : printer.id;
  return { printers: [...kept, printer], routing: { ...routing, defaultPrinterId } };
}

/** Printers and routing after removing one: the default moves to the first left, its routes go. */
export function removePrinter(printers, routing, printerId) {
  const left = printers.filter((entry) => entry.id !== printerId);
  const stationPrinters = Object.fromEntries(Object.entries(routing.stationPrinters ?? {}).filter(([, id]) => id !== printerId));
  const defaultPrinterId = routing.defaultPrinterId === printerId ? (left[0]?.id ?? '') : routing.defaultPrinterId;
  return { printers: left, routing: { ...routing, defaultPrinterId, stationPrinters } };
}

/** The last 30 jobs, newest first. */
export function recentJobs(jobs) {
  return (Array.isArray(jobs) ? jobs : []).slice(-30).reverse();
}
