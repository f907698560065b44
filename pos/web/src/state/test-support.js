// Test doubles for the state layer: a store (a map with injectable failures
// and a log of calls), a scripted business server behind `api_request`, and a
// signed-in register.
import { setBridge } from '../bridge.js';
import { forgetDamagedRecords } from './store-health.js';
import { posState, resetPosState } from './pos-state.js';
import { forgetRegisteredScopes, forgetReportedCount } from './bookkeeping.js';
import { forgetBusiness, businessDigest } from './records.js';

export function fakeStore() {
  const records = new Map();
  const failures = [];
  const id = (scope, key) => `${scope}\u0000${key}`;
  return {
    records,
    get(scope, key) {
      const text = records.get(id(scope, key));
      return text === undefined ? undefined : JSON.parse(text);
    },
    set(scope, key, value) {
      records.set(id(scope, key), typeof value === 'string' ? value : JSON.stringify(value));
    },
    /** The next `times` calls of command on scope/key (any when absent; key may be a RegExp) fail with message. */
    fail({ command = 'store_save', scope, key, times = 1, message = 'Local storage failed' } = {}) {
      failures.push({ command, scope, key, times, message });
    },
    take(command, scope, key) {
      const keyMatches = (wanted) => wanted === undefined || (wanted instanceof RegExp ? wanted.test(key) : wanted === key);
      const found = failures.find((entry) => entry.times > 0 && entry.command === command
        && (entry.scope === undefined || entry.scope === scope) && keyMatches(entry.key));
      if (!found) return null;
      found.times -= 1;
      return found.message;
    },
    load({ scope, key }) {
      const refused = this.take('store_load', scope, key);
      if (refused) throw refused;
      return records.get(id(scope, key)) ?? null;
    },
    scopes() {
      return [...new Set([...records.keys()].map((entry) => entry.split('\u0000')[0]))].sort();
    },
    keys({ scope }) {
      return [...records.keys()].map((entry) => entry.split('\u0000')).filter(([held]) => held === scope).map(([, key]) => key).sort();
    },
    save({ scope, key, value }) {
      const refused = this.take('store_save', scope, key);
      if (refused) throw refused;
      records.set(id(scope, key), value);
      return null;
    },
  };
}

/** Stores a record as this build keeps it for the business at `origin`. */
export async function setBusinessRecord(store, origin, scope, key, value) {
  store.set(`${await businessDigest(origin)}/${scope}`, key, value);
}

const envelope = (data) => ({ meta: { requestId: 'r1' }, data });

/**
 * A scripted server: `on(method, path, answer)` where answer is a value (sent
 * as a 200 envelope), {status, body} or a function of the request returning
 * either; a thrown text is a native failure ("TRANSIENT: ...").
 */
export function fakeServer() {
  const routes = [];
  const requests = [];
  const server = {
    requests,
    on(method, path, answer, { times } = {}) {
      routes.unshift({ method, path, answer, times });
      return server;
    },
    handle(request) {
      requests.push(request);
      const [pathOnly] = request.path.split('?');
      const route = routes.find((entry) => (entry.times === undefined || entry.times > 0)
        && entry.method === request.method
        && (entry.path instanceof RegExp ? entry.path.test(pathOnly) : entry.path === pathOnly));
      if (!route) return { status: 404, body: { error: { code: 'NOT_FOUND', message: `no ${request.method} ${pathOnly}` } } };
      if (route.times !== undefined) route.times -= 1;
      const answer = typeof route.answer === 'function' ? route.answer(request) : route.answer;
      if (answer && typeof answer === 'object' && 'status' in answer && 'body' in answer && Object.keys(answer).length <= 2) {
        return answer;
      }
      return { status: 200, body: envelope(answer) };
    },
    sent: (method, path) => requests.filter((request) => request.method === method && request.path.split('?')[0] === path),
  };
  return server;
}

export const refusal = (status, code, message = 'Refused.') => ({ status, body: { error: { code, message } } });

/** Installs a bridge over the store and server; every call goes into `calls`. */
export function installBridge({ store = fakeStore(), server = fakeServer(), commands = {}, api = null } = {}) {
  const calls = [];
  forgetRegisteredScopes(); // a fresh store has none
  forgetBusiness();
  forgetDamagedRecords();
  setBridge(async (command, args) => {
    calls.push({ command, ...args });
    await Promise.resolve();
    if (command === 'store_load') return store.load(args);
    if (command === 'store_save') return store.save(args);
    if (command === 'store_scopes') return store.scopes();
    if (command === 'store_keys') return store.keys(args);
    if (command === 'api_request' && api) return api(args);
    if (command === 'api_request') {
      const answer = await server.handle({ path: args.path, method: args.method, body: args.body, key: args.key });
      return { status: answer.status, body: answer.body, warning: null };
    }
    if (command in commands) return commands[command](args);
    if (['pos_pending', 'cache_offline_context', 'session_logout'].includes(command)) return null;
    throw new Error(`no fake for ${command}`);
  });
  return { store, server, calls };
}

export const MEMBER = {
  kind: 'member',
  member: { id: 'm1', name: 'Amal Saleh', user: { firstName: 'Amal', lastName: 'Saleh', email: 'amal@example.test' } },
  tenant: { id: 't1', timezone: 'Asia/Riyadh' },
  scopes: ['sales:create', 'sales:view', 'cashRegister:manage'],
};
export const SCOPE = 't1:m1:b1:r1';
export const DEVICE = 'device:t1:b1:r1';

/** A signed-in cashier on register r1 of branch b1, its scope loaded and empty. */
export function signedInRegister(overrides = {}) {
  resetPosState();
  forgetReportedCount();
  forgetRegisteredScopes();
  forgetBusiness();
  Object.assign(posState, {
    principal: JSON.parse(JSON.stringify(MEMBER)),
    tenant: { id: 't1', name: 'Shop', currency: 'SAR', timezone: 'Asia/Riyadh', retailPricesTaxInc: true, defaultSalesTaxRate: 15 },
    locations: [{ id: 'b1', name: 'Main' }],
    devices: [{ id: 'r1', name: 'Till 1', isActive: true }],
    locationId: 'b1',
    deviceId: 'r1',
    configuration: { profile: 'RETAIL', capabilities: { offlineCarts: true }, configurationRevision: 'rev-1' },
    session: { id: 'cs1', status: 'OPEN' },
    verifiedAt: Date.now(),
    offlinePreparedAt: Date.now(),
    scopeLoaded: true,
    online: true,
    busy: false,
    jobLocks: {},
    ...overrides,
  });
}

/**
 * Every job a scope's list keeps on disk: its archive records, oldest first,
 * then the jobs the list record names (by id through their own records).
 */
export function storedJobs(store, scope, key) {
  const index = store.get(scope, `${key}-archive`) ?? { first: 0, next: 0 };
  const archived = [];
  for (let number = index.first; number < index.next; number += 1) archived.push(...(store.get(scope, `${key}-archive:${number}`) ?? []));
  // As a load reads them: an id whose record is missing names no job.
  const listed = (store.get(scope, key) ?? []).map((entry) => (typeof entry === 'string' ? store.get(scope, `${key}:${entry}`) : entry))
    .filter((job) => job !== undefined && job !== null);
  return [...archived, ...listed];
}

/** The keys of a job list's records: the list record and its jobs' own records. */
export const jobRecordKeys = (key) => new RegExp(`^${key}(:|$)`);

export const PRODUCT = { id: 'p1', name: 'Tea', nameAr: 'شاي', price: 11.5, taxRate: 15, barcode: '111' };

export const storeCalls = (calls) => calls.filter((call) => call.command.startsWith('store_') || call.command === 'api_request')
  .map((call) => (call.command === 'api_request' ? `api ${call.method} ${call.path.split('?')[0]}` : `${call.command} ${call.key}`));

/** A retail cart on register r1 with the given lines (unit price, quantity, tax rate). */
export function retailCart(lines = [{ unitPrice: 11.5, quantity: 2, taxRate: 15 }], overrides = {}) {
  return {
    version: 1,
    cartId: 'cart-0001-aaaa',
    idempotencyKey: 'key-0001',
    source: 'RETAIL',
    context: { tenantId: 't1', locationId: 'b1', deviceId: 'r1', operatorId: 'm1', profile: 'RETAIL', currency: 'SAR', pricesTaxInclusive: true },
    customer: null,
    fulfilment: null,
    pricing: {},
    notes: '',
    lines: lines.map((line, n) => ({
      clientLineId: `line-${n}`,
      identity: { kind: 'PRODUCT', productId: `p${n}` },
      name: `Item ${n}`,
      nameAr: `Item ${n}`,
      taxCategory: 'S',
      extensions: [],
      displayTotals: { subtotal: line.unitPrice, discount: 0, tax: 0, total: line.unitPrice },
      ...line,
    })),
    displayTotals: { subtotal: 0, discount: 0, tax: 0, total: 0 },
    createdAt: new Date().toISOString(),
    updatedAt: new Date().toISOString(),
    ...overrides,
  };
}
