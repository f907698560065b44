import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBridge } from '../bridge.js';
import {
  NOTHING_SENT_ERRORS, bindPrintJobStore, openPrintJobCount, cashTenderSummary, openCashDrawer, printTestPage, printerPort,
  prunePrintJobs, sendToPrinter, testPrinter, validPort,
} from './jobs.js';

const network = { id: 'p1', name: 'Front', connectionType: 'NETWORK', host: '10.0.0.9', width: '80mm', kickDrawer: true };
const second = { ...network, id: 'p2', kickDrawer: false };
let saved;
let calls;
let answer;

function useStore(initial = [], { failWrite = false } = {}) {
  let list = initial;
  saved = [];
  bindPrintJobStore({
    read: () => list,
    write: async (next) => {
      saved.push({ list: next.map((job) => ({ ...job })), callsSoFar: calls.length });
      if (failWrite) throw new Error('The record is too large to store.');
      list = next;
    },
  });
}

beforeEach(() => {
  calls = [];
  answer = async () => ({ status: 'SENT' });
  setBridge(async (command, args) => {
    calls.push([command, args]);
    return answer(command, args);
  });
  useStore();
});

afterEach(() => {
  setBridge(null);
  bindPrintJobStore(null);
});

describe('sendToPrinter', () => {
  it('saves the job as SUBMITTING before the send, then SENT', async () => {
    const job = await sendToPrinter(network, Uint8Array.from([1, 2, 3]), { documentId: 'sale-1' });
    expect(saved[0]).toMatchObject({ callsSoFar: 0, list: [{ status: 'SUBMITTING', documentId: 'sale-1', attempt: 'FIRST_PRINT', reason: null, documentKind: 'RECEIPT' }] });
    expect(calls).toEqual([['printer_send', { host: '10.0.0.9', port: 9100, payload: 'AQID' }]]);
    expect(job).toMatchObject({ status: 'SENT', printerId: 'p1' });
    expect(saved[1].list[0].status).toBe('SENT');
  });

  it('sends to an installed queue by its name', async () => {
    await sendToPrinter({ id: 's', connectionType: 'SYSTEM', systemName: 'Kitchen' }, [0], { documentId: 'd' });
    expect(calls).toEqual([['system_print', { printer: 'Kitchen', payload: 'AA==' }]]);
  });

  it('refuses without a document and sends nothing', async () => {
    await expect(sendToPrinter(network, [1], {})).rejects.toThrow('A document is required before printing.');
    expect(saved).toHaveLength(0);
  });

  it('a reprint needs a reason; with one it is a REPRINT with the trimmed reason', async () => {
    await sendToPrinter(network, [1], { documentId: 'sale-1' });
    const before = saved.length;
    await expect(sendToPrinter(network, [1], { documentId: 'sale-1', reason: '   ' }))
      .rejects.toThrow('Enter a reason before reprinting. Check the printer for an earlier copy.');
    expect(saved).toHaveLength(before);
    expect(calls).toHaveLength(1);
    const job = await sendToPrinter(network, [1], { documentId: 'sale-1', reason: '  jammed  ' });
    expect(job).toMatchObject({ attempt: 'REPRINT', reason: 'jammed' });
    expect((await sendToPrinter(second, [1], { documentId: 'sale-1' })).attempt).toBe('FIRST_PRINT');
  });

  it.each([...NOTHING_SENT_ERRORS].map((text) => [text]))('"%s" is FAILED and not an earlier print', async (text) => {
    answer = async () => { throw text; };
    await expect(sendToPrinter(network, [1], { documentId: 'd' })).rejects.toThrow(text);
    expect(saved.at(-1).list.at(-1)).toMatchObject({ status: 'FAILED', error: text });
    answer = async () => ({ status: 'SENT' });
    expect((await sendToPrinter(network, [1], { documentId: 'd' })).attempt).toBe('FIRST_PRINT');
  });

  it.each([
    ['Printing interrupted. The printer may have received part or all of this job. Check the paper before reprinting.'],
    ['Print outcome is uncertain; check the printer'],
    ['TRANSIENT: Printer connection interrupted'],
    ['missing field `host`'],
    ['Printer is unreachable; nothing was sent. '],
  ])('"%s" stays UNCERTAIN', async (text) => {
    answer = async () => { throw new Error(text); };
    await expect(sendToPrinter(network, [1], { documentId: 'd' })).rejects.toThrow();
    expect(saved.at(-1).list.at(-1).status).toBe('UNCERTAIN');
    await expect(sendToPrinter(network, [1], { documentId: 'd' })).rejects.toThrow(/reason/);
  });

  it('a USB printer fails its print as UNCERTAIN without a command', async () => {
    await expect(sendToPrinter({ id: 'u', connectionType: 'USB' }, [1], { documentId: 'd' })).rejects.toThrow();
    expect(calls).toHaveLength(0);
    expect(saved.at(-1).list.at(-1).status).toBe('UNCERTAIN');
  });

  it('a failed SUBMITTING save stops the print before anything is sent', async () => {
    useStore([], { failWrite: true });
    await expect(sendToPrinter(network, [1], { documentId: 'd' })).rejects.toThrow('The record is too large to store.');
    expect(calls).toHaveLength(0);
  });
});

describe('prunePrintJobs', () => {
  const now = Date.parse('2026-06-01T00:00:00Z');
  const job = (daysAgo, index) => ({ id: String(index), requestedAt: new Date(now - daysAgo * 86400000).toISOString() });

  it('keeps the last 90 days and the newest 2,000', () => {
    const old = Array.from({ length: 2500 }, (_, i) => job(200, i));
    const recent = Array.from({ length: 10 }, (_, i) => job(1, 2500 + i));
    const kept = prunePrintJobs([...old, ...recent], now);
    expect(kept).toHaveLength(2000);
    expect(kept[0].id).toBe('510');
    expect(prunePrintJobs([job(89, 0), job(91, 1)], now)).toHaveLength(2);
  });

  it('never keeps more than the newest 20,000', () => {
    const recent = Array.from({ length: 20005 }, (_, i) => job(1, i));
    const kept = prunePrintJobs(recent, now);
    expect(kept).toHaveLength(20000);
    expect(kept[0].id).toBe('5');
  });

  it('drops old jobs beyond the newest 2,000 before a save', async () => {
    const old = Array.from({ length: 2001 }, (_, i) => ({ id: String(i), documentId: 'x', printerId: 'p1', status: 'SENT', requestedAt: '2020-01-01T00:00:00Z' }));
    useStore(old);
    await sendToPrinter(network, [1], { documentId: 'new' });
    expect(saved[0].list).toHaveLength(2000);
    expect(saved[0].list[0].id).toBe('2');
  });
});

describe('printer helpers', () => {
  it('counts SUBMITTING and UNCERTAIN jobs as open, not FAILED or SENT', () => {
    expect(openPrintJobCount(['SUBMITTING', 'UNCERTAIN', 'FAILED', 'SENT', 'UNCERTAIN'].map((status) => ({ status })))).toBe(3);
  });

  it.each([[undefined, 9100], ['', 9100], [0, 9100], ['0', 9100], [9101, 9101], ['515', 515]])('port %j → %i', (port, expected) => {
    expect(printerPort({ port })).toBe(expected);
  });

  it.each([[1, true], [65535, true], [0, false], [65536, false], ['9100', true], [9100.5, false], ['', false]])('valid port %j', (port, expected) => {
    expect(validPort(port)).toBe(expected);
  });

  it.each([
    [{ connectionType: 'SYSTEM', systemName: 'Q' }, ['Q'], { status: 'REACHABLE' }],
    [{ connectionType: 'SYSTEM', systemName: 'Gone' }, ['Q'], 'Installed printer not found.'],
    [{ connectionType: 'BLUETOOTH' }, null, 'USB and Bluetooth printers cannot be used on this device.'],
  ])('testPrinter %j', async (printer, names, expected) => {
    answer = async () => names;
    const result = testPrinter(printer);
    if (typeof expected === 'string') {
      await expect(result).rejects.toThrow(expected);
    } else {
      await expect(result).resolves.toEqual(expected);
    }
  });

  it('tests a network printer on its port', async () => {
    answer = async () => ({ status: 'REACHABLE' });
    await testPrinter({ host: '10.0.0.9', port: 515 });
    expect(calls).toEqual([['printer_test', { host: '10.0.0.9', port: 515 }]]);
  });

  it('kicks the drawer as a first-print CASH_DRAWER job, only on the drawer printer', async () => {
    await expect(openCashDrawer(second)).rejects.toThrow('This printer is not assigned to the cash drawer.');
    const first = await openCashDrawer(network);
    const again = await openCashDrawer(network);
    expect([first.attempt, again.attempt, first.documentKind]).toEqual(['FIRST_PRINT', 'FIRST_PRINT', 'CASH_DRAWER']);
    expect(calls[0][1].payload).toBe('G3AAPHg=');
  });

  it('prints the test page', async () => {
    await printTestPage(network);
    const sent = Buffer.from(calls[0][1].payload, 'base64');
    expect(sent.subarray(2, -7).toString()).toBe('Tavrenhold POS\nPrinter test\n1234567890\n');
    expect([...sent.subarray(0, 2), ...sent.subarray(-7)]).toEqual([27, 64, 27, 100, 4, 29, 86, 66, 0]);
  });

  it.each([
    [{ tenders: [{ kind: 'CASH', tendered: '50', change: 5 }, { kind: 'CASH', tendered: 20 }, { kind: 'CARD', tendered: 9 }] }, { tendered: 70, change: 5 }],
    [{ tenders: [{ kind: 'CASH', amount: 10 }] }, null],
    [{}, null],
  ])('cashTenderSummary %j', (result, expected) => {
    expect(cashTenderSummary(result)).toEqual(expected);
  });
});
