import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { watch } from 'vue';
import { posState, currentScope, keptJobs } from './pos-state.js';
import {
  runStep, completeSignIn, chooseRegister, confirmTotal, takePayment, holdCart, recallHeldCart, addToCart, changeQuantity,
  loadCatalogue, startNewCart, startNextSale, signOutPos, loadScopeData, savePrinterSettings, savePrintJobs, refreshCashSession,
} from './workflow.js';
import { handleOffline } from './page.js';
import { syncOutbox } from './outbox.js';
import { RECORD_LIMIT_BYTES } from './records.js';
import {
  installBridge, fakeServer, fakeStore, refusal, signedInRegister, retailCart, storeCalls, storedJobs, setBusinessRecord, MEMBER, SCOPE, DEVICE, PRODUCT,
} from './test-support.js';
import { OPEN_FINAL_LIMIT } from './jobs.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
let bridge;
let server;
let local;

function fakeLocalStorage() {
  const map = new Map();
  return {
    map,
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => { map.set(key, String(value)); },
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  local = fakeLocalStorage();
  globalThis.localStorage = local;
  server = fakeServer();
  bridge = installBridge({ server });
  signedInRegister();
  startNewCart();
});

afterEach(() => {
  vi.useRealTimers();
  delete globalThis.localStorage;
});

const quoteFor = (cart, extra = {}) => ({
  quoteId: 'q1', cartId: cart.cartId, idempotencyKey: cart.idempotencyKey, subtotal: 20, tax: 3, discount: 0, total: 23, currency: 'SAR', ...extra,
});

function onlineCart() {
  posState.cart = retailCart();
  posState.quote = quoteFor(posState.cart);
  server.on('GET', /^\/sales\/[^/]+\/receipt$/, { receiptNumber: 'R-1' });
  return posState.cart;
}

const cash = [{ tenderId: 't1', kind: 'CASH', amount: 23 }];
const card = [{ tenderId: 't2', kind: 'CARD', amount: 23, reference: '4242' }];
const storedOutbox = () => storedJobs(bridge.store, SCOPE, 'outbox');

describe('runStep', () => {
  it('shows a failure as the banner text and raises sign-in on a session failure', async () => {
    const answer = await runStep(async () => { throw Object.assign(new Error('gone'), { status: 401 }); });
    expect(answer).toBeUndefined();
    expect(posState.signInRequired).toBe(true);
    expect(posState.error).toBe('Your session ended. Sign in again; pending sales are kept on this device.');
    expect(posState.busy).toBe(false);
  });

  it('keeps busy raised until the last overlapping step ends', async () => {
    let release;
    const first = runStep(() => new Promise((done) => { release = done; }));
    await runStep(async () => 1);
    expect(posState.busy).toBe(true);
    release();
    await first;
    expect(posState.busy).toBe(false);
  });
});

describe('completeSignIn', () => {
  const form = { server: 'https://shop.example.test', clientId: 'pos', email: 'amal@example.test', password: 'secret-password', code: '' };

  beforeEach(() => {
    posState.principal = null;
    bridge = installBridge({ server, store: bridge.store, commands: { session_login: () => null, session_unlock: () => ({ base: 'https://shop.example.test', warning: null }) } });
    server.on('GET', '/cash-register/devices', { devices: [{ id: 'r1', isActive: true }, { id: 'r2', isActive: true }, { id: 'r3', isActive: false }] })
      .on('GET', '/pos/configuration', { profile: 'RETAIL', capabilities: { offlineCarts: true } })
      .on('GET', '/catalogue/products', { data: [PRODUCT], total: 1 })
      .on('GET', '/catalogue/categories', [])
      .on('GET', '/cash-register/current', { session: { id: 'cs1', status: 'OPEN' } })
      .on('GET', /^\/cash-register\/devices\/[^/]+\/printer-configuration$/, refusal(404, 'NOT_FOUND'));
  });

  it.each([
    ['a customer account', { ...MEMBER, kind: 'customer' }],
    ['an account without a member', { ...MEMBER, member: null }],
  ])('refuses %s and ends the session', async (name, principal) => {
    server.on('GET', '/me', principal);
    await expect(completeSignIn(form)).rejects.toMatchObject({ key: 'errSignInStaff' });
    expect(bridge.calls.some((call) => call.command === 'session_logout')).toBe(true);
  });

  it('refuses a member without branches and ends the session', async () => {
    server.on('GET', '/me', MEMBER).on('GET', '/pos/bootstrap', { tenant: { id: 't1' }, locations: [] });
    await expect(completeSignIn(form)).rejects.toMatchObject({ key: 'errNoLocation' });
    expect(bridge.calls.some((call) => call.command === 'session_logout')).toBe(true);
  });

  it('returns to the remembered register and never stores the password', async () => {
    server.on('GET', '/me', MEMBER).on('GET', '/pos/bootstrap', { tenant: { id: 't1', currency: 'SAR' }, locations: [{ id: 'b1' }, { id: 'b2' }] });
    await setBusinessRecord(bridge.store, form.server, 'terminal:t1:m1', 'assignment', { locationId: 'b2', deviceId: 'r2' });
    await completeSignIn(form);
    expect([posState.locationId, posState.deviceId, currentScope()]).toEqual(['b2', 'r2', 't1:m1:b2:r2']);
    expect(posState.tenant.timezone).toBe('Asia/Riyadh');
    expect(posState.session).toEqual({ id: 'cs1', status: 'OPEN' });
    expect(JSON.parse(local.map.get('pos-connection'))).toEqual({ server: form.server, clientId: 'pos', email: 'amal@example.test' });
    expect([...local.map.values()].join(' ')).not.toContain('secret-password');
  });

  it('takes the first branch and no register when the remembered one is gone', async () => {
    server.on('GET', '/me', MEMBER).on('GET', '/pos/bootstrap', { tenant: { id: 't1' }, locations: [{ id: 'b1' }] });
    bridge.store.set('terminal:t1:m1', 'assignment', { locationId: 'b9', deviceId: 'r3' });
    await completeSignIn(form);
    expect([posState.locationId, posState.deviceId]).toEqual(['b1', '']);
  });

  it('unlocks offline from the cached context', async () => {
    server.on('GET', '/me', () => { throw 'TRANSIENT: The business server could not be reached.'; });
    const context = {
      principal: MEMBER, verifiedAt: NOW - 1000, tenant: { id: 't1', currency: 'SAR' }, locations: [{ id: 'b1' }], devices: [{ id: 'r1', isActive: true }],
      locationId: 'b1', deviceId: 'r1', configuration: { profile: 'RETAIL', capabilities: { offlineCarts: true } }, session: { id: 'cs1', status: 'OPEN' },
      offlinePreparedAt: NOW - 2000,
    };
    bridge = installBridge({ server, store: bridge.store, commands: { session_unlock: () => ({ base: 'https://shop.example.test' }), offline_context: () => context } });
    bridge.store.set(SCOPE, 'offline-catalogue:PRODUCT', { items: [PRODUCT], categories: [], total: 1, savedAt: new Date(NOW - 5000).toISOString() });
    await completeSignIn({ password: 'device-password' }, true);
    expect(posState).toMatchObject({ online: false, deviceId: 'r1', verifiedAt: NOW - 1000, offlinePreparedAt: NOW - 2000, notice: 'noticeOfflineRestored', scopeLoaded: true });
    expect(posState.items).toEqual([PRODUCT]);
  });
});

describe('chooseRegister', () => {
  beforeEach(() => {
    posState.devices = [{ id: 'r1', isActive: true }, { id: 'r2', isActive: true }];
    server.on('GET', '/pos/configuration', { profile: 'RETAIL', capabilities: { offlineCarts: true } })
      .on('GET', '/catalogue/products', { data: [], total: 0 })
      .on('GET', '/catalogue/categories', [])
      .on('GET', '/cash-register/current', { session: { id: 'cs2', status: 'OPEN' } })
      .on('GET', /printer-configuration$/, { configuration: { printers: [{ id: 'srv' }], defaultPrinterId: 'srv', stationPrinters: {} } });
  });

  it.each([
    [[], ['srv']],
    [[{ id: 'mine' }], ['mine']],
  ])('with local printers %j the register uses %j', async (local, expected) => {
    bridge.store.set('device:t1:b1:r2', 'printers', local);
    await chooseRegister('r2');
    expect(posState.printers.map((printer) => printer.id)).toEqual(expected);
    expect(bridge.store.get('device:t1:b1:r2', 'printers').map((printer) => printer.id)).toEqual(expected);
  });

  it('shares printers between the cashiers of one register', async () => {
    bridge.store.set('device:t1:b1:r2', 'printers', [{ id: 'shared' }]);
    posState.principal = { ...MEMBER, member: { id: 'm2', name: 'Huda' } };
    await chooseRegister('r2');
    expect(currentScope()).toBe('t1:m2:b1:r2');
    expect(posState.printers).toEqual([{ id: 'shared' }]);
  });

  it.each([
    [refusal(403, 'FORBIDDEN'), null],
    [refusal(404, 'NOT_FOUND'), null],
  ])('a cash session answer %j means no session', async (answer) => {
    server.on('GET', '/cash-register/current', answer);
    await chooseRegister('r2');
    expect(posState.session).toBeNull();
    expect(bridge.store.get('terminal:t1:m1', 'assignment')).toEqual({ locationId: 'b1', deviceId: 'r2' });
  });

  it('a server error reading the cash session stops the step', async () => {
    server.on('GET', '/cash-register/current', refusal(500, 'BROKEN'));
    await expect(chooseRegister('r2')).rejects.toMatchObject({ status: 500 });
  });

  it.each([
    [refusal(403, 'FORBIDDEN')],
    [refusal(404, 'NOT_FOUND')],
  ])('once the shift is closed, a cash session answer %j reads as no session', async (answer) => {
    await chooseRegister('r2');
    expect(posState.session).toEqual({ id: 'cs2', status: 'OPEN' });
    server.on('GET', '/cash-register/current', answer);
    await refreshCashSession();
    expect(posState.session).toBeNull();
  });

  it('a server error refreshing the cash session fails and keeps the session', async () => {
    await chooseRegister('r2');
    server.on('GET', '/cash-register/current', refusal(500, 'BROKEN'));
    await expect(refreshCashSession()).rejects.toMatchObject({ status: 500 });
    expect(posState.session).toEqual({ id: 'cs2', status: 'OPEN' });
  });

  it('refuses a register that is not active in the branch', async () => {
    await expect(chooseRegister('r9')).rejects.toMatchObject({ key: 'errChooseRegister' });
  });

  it('adopts the carts held while no register was chosen', async () => {
    const cart = retailCart(undefined, { cartId: 'held-1', context: { deviceId: null, currency: 'SAR' } });
    bridge.store.set('t1:m1:b1:unassigned', 'held', [{ id: 'held-1', cart, savedAt: 'x' }]);
    await chooseRegister('r2');
    expect(posState.held.map((entry) => [entry.id, entry.cart.context.deviceId])).toEqual([['held-1', 'r2']]);
    expect(bridge.store.get('t1:m1:b1:r2', 'held')).toHaveLength(1);
    expect(bridge.store.get('t1:m1:b1:unassigned', 'held')).toEqual([]);
  });

  it('a failed load never lets the old register\'s lists overwrite the new one\'s', async () => {
    posState.outbox = [{ id: 'old', status: 'UNCERTAIN', scope: SCOPE }];
    posState.held = [{ id: 'h-old', cart: retailCart() }];
    const queued = [{ id: 'theirs', kind: 'OFFLINE_SALE', status: 'QUEUED', scope: 't1:m1:b1:r2' }];
    bridge.store.set('t1:m1:b1:r2', 'outbox', queued);
    bridge.store.fail({ command: 'store_load', scope: 't1:m1:b1:r2', key: 'outbox' });
    await expect(chooseRegister('r2')).rejects.toBe('Local storage failed');
    expect([posState.outbox, posState.held, posState.scopeLoaded]).toEqual([[], [], false]);
    posState.cart = retailCart(undefined, { cartId: 'new-cart' });
    await expect(holdCart()).rejects.toMatchObject({ key: 'errScopeNotLoaded' });
    await expect(syncOutbox()).resolves.toEqual({ failures: [] });
    expect(storedJobs(bridge.store, 't1:m1:b1:r2', 'outbox')).toEqual(queued);
  });

  it('says offline selling is unavailable when its context cannot be cached', async () => {
    bridge = installBridge({ server, store: bridge.store, commands: { cache_offline_context: () => { throw new Error('Offline context is too large'); } } });
    const { setSessionLive } = await import('../core/client-state.js');
    setSessionLive(true);
    await chooseRegister('r2');
    expect(posState.deviceId).toBe('r2');
    expect(posState.notice).toBe('noticeOfflineUnavailable');
  });
});

describe('printer records', () => {
  it('live in the device scope, shared by the register\'s cashiers', async () => {
    await savePrinterSettings({ printers: [{ id: 'p' }], defaultPrinterId: 'p', stationPrinters: { BAR: 'p' } });
    await savePrintJobs([{ id: 'job', status: 'PRINTED' }]);
    expect(bridge.store.get(DEVICE, 'printers')).toEqual([{ id: 'p' }]);
    expect(bridge.store.get(DEVICE, 'printer-routing')).toEqual({ defaultPrinterId: 'p', stationPrinters: { BAR: 'p' } });
    expect(bridge.store.get(DEVICE, 'print-jobs')).toEqual([{ id: 'job', status: 'PRINTED' }]);
    posState.principal = { ...MEMBER, member: { id: 'm2' } };
    await loadScopeData();
    expect([posState.printers, posState.defaultPrinterId, posState.printJobs]).toEqual([[{ id: 'p' }], 'p', [{ id: 'job', status: 'PRINTED' }]]);
  });

  it.each([
    ['printers', () => savePrinterSettings({ printers: [] })],
    ['print jobs', () => savePrintJobs([])],
  ])('saving %s without a register fails with errChooseRegister', async (name, save) => {
    posState.deviceId = '';
    await expect(save()).rejects.toMatchObject({ key: 'errChooseRegister' });
  });

  it('without a register the printer lists are empty', async () => {
    bridge.store.set(DEVICE, 'printers', [{ id: 'p' }]);
    posState.deviceId = '';
    await loadScopeData();
    expect([posState.printers, posState.printJobs]).toEqual([[], []]);
  });
});

describe('the cart', () => {
  it('merges the same retail product and keeps restaurant lines apart', () => {
    addToCart(PRODUCT);
    addToCart(PRODUCT);
    expect(posState.cart.lines.map((line) => line.quantity)).toEqual([2]);
    posState.configuration = { profile: 'QUICK_SERVICE', capabilities: {} };
    startNewCart();
    addToCart(PRODUCT);
    addToCart(PRODUCT);
    expect(posState.cart.lines.map((line) => line.quantity)).toEqual([1, 1]);
    expect(posState.cart.lines[0].extensions.filter((ext) => ext.type === 'RESTAURANT')).toHaveLength(1);
  });

  it('starts the next sale without the last sale\'s banners', () => {
    const before = posState.cart.cartId;
    Object.assign(posState, { lastResult: { status: 'COMPLETED' }, notice: 'sent', error: '' });
    startNextSale();
    expect([posState.notice, posState.error, posState.lastResult]).toEqual(['', '', null]);
    expect(posState.cart.cartId).not.toBe(before);
  });

  it('changes nothing while a checkout of the cart is pending', () => {
    addToCart(PRODUCT);
    posState.outbox = [{ id: 'j', status: 'UNCERTAIN', payload: { cart: { cartId: posState.cart.cartId } } }];
    addToCart(PRODUCT);
    changeQuantity(posState.cart.lines[0].clientLineId, -1);
    expect(posState.cart.lines.map((line) => line.quantity)).toEqual([1]);
  });

  it('drops the quote on a change and removes a line at zero', () => {
    addToCart(PRODUCT);
    posState.quote = { total: 1 };
    changeQuantity(posState.cart.lines[0].clientLineId, -1);
    expect([posState.quote, posState.cart.lines]).toEqual([null, []]);
  });

  it('a hold retried after a failed save keeps one copy of the cart', async () => {
    addToCart(PRODUCT);
    const cart = posState.cart;
    bridge.store.fail({ key: 'held' });
    await expect(holdCart()).rejects.toBe('Local storage failed');
    expect(posState.held).toEqual([]);
    expect(posState.cart).toBe(cart);
    await holdCart();
    await expect(holdCart()).resolves.toBeUndefined();  // the new cart is empty
    expect(bridge.store.get(SCOPE, 'held').map((entry) => entry.id)).toEqual([cart.cartId]);
  });

  it('recalls a held cart with a new key, holding the unfinished one first', async () => {
    addToCart(PRODUCT);
    const first = posState.cart;
    await holdCart();
    addToCart({ ...PRODUCT, id: 'p2' });
    const second = posState.cart;
    await recallHeldCart(first.cartId);
    expect(posState.cart.cartId).toBe(first.cartId);
    expect(posState.cart.idempotencyKey).not.toBe(first.idempotencyKey);
    expect(posState.held.map((entry) => entry.id)).toEqual([second.cartId]);
  });
});

describe('confirmTotal', () => {
  it.each([
    ['no lines', () => { posState.cart = retailCart([]); }, 'errAddItem'],
    ['no register', () => { posState.deviceId = ''; }, 'errChooseRegisterCheckout'],
    ['no open shift', () => { posState.session = { id: 'cs1', status: 'CLOSED' }; }, 'errStartShift'],
  ])('refuses with %s', async (name, arrange, key) => {
    posState.cart = retailCart();
    arrange();
    await expect(confirmTotal()).rejects.toMatchObject({ key });
  });

  it('going offline drops the online quote; confirming again gives the local one', async () => {
    posState.cart = retailCart();
    server.on('POST', '/pos/quote', (request) => quoteFor(request.body.cart));
    await confirmTotal();
    expect(posState.quote.quoteId).toBe('q1');
    handleOffline();
    expect(posState.quote).toBeNull();
    await confirmTotal();
    expect(posState.quote).toMatchObject({ offline: true, quoteId: `offline-${posState.cart.cartId}`, total: 23 });
  });

  it('offline, gives every blocker at once', async () => {
    posState.online = false;
    posState.cart = retailCart(undefined, { pricing: { tip: { type: 'FIXED', value: 1 } } });
    posState.offlinePreparedAt = 0;
    await expect(confirmTotal()).rejects.toMatchObject({ keys: ['offlineRenewAuthorization', 'offlineDiscountsOnline'] });
  });

  it('offline, needs the permission to sell', async () => {
    posState.online = false;
    posState.principal.scopes = ['cashRegister:manage'];
    posState.cart = retailCart();
    await expect(confirmTotal()).rejects.toMatchObject({ key: 'errOfflinePermission' });
  });
});

describe('takePayment online', () => {
  it('saves the checkout before sending it', async () => {
    onlineCart();
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1', receiptNumber: 'R-1' });
    await takePayment(cash);
    const order = storeCalls(bridge.calls);
    expect(order.indexOf('store_save outbox')).toBeGreaterThanOrEqual(0);
    expect(order.indexOf('store_save outbox')).toBeLessThan(order.indexOf('api POST /pos/checkout'));
  });

  // [what answers first, what the done screen shows with the sale, busy once it shows]
  it.each([
    ['the receipt', { receiptNumber: 'R-1' }, false],
    ['the saved outcome', null, true],
  ])('when %s answers first, the sale shows with what is in by then and its saved job, never a receipt before its outcome is saved', async (first, withSale, busyOnceShown) => {
    const deferred = () => { let resolve; const promise = new Promise((done) => { resolve = done; }); return { promise, resolve }; };
    const gates = { receipt: deferred(), outcome: deferred() };
    const store = fakeStore();
    const save = store.save.bind(store);
    let answered = false;
    let outcomeWaits = false;
    store.save = async (args) => {
      if (answered && args.key.startsWith('outbox:')) {
        outcomeWaits = true;
        await gates.outcome.promise;
      }
      return save(args);
    };
    bridge = installBridge({ store, server, api: async (args) => {
      if (args.path.endsWith('/receipt')) await gates.receipt.promise;
      const reply = await server.handle(args);
      if (args.path === '/pos/checkout') answered = true;
      return { status: reply.status, body: reply.body, warning: null };
    } });
    signedInRegister();
    startNewCart();
    onlineCart();
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1', receiptNumber: 'R-1' });
    const seen = {};
    // The step ends in the turn the sale shows when nothing is left to wait
    // for, so the screens do not render again for busy a few turns later.
    const stopResult = watch(() => posState.lastResult, () => {
      seen.withSale = posState.lastReceipt;
      queueMicrotask(() => { seen.busyOnceShown = posState.busy; });
    }, { flush: 'sync' });
    const stopReceipt = watch(() => posState.lastReceipt, () => { seen.savedFirst = storedOutbox()[0]?.status; }, { flush: 'sync' });
    // What the screens read of the sale changes in one turn: the list that
    // shows its job completed, and the sale.
    const stopList = watch(() => posState.outbox, (list) => {
      if (list.some((job) => job.status === 'COMPLETED')) seen.listWithSale ??= posState.lastResult?.status ?? null;
    }, { flush: 'sync' });
    const payment = runStep((ended) => takePayment(cash, { whenShown: ended }));
    const settle = () => new Promise((done) => { setTimeout(done, 0); });
    try {
      await vi.waitFor(() => expect(outcomeWaits && bridge.calls.some((call) => call.path === '/sales/s1/receipt')).toBe(true));
      for (const gate of first === 'the receipt' ? ['receipt', 'outcome'] : ['outcome', 'receipt']) {
        gates[gate].resolve();
        await settle();
      }
    } finally {
      gates.receipt.resolve();
      gates.outcome.resolve();
      await payment;
      stopResult();
      stopReceipt();
      stopList();
    }
    expect(seen.listWithSale).toBe('COMPLETED');
    expect(seen.withSale).toEqual(withSale);
    expect(seen.busyOnceShown).toBe(busyOnceShown);
    expect(posState.busy).toBe(false);
    expect(seen.savedFirst).toBe('COMPLETED');
    expect(posState.lastReceipt).toEqual({ receiptNumber: 'R-1' });
  });

  const outcomes = [
    ['COMPLETED', () => ({ status: 'COMPLETED', saleId: 's1', receiptNumber: 'R-1' }), cash,
      { status: 'COMPLETED' }, () => {
        expect(posState.lastResult).toMatchObject({ status: 'COMPLETED', saleId: 's1' });
        expect(posState.lastReceipt).toEqual({ receiptNumber: 'R-1' });
      }],
    ['another status', () => ({ status: 'PENDING_PAYMENT', saleId: 's1' }), cash,
      { status: 'REVIEW' }, () => expect(posState.notice).toBe('noticeIncompleteCheckout')],
    ['a refusal after a card tender', () => refusal(422, 'VALIDATION_ERROR', 'Card declined'), card,
      { status: 'REJECTED', moneyMayBeCollected: true, collectedTenders: [{ kind: 'CARD', amount: 23, reference: '4242' }] },
      (cart, key) => expect(cart.idempotencyKey).not.toBe(key)],
    ['a refusal after cash', () => refusal(422, 'VALIDATION_ERROR', 'No'), cash,
      { status: 'REJECTED' }, (cart, key, job) => expect(job.moneyMayBeCollected).toBeUndefined()],
    ['an expired quote', () => refusal(409, 'POS_QUOTE_EXPIRED', 'Expired'), cash,
      { status: 'REJECTED', quoteRefreshRequired: true }, () => expect(posState.quote).toBeNull()],
    ['a request in flight', () => refusal(409, 'IDEMPOTENCY_IN_FLIGHT', 'Busy'), cash, { status: 'UNCERTAIN' }, () => {}],
    ['a tender still pending', () => refusal(503, 'TENDER_PENDING', 'Wait'), cash, { status: 'UNCERTAIN' }, () => {}],
    ['a dropped answer', () => { throw 'TRANSIENT: The connection closed before the answer.'; }, cash, { status: 'UNCERTAIN' }, () => {}],
    ['an ended session', () => refusal(401, 'UNAUTHENTICATED', 'No'), cash,
      { status: 'SUBMITTING', error: 'Your session ended. Sign in again; pending sales are kept on this device.' },
      () => expect(posState.signInRequired).toBe(true)],
  ];

  it.each(outcomes)('%s', async (name, answer, tenders, expected, check) => {
    const cart = onlineCart();
    const key = cart.idempotencyKey;
    server.on('POST', '/pos/checkout', answer);
    const completed = expected.status === 'COMPLETED' || expected.status === 'REVIEW';
    if (completed) await takePayment(tenders);
    else await expect(takePayment(tenders)).rejects.toBeTruthy();
    const [job] = posState.outbox;
    expect(job).toMatchObject({ id: key, ...expected });
    expect(storedOutbox()).toEqual([expect.objectContaining({ id: key, status: expected.status })]);
    expect(server.sent('POST', '/pos/checkout')[0].key).toBe(key);
    check(cart, key, job);
  });

  it('a failed save of a new checkout sends nothing and keeps nothing in memory', async () => {
    onlineCart();
    bridge.store.fail({ key: 'outbox' });
    await expect(takePayment(cash)).rejects.toBe('Local storage failed');
    expect(posState.outbox).toEqual([]);
    expect(server.sent('POST', '/pos/checkout')).toEqual([]);
  });

  it('an outbox that would not fit in its record fails the payment before anything is sent', async () => {
    onlineCart();
    posState.outbox = [{ id: 'big', status: 'UNCERTAIN', note: 'x'.repeat(RECORD_LIMIT_BYTES) }];
    await expect(takePayment(cash)).rejects.toThrow('Stored record is too large');
    expect(server.sent('POST', '/pos/checkout')).toEqual([]);
    expect(posState.outbox.map((job) => job.id)).toEqual(['big']);
  }, 30_000);

  it('prunes old final jobs when the outbox moves its old jobs out', async () => {
    onlineCart();
    const old = new Date(NOW - 30 * 86_400_000).toISOString();
    posState.outbox = Array.from({ length: 600 }, (_, n) => ({ id: `f${n}`, status: 'COMPLETED', finishedAt: old }));
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's1' });
    await takePayment(cash);
    // Pruned to the newest 500 while the new checkout still waited; it completed after.
    expect(storedOutbox()).toHaveLength(501);
    expect(storedOutbox().at(-1)).toMatchObject({ id: posState.cart.idempotencyKey, status: 'COMPLETED' });
    expect(bridge.store.get(SCOPE, 'outbox').length).toBeLessThanOrEqual(OPEN_FINAL_LIMIT);
    expect(keptJobs('outbox')).toHaveLength(501);
  });

  it('a cart already submitted, then refused, needs a new total and a new key', async () => {
    const cart = onlineCart();
    const firstKey = cart.idempotencyKey;
    posState.outbox = [{ id: firstKey, status: 'UNCERTAIN', payload: { cart: { cartId: cart.cartId } } }];
    await expect(takePayment(cash)).rejects.toMatchObject({ key: 'errCartSubmitted' });
    posState.outbox[0].status = 'REJECTED';
    await expect(takePayment(cash)).rejects.toMatchObject({ key: 'errConfirmTotalAgain' });
    expect(cart.idempotencyKey).not.toBe(firstKey);
    expect(posState.quote).toBeNull();
    posState.quote = quoteFor(cart);
    server.on('POST', '/pos/checkout', { status: 'COMPLETED', saleId: 's2' });
    await takePayment(cash);
    expect(posState.outbox.map((job) => job.status)).toEqual(['REJECTED', 'COMPLETED']);
  });
});

describe('takePayment offline', () => {
  beforeEach(() => {
    posState.online = false;
    posState.cart = retailCart();
    posState.quote = { ...quoteFor(posState.cart), offline: true, quoteId: `offline-${posState.cart.cartId}` };
  });

  it('queues the sale on disk with its local receipt', async () => {
    await takePayment([{ tenderId: 't1', kind: 'CASH', amount: 23 }], { cashReceived: 50 });
    const [sale] = storedOutbox();
    expect(sale).toMatchObject({ kind: 'OFFLINE_SALE', status: 'QUEUED', memberName: 'Amal Saleh', sessionId: 'cs1' });
    expect(sale.tenders[0]).toMatchObject({ tendered: 50, change: 27 });
    expect(posState.lastResult).toMatchObject({ status: 'OFFLINE_QUEUED', receiptNumber: sale.localReceipt });
    expect(posState.notice).toEqual({ key: 'offlineSavedNotice', params: { receipt: sale.localReceipt } });
  });

  it('a failed save loses nothing silently: the step fails and no sale is listed', async () => {
    bridge.store.fail({ key: 'outbox' });
    await expect(takePayment([{ tenderId: 't1', kind: 'CASH', amount: 23 }])).rejects.toBe('Local storage failed');
    expect(posState.outbox).toEqual([]);
    expect(posState.lastResult).toBeNull();
  });
});

describe('loadCatalogue', () => {
  const many = Array.from({ length: 250 }, (_, n) => ({ id: `p${n}`, name: `Item ${n}`, categoryId: n % 2 ? 'odd' : 'even', barcode: `b${n}` }));

  beforeEach(() => {
    bridge.store.set(SCOPE, 'catalogue:PRODUCT', { items: many, categories: [{ id: 'odd' }], total: 250, savedAt: '2026-03-01T08:00:00.000Z' });
  });

  it.each([
    [1, '', '', 100, 250, 1],
    [3, '', '', 50, 250, 3],
    [9, '', '', 50, 250, 3],
    [1, 'odd', '', 100, 125, 1],
    [1, '', 'item 24', 11, 11, 1],
  ])('offline page %i, category %s, search %s', async (page, categoryId, search, shown, total, shownPage) => {
    Object.assign(posState, { online: false, page, categoryId, search });
    await loadCatalogue();
    expect([posState.items.length, posState.total, posState.page]).toEqual([shown, total, shownPage]);
    expect(posState.notice).toEqual({ key: 'noticeCachedCatalogue', params: { time: '2026-03-01T08:00:00.000Z' }, dates: ['time'] });
  });

  it.each([
    [refusal(503, 'UNAVAILABLE'), true],
    [refusal(429, 'SLOW_DOWN'), true],
    [() => { throw 'TRANSIENT: down'; }, true],
    [refusal(404, 'NOT_FOUND'), false],
    [refusal(403, 'FORBIDDEN'), false],
  ])('online failure %j falls back: %s', async (answer, fallsBack) => {
    server.on('GET', '/catalogue/products', answer);
    if (fallsBack) {
      await loadCatalogue();
      expect(posState.items).toHaveLength(100);
    } else {
      await expect(loadCatalogue()).rejects.toBeTruthy();
    }
  });

  it('offline without any saved catalogue fails', async () => {
    bridge.store.records.clear();
    posState.online = false;
    await expect(loadCatalogue()).rejects.toMatchObject({ key: 'errCatalogueUnavailable' });
  });

  it('keeps only the latest of overlapping loads', async () => {
    let release;
    server.on('GET', '/catalogue/products', () => new Promise((done) => { release = () => done({ data: [{ id: 'late' }], total: 1 }); }), { times: 1 });
    server.on('GET', '/catalogue/categories', []);
    const first = loadCatalogue();
    await Promise.resolve();
    await new Promise((done) => { setTimeout(done, 0); });
    server.on('GET', '/catalogue/products', { data: [{ id: 'new' }], total: 1 });
    await loadCatalogue();
    release();
    await first;
    expect(posState.items).toEqual([{ id: 'new' }]);
  });
});

describe('loadScopeData', () => {
  it('drops old final jobs beyond the newest 500 when the scope is loaded', async () => {
    const old = new Date(NOW - 30 * 86_400_000).toISOString();
    bridge.store.set(SCOPE, 'outbox', [
      { id: 'waiting', status: 'UNCERTAIN', submittedAt: old, payload: {} },
      ...Array.from({ length: 520 }, (_, n) => ({ id: `f${n}`, status: 'COMPLETED', submittedAt: old })),
    ]);
    await loadScopeData();
    expect(keptJobs('outbox')).toHaveLength(501);
    expect(posState.outbox[0].id).toBe('waiting');
    expect(storedOutbox()).toHaveLength(501);
  });

  it('turns interrupted submissions into UNCERTAIN and saves them', async () => {
    bridge.store.set(SCOPE, 'outbox', [{ id: 'a', status: 'SUBMITTING', payload: {} }]);
    bridge.store.set(SCOPE, 'clock', 1234);
    await loadScopeData();
    expect(posState.outbox[0]).toMatchObject({ status: 'UNCERTAIN', migratedFrom: 'SUBMITTING' });
    expect(storedOutbox()[0].status).toBe('UNCERTAIN');
    expect(posState.lastSeenAt).toBe(1234);
    expect(bridge.store.get(DEVICE, 'scopes')).toEqual([SCOPE]);
  });
});

describe('signOutPos', () => {
  it('signs out with an unsettled checkout on screen, leaving the cart with its job', async () => {
    addToCart(PRODUCT);
    posState.outbox = [{ id: 'j', status: 'UNCERTAIN', scope: SCOPE, payload: { cart: { cartId: posState.cart.cartId } } }];
    await signOutPos();
    expect(posState.principal).toBeNull();
    expect(bridge.store.get(SCOPE, 'held')).toBeUndefined();
  });

  it('holds the unfinished cart, then resets and ends the session', async () => {
    addToCart(PRODUCT);
    const cart = posState.cart;
    await signOutPos();
    expect(bridge.store.get(SCOPE, 'held').map((entry) => entry.id)).toEqual([cart.cartId]);
    expect([posState.principal, posState.cart, posState.online]).toEqual([null, null, true]);
    expect(bridge.calls.some((call) => call.command === 'session_logout')).toBe(true);
  });
});

