import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { posState, currentScope, deviceScope, terminalScope, pendingCount, listOf, operatorName } from './pos-state.js';
import { saveRecord, loadRecord, RECORD_LIMIT_BYTES } from './records.js';
import {
  commitList, persistJob, withJobLock, assertJobUnchanged, rebuildPendingIndex, pendingCountNow, reportPendingCount,
  advanceClock, stampClock, saveDeviceRecord, PENDING_INDEX_SETTLE_MS,
} from './bookkeeping.js';
import {
  installBridge, signedInRegister, storedJobs, SCOPE, DEVICE,
} from './test-support.js';

let bridge;

beforeEach(() => {
  globalThis.__TAVRENHOLD_DESKTOP_POS__ = { business: 'Shop', language: 'en', version: '1.0.0' };
  bridge = installBridge();
  signedInRegister();
});

afterEach(() => {
  delete globalThis.__TAVRENHOLD_DESKTOP_POS__;
  vi.useRealTimers();
});

const flush = () => new Promise((done) => { setTimeout(done, 0); });
const pendingCalls = () => bridge.calls.filter((call) => call.command === 'pos_pending').map((call) => call.count);

describe('scopes', () => {
  it.each([
    [{}, 't1:m1:b1:r1', 'device:t1:b1:r1'],
    [{ deviceId: '' }, 't1:m1:b1:unassigned', null],
    [{ principal: null, tenant: null }, 'preview', null],
  ])('%j gives register scope %s and device scope %s', (overrides, scope, device) => {
    Object.assign(posState, overrides);
    expect(currentScope()).toBe(scope);
    expect(deviceScope(currentScope())).toBe(device);
  });

  it.each([['a:b:c'], ['a:b:c:'], ['a:b:c:d:e'], [null]])('%s has no device scope', (scope) => {
    expect(deviceScope(scope)).toBeNull();
  });

  it('names the terminal scope by tenant and member', () => {
    expect(terminalScope()).toBe('terminal:t1:m1');
  });

  it.each([
    [{ member: { id: 'm1', name: 'Amal' } }, 'Amal'],
    [{ member: { id: 'm1', user: { firstName: 'Amal', lastName: ' Saleh ' } } }, 'Amal  Saleh'],
    [{ member: { id: 'm1', user: { email: 'a@b.test' } } }, 'a@b.test'],
    [{ member: { id: 'm1' } }, 'm1'],
    [null, ''],
  ])('operatorName of %j', (principal, name) => {
    expect(operatorName(principal)).toBe(name);
  });

  it.each([
    [[1, 2], [1, 2]], [{ data: [3] }, [3]], [{ sales: [4] }, [4]], [{ items: [5] }, [5]], [{ other: [6] }, []], [null, []],
  ])('listOf %j', (answer, list) => {
    expect(listOf(answer)).toEqual(list);
  });
});

describe('records', () => {
  it('saves JSON text and reads it back, missing or empty records as the default', async () => {
    await saveRecord(SCOPE, 'held', [{ id: 'c1' }]);
    expect(bridge.store.records.get(`${SCOPE}\u0000held`)).toBe('[{"id":"c1"}]');
    expect(await loadRecord(SCOPE, 'held', [])).toEqual([{ id: 'c1' }]);
    expect(await loadRecord(SCOPE, 'nothing', 'fallback')).toBe('fallback');
    bridge.store.set(SCOPE, 'empty', '');
    expect(await loadRecord(SCOPE, 'empty', 7)).toBe(7);
  });

  it('passes store errors on as they come', async () => {
    bridge.store.fail({ command: 'store_load', message: 'Local storage unavailable' });
    await expect(loadRecord(SCOPE, 'held')).rejects.toBe('Local storage unavailable');
  });

  it.each([
    ['x'.repeat(RECORD_LIMIT_BYTES - 2), true],
    ['x'.repeat(RECORD_LIMIT_BYTES - 1), false],
    ['ش'.repeat(RECORD_LIMIT_BYTES / 2 - 1), true],
    ['ش'.repeat(RECORD_LIMIT_BYTES / 2), false],
  ])('stores up to the limit in UTF-8 bytes (%#)', async (value, fits) => {
    const saving = saveRecord(SCOPE, 'outbox', value);
    if (fits) await saving;
    else await expect(saving).rejects.toThrow('Stored record is too large');
    expect(bridge.calls.filter((call) => call.command === 'store_save')).toHaveLength(fits ? 1 : 0);
  }, 30_000);
});

describe('persistJob', () => {
  it('appends a new job only once the save succeeded', async () => {
    bridge.store.fail({ key: 'outbox' });
    const job = { id: 'j1', status: 'SUBMITTING', scope: SCOPE };
    await expect(persistJob('outbox', job)).rejects.toBe('Local storage failed');
    expect(posState.outbox).toEqual([]);
    await persistJob('outbox', job);
    expect(posState.outbox).toEqual([job]);
    expect(storedJobs(bridge.store, SCOPE, 'outbox')).toEqual([job]);
    expect(bridge.store.get(DEVICE, 'scopes')).toEqual([SCOPE]);
  });

  it('two jobs added at once are both kept, in memory and on disk', async () => {
    await Promise.all([
      persistJob('outbox', { id: 'a', status: 'SUBMITTING', scope: SCOPE }),
      persistJob('outbox', { id: 'b', status: 'QUEUED', scope: SCOPE }),
    ]);
    expect(posState.outbox.map((job) => job.id)).toEqual(['a', 'b']);
    expect(storedJobs(bridge.store, SCOPE, 'outbox').map((job) => job.id)).toEqual(['a', 'b']);
  });

  it('a job\'s save leaves at once while no write of its list is under way; a second one waits for it', async () => {
    await persistJob('outbox', { id: 'earlier', status: 'COMPLETED', scope: SCOPE });
    const saves = () => bridge.calls.filter((call) => call.command === 'store_save' && call.key.startsWith('outbox')).map((call) => call.key);
    const before = saves().length;
    const first = persistJob('outbox', { id: 'a', status: 'SUBMITTING', scope: SCOPE });
    expect(saves().slice(before)).toEqual(['outbox:a', 'outbox']);
    const second = persistJob('outbox', { id: 'b', status: 'SUBMITTING', scope: SCOPE });
    expect(saves().slice(before)).toEqual(['outbox:a', 'outbox']);
    await Promise.all([first, second]);
    expect(saves().slice(before)).toEqual(['outbox:a', 'outbox', 'outbox:b', 'outbox']);
    expect(posState.outbox.map((job) => job.id)).toEqual(['earlier', 'a', 'b']);
    expect(storedJobs(bridge.store, SCOPE, 'outbox').map((job) => job.id)).toEqual(['earlier', 'a', 'b']);
  });

  it('a job saved after its register was left goes to its own scope', async () => {
    bridge.store.set(SCOPE, 'outbox', [{ id: 'a', status: 'UNCERTAIN', scope: SCOPE }]);
    posState.outbox = storedJobs(bridge.store, SCOPE, 'outbox');
    const job = posState.outbox[0];
    posState.deviceId = 'r2';
    posState.outbox = [];
    job.status = 'COMPLETED';
    await persistJob('outbox', job);
    expect(storedJobs(bridge.store, SCOPE, 'outbox')).toEqual([expect.objectContaining({ id: 'a', status: 'COMPLETED' })]);
    expect(posState.outbox).toEqual([]);
  });

  it('replaces the entry of the same id in another scope', async () => {
    const other = 't1:m2:b1:r1';
    bridge.store.set(other, 'outbox', [{ id: 'a', status: 'UNCERTAIN' }, { id: 'b', status: 'QUEUED' }]);
    await persistJob('outbox', { id: 'a', status: 'RESOLVED', scope: other });
    expect(storedJobs(bridge.store, other, 'outbox').map((job) => job.status)).toEqual(['RESOLVED', 'QUEUED']);
    expect(posState.outbox).toEqual([]);
  });

  it('refuses every write of the register lists while the scope is not loaded', async () => {
    posState.scopeLoaded = false;
    for (const key of ['held', 'outbox', 'actions']) {
      await expect(commitList(key, [])).rejects.toMatchObject({ key: 'errScopeNotLoaded' });
    }
    await expect(saveDeviceRecord('printers', [])).rejects.toMatchObject({ key: 'errScopeNotLoaded' });
    expect(bridge.calls.filter((call) => call.command === 'store_save')).toHaveLength(0);
  });

  it('reads the register\'s scope list once and saves the pending list only when it changed', async () => {
    const job = { id: 'j1', status: 'SUBMITTING', scope: SCOPE };
    await persistJob('outbox', job);
    await pendingCountNow();
    const before = bridge.calls.length;
    await persistJob('outbox', { ...job, status: 'COMPLETED' });
    await pendingCountNow();
    const later = bridge.calls.slice(before).map((call) => `${call.command} ${call.key}`);
    // read once, by the first rebuild: neither the later rebuilds nor the job's registration read again
    expect(later.filter((call) => call.endsWith(' scopes') || call.endsWith(' pending-index'))).toEqual(['store_save pending-index']);
    expect(later).toContain('store_save pending-index');
    const settled = bridge.calls.length;
    await persistJob('outbox', { ...job, status: 'COMPLETED', printed: true });
    await pendingCountNow();
    const unchanged = bridge.calls.slice(settled).map((call) => `${call.command} ${call.key}`);
    expect(unchanged).not.toContain('store_save pending-index');
    expect(bridge.store.get(DEVICE, 'scopes')).toEqual([SCOPE]);
    expect(bridge.store.get(DEVICE, 'pending-index')).toEqual([]);
  });

  it('rebuilds the pending list once a sale\'s changes settle, not after each', async () => {
    vi.useFakeTimers();
    try {
      const job = { id: 'j2', status: 'SUBMITTING', scope: SCOPE };
      await persistJob('outbox', job);
      await persistJob('outbox', { ...job, status: 'COMPLETED' });
      const indexSaves = () => bridge.calls.filter((call) => call.command === 'store_save' && call.key === 'pending-index');
      expect(indexSaves()).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(PENDING_INDEX_SETTLE_MS);
      await pendingCountNow();
      expect(bridge.store.get(DEVICE, 'pending-index') ?? []).toEqual([]);
      // a job left pending is in the list once the changes settle
      await persistJob('outbox', { id: 'j3', status: 'UNCERTAIN', scope: SCOPE });
      await vi.advanceTimersByTimeAsync(PENDING_INDEX_SETTLE_MS);
      await pendingCountNow();
      expect(bridge.store.get(DEVICE, 'pending-index').map((entry) => entry.id)).toEqual(['j3']);
      expect(indexSaves()).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('saving printers without a register fails with errChooseRegister', async () => {
    posState.deviceId = '';
    await expect(saveDeviceRecord('printers', [])).rejects.toMatchObject({ key: 'errChooseRegister' });
  });
});

describe('the pending index', () => {
  it('lists another cashier\'s waiting jobs on this register and counts them', async () => {
    const other = 't1:m2:b1:r1';
    bridge.store.set(other, 'outbox', [{ id: 'x1', status: 'QUEUED', kind: 'OFFLINE_SALE', memberId: 'm2' }, { id: 'x2', status: 'COMPLETED' }]);
    bridge.store.set(other, 'actions', [{ id: 'x3', status: 'UNCERTAIN', path: '/cash-register/open' }]);
    bridge.store.set(DEVICE, 'pending-index', [{ id: 'x1', scope: other, status: 'QUEUED' }]);
    bridge.store.set(DEVICE, 'scopes', [SCOPE]);
    posState.outbox = [{ id: 'o1', status: 'UNCERTAIN', scope: SCOPE }];
    const index = await rebuildPendingIndex(DEVICE);
    expect(index.map((entry) => [entry.id, entry.scope, entry.kind])).toEqual([
      ['o1', SCOPE, 'CHECKOUT'], ['x1', other, 'OFFLINE_SALE'], ['x3', other, 'ACTION'],
    ]);
    expect(bridge.store.get(DEVICE, 'scopes')).toEqual([SCOPE, other]);
    expect(await pendingCountNow()).toBe(3);
    expect(pendingCalls()).toContain(3);
    expect(storedJobs(bridge.store, other, 'outbox')).toHaveLength(2);
  });

  it('reads the current scope from the store while it is not loaded, and reports nothing', async () => {
    bridge.store.set(SCOPE, 'outbox', [{ id: 'o1', status: 'QUEUED', kind: 'OFFLINE_SALE' }]);
    bridge.store.set(DEVICE, 'scopes', [SCOPE]);
    posState.scopeLoaded = false;
    posState.outbox = [];
    const index = await rebuildPendingIndex(DEVICE);
    expect(index.map((entry) => entry.id)).toEqual(['o1']);
    await flush();
    expect(pendingCalls()).toEqual([]);
  });

  it('a failing rebuild is logged and does not stop the next one', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.store.fail({ command: 'store_load', key: 'pending-index' });
    await expect(pendingCountNow()).rejects.toBe('Local storage failed');
    expect(await pendingCountNow()).toBe(0);
    warn.mockRestore();
  });
});

describe('reportPendingCount', () => {
  it('sends a changed count once, and the same count again after a failed call', async () => {
    reportPendingCount();
    await flush();
    reportPendingCount();
    await flush();
    expect(pendingCalls()).toEqual([0]);
    posState.outbox = [{ id: 'a', status: 'UNCERTAIN' }];
    reportPendingCount();
    await flush();
    expect(pendingCalls()).toEqual([0, 1]);
  });

  it('resends the same count after a failure', async () => {
    let fail = true;
    installBridge({ store: bridge.store, commands: {} });
    const calls = [];
    const { setBridge } = await import('../bridge.js');
    setBridge(async (command, args) => {
      if (command !== 'pos_pending') return null;
      calls.push(args.count);
      if (fail) { fail = false; throw new Error('no window'); }
      return null;
    });
    reportPendingCount();
    await flush();
    reportPendingCount();
    await flush();
    expect(calls).toEqual([0, 0]);
  });

  it.each([
    ['nobody signed in', () => { posState.principal = null; }],
    ['no desktop configuration', () => { delete globalThis.__TAVRENHOLD_DESKTOP_POS__; }],
    ['the scope not loaded', () => { posState.scopeLoaded = false; }],
  ])('sends nothing with %s', async (name, arrange) => {
    arrange();
    reportPendingCount();
    await flush();
    expect(pendingCalls()).toEqual([]);
  });

  it('counts 12,000 waiting jobs', () => {
    posState.outbox = Array.from({ length: 12000 }, (_, n) => ({ id: `j${n}`, status: 'QUEUED' }));
    expect(pendingCount()).toBe(12000);
  });
});

describe('job locks', () => {
  it('refuses a locked job and frees the lock whatever happens', async () => {
    const job = { id: 'j1', status: 'UNCERTAIN' };
    const inner = withJobLock(job, async () => {
      await expect(withJobLock(job, async () => 1)).rejects.toMatchObject({ key: 'errJobBusy' });
      throw new Error('work failed');
    });
    await expect(inner).rejects.toThrow('work failed');
    expect(posState.jobLocks).toEqual({});
  });

  it.each([
    [{ status: 'QUEUED' }, ['QUEUED'], SCOPE, null],
    [{ status: 'SUBMITTING' }, ['QUEUED'], undefined, 'errJobChanged'],
    [{ status: 'QUEUED' }, ['QUEUED'], 'other:scope', 'errJobChanged'],
  ])('assertJobUnchanged %j %j %s', (job, statuses, scope, key) => {
    const check = () => assertJobUnchanged(job, statuses, scope);
    if (key) expect(check).toThrow(expect.objectContaining({ key }));
    else expect(check).not.toThrow();
  });
});

describe('clock records', () => {
  it('advances only forwards; a stamp also goes backwards', async () => {
    await advanceClock(1000);
    await advanceClock(500);
    expect(posState.lastSeenAt).toBe(1000);
    await stampClock(500);
    expect(posState.lastSeenAt).toBe(500);
    expect(bridge.store.get(SCOPE, 'clock')).toBe(500);
  });

  it('a failed clock save is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.store.fail({ key: 'clock' });
    await advanceClock(2000);
    expect(warn).toHaveBeenCalledWith('Could not record the device clock', 'Local storage failed');
    warn.mockRestore();
  });
});
