import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { posState } from '../state/pos-state.js';
import { loadScopeData } from '../state/workflow.js';
import { queueCount } from '../state/heartbeat.js';
import { installBridge, signedInRegister, DEVICE } from '../state/test-support.js';
import { currentBusiness, bindSignedInBusiness } from '../documents/business.js';
import { bindPrintJobStore, sendToPrinter, PRINT_JOB_LIMITS } from './jobs.js';
import { PRINTING_SHELL } from './shell.js';
import { bindPrinting, printingShell } from './bind.js';

let bridge;
let provided;

beforeEach(() => {
  bridge = installBridge({ commands: { printer_send: () => null } });
  signedInRegister();
  provided = {};
  bindPrinting({ provide: (key, value) => { provided[key] = value; } });
});

afterEach(() => {
  bindSignedInBusiness(null);
  bindPrintJobStore(null);
});

describe('the printing binding', () => {
  it('gives the documents the signed-in business', () => {
    expect(currentBusiness()).toEqual(posState.tenant);
    posState.tenant = null;
    expect(currentBusiness()).toBeNull();
  });

  it('provides the shell, whose state reads through to the POS state', () => {
    const shell = provided[PRINTING_SHELL];
    expect(shell).toBeTruthy();
    Object.assign(posState, {
      busy: true, printers: [{ id: 'p1' }], defaultPrinterId: 'p1', stationPrinters: { bar: 'p1' },
      printJobs: [{ id: 'j1' }], quote: { total: 1 }, language: 'ar',
    });
    expect(shell.state.busy).toBe(true);
    expect(shell.state.printers).toEqual([{ id: 'p1' }]);
    expect(shell.state.routing).toEqual({ defaultPrinterId: 'p1', stationPrinters: { bar: 'p1' } });
    expect(shell.printJobs()).toEqual([{ id: 'j1' }]);
    expect(shell.currentQuote()).toEqual({ total: 1 });
    expect(shell.language()).toBe('ar');
    expect(shell.signedInBusiness()).toEqual(posState.tenant);
    expect(shell.can('cashRegister:manage')).toBe(true);
    expect(shell.can('printers:delete')).toBe(false);
    expect(shell.t('sent')).toBe('أُرسل إلى الطابعة · تحقّق من الورق');
    shell.notify('sent');
    expect(posState.notice).toBe('sent');
  });

  it('saves printers and routing as the device scope\'s records', async () => {
    const shell = printingShell();
    const printers = [{ id: 'p1', name: 'Front', connectionType: 'NETWORK', host: '192.168.1.20', port: 9100 }];
    await shell.runStep(() => shell.savePrinters(printers, { defaultPrinterId: 'p1', stationPrinters: { bar: 'p1' } }));
    expect(posState.error).toBe('');
    expect(bridge.store.get(DEVICE, 'printers')).toEqual(printers);
    expect(bridge.store.get(DEVICE, 'printer-routing')).toEqual({ defaultPrinterId: 'p1', stationPrinters: { bar: 'p1' } });
    expect(shell.state.routing.defaultPrinterId).toBe('p1');
  });

  it('keeps print jobs in the device scope, counted by the heartbeat until settled', async () => {
    const printer = { id: 'p1', connectionType: 'NETWORK', host: '192.168.1.20', port: 9100 };
    await sendToPrinter(printer, new Uint8Array([1, 2, 3]), { documentId: 's1' });
    const saved = bridge.store.get(DEVICE, 'print-jobs');
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ documentId: 's1', printerId: 'p1', status: 'SENT' });
    expect(posState.printJobs).toEqual(saved);
    expect(queueCount()).toBe(0);
    posState.printJobs = [{ ...saved[0], status: 'UNCERTAIN' }, { id: 'j2', status: 'SUBMITTING' }];
    expect(queueCount()).toBe(2);
  });

  it('prunes the stored jobs when the scope loads', async () => {
    const old = new Date(Date.now() - 200 * 24 * 3600 * 1000).toISOString();
    const stored = Array.from({ length: PRINT_JOB_LIMITS.keepNewest + 5 }, (_, i) => ({ id: `j${i}`, status: 'SENT', requestedAt: old }));
    bridge.store.set(DEVICE, 'print-jobs', stored);
    await loadScopeData();
    expect(posState.printJobs).toHaveLength(PRINT_JOB_LIMITS.keepNewest);
    expect(posState.printJobs[0].id).toBe('j5');
  });
});
