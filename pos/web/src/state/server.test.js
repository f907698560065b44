// The outbox against the real test business server over HTTPS on loopback.
import { describe, it, expect, beforeAll, afterAll, beforeEach, afterEach, vi } from 'vitest';
import { posState } from './pos-state.js';
import {
  takePayment, confirmTotal, startNewCart, addToCart, completeSignIn, loadCatalogue,
} from './workflow.js';
import { appHeartbeat } from './heartbeat.js';
import { prepareOffline } from './prepare.js';
import {
  syncOutbox, syncOfflineSale, resolveByIdempotencyKey, queueAction, sendAction,
} from './outbox.js';
import { RESEND_WINDOW_MS } from './jobs.js';
import {
  installBridge, signedInRegister, storedJobs, setBusinessRecord, PRODUCT, SCOPE, MEMBER,
} from './test-support.js';
import { storedScope } from './records.js';
import { resetPosState } from './pos-state.js';
import { startTestServer } from './server-harness.js';

let server;
let bridge;

beforeAll(async () => {
  server = await startTestServer();
}, 30_000);

afterAll(async () => {
  await server?.stop();
});

beforeEach(async () => {
  await server.reset();
  bridge = installBridge({ api: (args) => server.apiRequest(args) });
  signedInRegister();
  startNewCart();
  addToCart(PRODUCT);
});

afterEach(() => {
  vi.useRealTimers();
});

const cash = () => [{ tenderId: 'cash-1', kind: 'CASH', amount: posState.quote.total }];
const checkoutRequests = async () => (await server.requests()).filter((request) => request.target === '/api/v1/pos/checkout');
const keyOf = (request) => request.headers.find(([name]) => name.toLowerCase() === 'x-idempotency-key')?.[1];

async function payWithFault(fault) {
  await confirmTotal();
  const shop = await server.state();
  await server.setState({ ...shop, faults: [fault] });
  await expect(takePayment(cash())).rejects.toBeTruthy();
  return posState.outbox.at(-1);
}

async function queueOfflineSale() {
  posState.online = false;
  await confirmTotal();
  await takePayment(cash(), { cashReceived: 50 });
  posState.online = true;
  return posState.outbox.at(-1);
}

describe('offline sales against the test business server', () => {
  it('a changed price waits for review, then syncs with the approved cash adjustment', async () => {
    const sale = await queueOfflineSale();
    const shop = await server.state();
    await server.setState({ ...shop, priceDelta: 1 });
    await syncOutbox();
    expect(sale.status).toBe('PRICE_REVIEW');
    await syncOfflineSale(sale, { reason: 'New price list', cashAdjustment: 1 });
    expect(sale.status).toBe('COMPLETED');
    const [recorded] = (await server.state()).sales;
    expect(recorded).toMatchObject({ idempotencyKey: sale.id, checkoutKey: sale.id, total: sale.offlineTotals.total + 1 });
    expect(recorded.offline).toMatchObject({ occurredAt: sale.createdAt, sessionId: 'cs1', priceReview: { cashAdjustment: 1 } });
  });

  it('an expired quote at checkout is retried once under the retry key and found by it', async () => {
    const sale = await queueOfflineSale();
    const shop = await server.state();
    await server.setState({ ...shop, faults: [{ op: 'checkout', status: 409, code: 'POS_QUOTE_EXPIRED', times: 1 }] });
    await syncOutbox();
    expect(sale).toMatchObject({ status: 'COMPLETED', transportKey: `${sale.id}:rq1` });
    expect((await checkoutRequests()).map(keyOf)).toEqual([sale.id, `${sale.id}:rq1`]);
    expect((await server.state()).sales.map((entry) => entry.checkoutKey)).toEqual([`${sale.id}:rq1`]);
  });

  it('a refusal of the cash session leaves the sale for reconciliation', async () => {
    const sale = await queueOfflineSale();
    const shop = await server.state();
    await server.setState({ ...shop, faults: [{ op: 'quote', status: 422, code: 'CASH_SESSION_CLOSED', message: 'The shift is closed.' }] });
    await expect(syncOutbox()).rejects.toMatchObject({ key: 'errSyncFailures' });
    expect(sale.status).toBe('NEEDS_RECONCILIATION');
    expect(sale.error).toMatch(/cash session\. .*The shift is closed\.$/);
  });
});

describe('the outbox against the test business server', () => {
  it('a dropped answer resent with the same key is recorded once', async () => {
    const job = await payWithFault({ op: 'checkout', record: true, drop: 'before_head', times: 1 });
    expect(job.status).toBe('UNCERTAIN');
    expect(storedJobs(bridge.store, SCOPE, 'outbox')[0].status).toBe('UNCERTAIN');
    await syncOutbox();
    expect(job).toMatchObject({ status: 'COMPLETED', result: { status: 'COMPLETED', saleId: 'sale-1' } });
    const shop = await server.state();
    expect(shop.executed.checkout).toBe(1);
    expect(shop.sales).toHaveLength(1);
    expect((await checkoutRequests()).map(keyOf)).toEqual([job.id, job.id]);
  });

  it('a checkout in flight is uncertain, then resolved by its key once the resend window closed', async () => {
    const job = await payWithFault({ op: 'checkout', inFlight: true, times: 1 });
    expect([job.status, job.errorCode]).toEqual(['UNCERTAIN', 'IDEMPOTENCY_IN_FLIGHT']);
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.parse(job.submittedAt) + RESEND_WINDOW_MS);
    await syncOutbox();
    expect(job).toMatchObject({ status: 'RESOLVED', reconciliation: { outcome: 'COMPLETED', saleNumber: 'S-00001', saleId: 'sale-1', automatic: true } });
    expect(await checkoutRequests()).toHaveLength(1);
  });

  it('the key lookup settles only the sale recorded under the job\'s key', async () => {
    // Another cart's sale is on the server; this job's checkout never arrived.
    await confirmTotal();
    await takePayment(cash());
    expect(posState.outbox[0].status).toBe('COMPLETED');
    startNewCart();
    addToCart(PRODUCT);
    const job = await payWithFault({ op: 'checkout', drop: 'before_head', times: 1 });
    expect(job.status).toBe('UNCERTAIN');
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.parse(job.submittedAt) + RESEND_WINDOW_MS);
    const shop = await server.state();
    await server.setState({ ...shop, ignoreSalesFilter: true });
    expect(await resolveByIdempotencyKey(job)).toBe(false);
    await server.setState({ ...shop, ignoreSalesFilter: false });
    expect(await resolveByIdempotencyKey(job)).toBe(false);
    expect(job.status).toBe('UNCERTAIN');
    expect((await server.state()).sales).toHaveLength(1);
  });
});

describe('business writes against the test business server', () => {
  it('a cash movement whose answer was lost is carried out once when resent by hand', async () => {
    await server.setState({ faults: [{ op: 'action', record: true, drop: 'before_head', times: 1 }] });
    await expect(queueAction('/cash-register/movements', { type: 'IN', amount: 50 })).rejects.toBeTruthy();
    const [job] = posState.actions;
    expect(job.status).toBe('UNCERTAIN');
    await expect(queueAction('/cash-register/movements', { type: 'IN', amount: 50 })).rejects.toMatchObject({ key: 'errReconcileEarlier' });
    await sendAction(job);
    expect(job.status).toBe('COMPLETED');
    const shop = await server.state();
    expect([shop.executed.action, shop.actions]).toEqual([1, [{ method: 'POST', path: '/cash-register/movements', key: job.id, body: { type: 'IN', amount: 50 } }]]);
  });
});

describe('a register day against the test business server', () => {
  const products = Array.from({ length: 130 }, (_, n) => ({
    id: `p${n}`, name: `Product ${n}`, price: 10 + n, taxRate: 15, categoryId: n % 2 ? 'c-odd' : 'c-even', supplier: 'kept on the server',
  }));

  beforeEach(async () => {
    await server.setState({
      principal: MEMBER,
      bootstrap: { tenant: { id: 't1', name: 'Shop', currency: 'SAR', retailPricesTaxInc: true }, locations: [{ id: 'b1', name: 'Main' }] },
      devices: { b1: [{ id: 'r1', name: 'Till 1', isActive: true }, { id: 'r0', name: 'Old', isActive: false }] },
      configuration: { profile: 'RETAIL', capabilities: { offlineCarts: true }, configurationRevision: 'rev-7' },
      printerConfigurations: { r1: { printers: [{ id: 'kitchen' }], defaultPrinterId: 'kitchen', stationPrinters: {} } },
      sessions: { r1: { id: 'cs9', status: 'OPEN' } },
      catalogue: { products, categories: [{ id: 'c-odd' }, { id: 'c-even' }] },
    });
    resetPosState();
    bridge = installBridge({
      store: bridge.store,
      api: (args) => server.apiRequest(args),
      commands: { session_login: () => null },
    });
    await setBusinessRecord(bridge.store, 'https://127.0.0.1', 'terminal:t1:m1', 'assignment', { locationId: 'b1', deviceId: 'r1' });
  });

  it('signs in to the remembered register, sells, prints its receipt and beats', async () => {
    await completeSignIn({ server: 'https://127.0.0.1', clientId: 'pos', email: 'amal@example.test', password: 'pw' });
    expect(posState).toMatchObject({ locationId: 'b1', deviceId: 'r1', session: { id: 'cs9', status: 'OPEN' }, total: 130, scopeLoaded: true });
    expect(posState.devices.map((device) => device.id)).toEqual(['r1']);
    expect(posState.printers).toEqual([{ id: 'kitchen' }]);
    expect(posState.items).toHaveLength(100);
    posState.page = 2;
    posState.categoryId = 'c-odd';
    await loadCatalogue();
    expect([posState.items.length, posState.total]).toEqual([0, 65]);
    addToCart(products[3]);
    addToCart(products[3]);
    await confirmTotal();
    await takePayment([{ tenderId: 'cash-1', kind: 'CASH', amount: posState.quote.total }], { cashReceived: 50 });
    expect(posState.lastResult).toMatchObject({ status: 'COMPLETED', saleId: 'sale-1' });
    expect(posState.lastReceipt).toMatchObject({ saleId: 'sale-1', receiptNumber: 'R-00001' });
    await appHeartbeat();
    const { heartbeats } = await server.state();
    expect(heartbeats).toEqual([{ deviceId: 'r1', body: { appVersion: '0.1.0', online: true, queueCount: 0, configurationRevision: 'rev-7' }, key: expect.any(String) }]);
  });

  it('prepares the register for offline selling through every catalogue page', async () => {
    await completeSignIn({ server: 'https://127.0.0.1', clientId: 'pos', email: 'amal@example.test', password: 'pw' });
    startNewCart();
    await prepareOffline();
    // Stored under the business the register signed in to.
    const saved = bridge.store.get(storedScope('t1:m1:b1:r1'), 'offline-catalogue:PRODUCT');
    expect(saved.items).toHaveLength(130);
    expect(saved.items[0]).not.toHaveProperty('supplier');
    const context = bridge.calls.filter((call) => call.command === 'cache_offline_context').at(-1).context;
    expect(context).toMatchObject({ deviceId: 'r1', devices: [{ id: 'r1' }], session: { id: 'cs9', status: 'OPEN' } });
  });
});

describe('a cash shift and business day against the test business server', () => {
  beforeEach(async () => {
    await server.setState({
      principal: MEMBER,
      shifts: [{ id: 's1', name: 'Morning', isActive: true }],
      closingOptions: { safe: [{ id: 'safe-1', name: 'Main safe' }], member: [] },
      sessions: {},
    });
    posState.session = null;
  });

  it('counts the cash of the register\'s sales in the expected cash, and the card not', async () => {
    await queueAction('/cash-register/open', { locationId: 'b1', posDeviceId: 'r1', openingBalance: 100, posShiftId: 's1' });
    const current = () => server.apiRequest({ path: '/cash-register/current?locationId=b1&posDeviceId=r1' }).then((answer) => answer.body.data.session);
    posState.session = await current();
    await confirmTotal();
    const total = posState.quote.total;
    await takePayment(cash());
    startNewCart();
    addToCart(PRODUCT);
    await confirmTotal();
    await takePayment([{ tenderId: 'card-1', kind: 'CARD', amount: posState.quote.total, reference: '4242' }]);
    const session = await current();
    expect(session.totals).toMatchObject({ cashSales: total, expected: 100 + total });
    const report = (await server.apiRequest({ path: `/cash-register/${session.id}/report` })).body.data;
    expect(report.totals).toMatchObject({ expectedCash: 100 + total, byMethod: { CASH: total }, salesCount: 2 });
  });

  it('opens a shift, records movements, reports, closes with the difference and then closes the day', async () => {
    await queueAction('/cash-register/open', { locationId: 'b1', posDeviceId: 'r1', openingBalance: 100, posShiftId: 's1' });
    const { session } = await server.apiRequest({ path: '/cash-register/current?locationId=b1&posDeviceId=r1' }).then((answer) => answer.body.data);
    expect(session).toMatchObject({ status: 'OPEN', openingBalance: 100, totals: { expected: 100 } });
    await queueAction('/cash-register/movements', { sessionId: session.id, type: 'CASH_IN', amount: 20.1, reason: 'Change float' });
    await queueAction('/cash-register/movements', { sessionId: session.id, type: 'CASH_DROP', amount: 50, reason: 'To the safe' });
    const report = (await server.apiRequest({ path: `/cash-register/${session.id}/report` })).body.data;
    expect(report.totals).toMatchObject({ cashIn: 20.1, cashOut: 50, expectedCash: 70.1 });
    const blocked = (await server.apiRequest({ path: '/fnb/business-days/readiness?locationId=b1' })).body.data;
    expect(blocked.hardBlockers).toEqual([{ code: 'OPEN_CASH_SESSIONS', count: 1 }]);
    await expect(queueAction('/fnb/business-days/close', { locationId: 'b1', reason: 'End of day' })).rejects.toMatchObject({ status: 409 });
    const closed = await queueAction('/cash-register/close', {
      sessionId: session.id, actualClosing: 70.105, notes: 'Counted', deliveryParty: 'TREASURY', closeToSafeId: 'safe-1',
    });
    expect(closed).toMatchObject({ discrepancy: 0.01 });
    const ready = (await server.apiRequest({ path: '/fnb/business-days/readiness?locationId=b1' })).body.data;
    expect(ready.hardBlockers).toEqual([{ code: 'OPEN_CASH_SESSIONS', count: 0 }]);
    await queueAction('/fnb/business-days/close', { locationId: 'b1', reason: 'End of day' });
    const shop = await server.state();
    expect(shop.businessDays).toEqual([{ locationId: 'b1', reason: 'End of day', closedAt: expect.any(String) }]);
    expect(shop.sessions).toEqual({});
  });

  it('refuses a close of cash without a recipient and a second open shift', async () => {
    await queueAction('/cash-register/open', { locationId: 'b1', posDeviceId: 'r1', openingBalance: 0 });
    await expect(queueAction('/cash-register/open', { locationId: 'b1', posDeviceId: 'r1', openingBalance: 0 })).rejects.toMatchObject({ status: 409 });
    const { sessions } = await server.state();
    await expect(queueAction('/cash-register/close', { sessionId: sessions.r1.id, actualClosing: 5, notes: '' })).rejects.toMatchObject({ status: 400 });
  });
});
