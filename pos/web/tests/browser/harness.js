// A minimal browser harness for the POS page: the Vite dev server on loopback
// and Debian's Chromium through playwright-core, with a fake native bridge
// whose store and business API are scripted by each test.
import { fileURLToPath } from 'node:url';
import { existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createServer } from 'vite';
import { chromium } from 'playwright-core';
import { beforeAll, afterAll, afterEach, expect } from 'vitest';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const CHROMIUM = process.env.POS_CHROMIUM || '/usr/bin/chromium';

export async function startHarness() {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium is needed for the browser tests: ${CHROMIUM} is missing`);
  const server = await createServer({
    root: ROOT, configFile: `${ROOT}/vite.config.js`, logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu'] });
  return {
    url: (path = '') => `http://127.0.0.1:${port}/pos/${path}`,
    browser,
    async stop() {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * A test file's harness, started once, and its pages: `open` opens one as
 * openPos does, and after each test the page opened last must have logged no
 * error, and is closed.
 */
export function pagePerTest() {
  let harness;
  let opened;
  beforeAll(async () => { harness = await startHarness(); });
  afterAll(async () => { await harness?.stop(); });
  afterEach(async () => {
    expect(opened.errors).toEqual([]);
    await opened.context.close();
  });
  return {
    async open(options) {
      opened = await openPos(harness, options);
      return opened;
    },
  };
}

// The business signInStaff signs in to, and the mark its records carry in the store.
const SHOP = 'https://shop.example.com';
const SHOP_MARK = createHash('sha256').update(SHOP).digest('hex').slice(0, 32);

/** Records as the page keeps them for the business signInStaff signs in to. */
const ofShop = (store) => Object.fromEntries(Object.entries(store).map(([id, value]) => [`${SHOP_MARK}/${id}`, value]));

/**
 * A page with the fake bridge: `api` maps "METHOD /path" to an answer (the
 * data of a 200 envelope, or {status, body}); `store` holds "scope\u0000key"
 * records of the business signed in to; other commands answer null. Calls
 * are kept in window.__calls.
 */
export async function openPos(harness, { api = {}, store = {}, desktop = { business: null, language: 'en', version: '0.1.0' }, viewport = { width: 1280, height: 800 }, path = '' } = {}) {
  const context = await harness.browser.newContext({ viewport });
  await context.addInitScript(({ api, store, desktop }) => {
    const records = new Map(Object.entries(store));
    const inScope = (scope) => [...records.keys()].map((id) => id.split('\u0000')).filter(([held]) => held === scope).map(([, key]) => key);
    window.__calls = [];
    window.__api = api;
    window.__TAVRENHOLD_DESKTOP_POS__ = Object.freeze(desktop);
    const envelope = (data) => ({ meta: { requestId: 'r' }, data });
    const answer = (path, method) => {
      const [bare] = path.split('?');
      const found = window.__api[`${method} ${bare}`];
      if (found === undefined) return { status: 404, body: { error: { code: 'NOT_FOUND', message: `no ${method} ${bare}` } }, warning: null };
      if (found && typeof found === 'object' && 'status' in found && 'body' in found) return { ...found, warning: null };
      return { status: 200, body: envelope(found), warning: null };
    };
    const invoke = async (command, args = {}) => {
      window.__calls.push({ command, ...args });
      if (command === 'store_load') return records.get(`${args.scope}\u0000${args.key}`) ?? null;
      if (command === 'store_save') { records.set(`${args.scope}\u0000${args.key}`, args.value); return null; }
      if (command === 'store_scopes') return [...new Set([...records.keys()].map((id) => id.split('\u0000')[0]))].sort();
      if (command === 'store_keys') return inScope(args.scope).sort();
      if (command === 'api_request') return answer(args.path, args.method || 'GET');
      if (command === 'offline_context') throw new Error('TRANSIENT: none');
      return null;
    };
    window.__TAVRENHOLD_SHELL__ = { core: { invoke } };
  }, { api, store: ofShop(store), desktop });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(harness.url(path));
  return { page, context, errors };
}

/**
 * A week of completed sales kept by a register, as the store record a
 * register of the earlier layout left (the outbox as one list): the page
 * moves it into its job records when it loads the scope.
 */
export function weekOfSales(scope, count = 2000, now = Date.now()) {
  const sales = Array.from({ length: count }, (_, n) => {
    const time = new Date(now - ((n % 160) * 3_600_000 + 60_000)).toISOString();
    return {
      id: `week-${n}`, scope, memberId: 'm1', memberName: 'Amal Saleh', submittedAt: time, finishedAt: time, status: 'COMPLETED',
      payload: { cart: { cartId: `week-cart-${n}`, lines: [] }, quote: { total: 5 }, tenders: [{ kind: 'CASH', amount: 5 }] },
      result: { status: 'COMPLETED', saleId: `week-sale-${n}`, receiptNumber: `W-${n}` },
    };
  });
  return { [`${scope}\u0000outbox`]: JSON.stringify(sales) };
}

/** The business a register signs in to: one branch, one register, an open shift optional. */
export function shopApi({ session = null, scopes = ['sales:create', 'sales:view', 'cashRegister:manage'], capabilities = { holdAndRecall: true } } = {}) {
  return {
    'GET /me': {
      kind: 'member', member: { id: 'm1', name: 'Amal Saleh' }, tenant: { id: 't1', timezone: 'Asia/Riyadh' }, scopes,
    },
    'GET /pos/bootstrap': { tenant: { id: 't1', name: 'Shop', currency: 'SAR', timezone: 'Asia/Riyadh' }, locations: [{ id: 'b1', name: 'Main' }] },
    'GET /cash-register/devices': { devices: [{ id: 'r1', name: 'Till 1', isActive: true }] },
    'GET /pos/configuration': { profile: 'RETAIL', capabilities, configurationRevision: 'rev-1' },
    'GET /cash-register/current': session ? { session } : { status: 404, body: { error: { code: 'NOT_FOUND', message: 'none' } } },
    'GET /cash-register/shifts': { shifts: [] },
    'GET /catalogue/products': { items: [], total: 0 },
    'GET /catalogue/categories': [],
    'GET /fnb/product-links': [],
    'GET /cash-register/devices/r1/printer-configuration': { status: 404, body: { error: { code: 'NOT_FOUND', message: 'none' } } },
  };
}

/** Signs in with a staff account through the form. */
export async function signInStaff(page) {
  await page.getByRole('button', { name: 'Other options' }).or(page.locator('summary', { hasText: 'Other options' })).first().click();
  await page.getByRole('button', { name: 'Sign in with staff account' }).click();
  await page.locator('#login-server').fill('shop.example.com');
  await page.locator('#login-clientId').fill('app-1');
  await page.locator('#login-email').fill('amal@example.test');
  await page.locator('#login-password').fill('account-pass');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
}

/** Makes the fake bridge answer `command` with `value`, every other command as before. */
export async function answerCommand(page, command, value) {
  await page.evaluate(([name, answer]) => {
    const base = window.__TAVRENHOLD_SHELL__.core.invoke;
    window.__TAVRENHOLD_SHELL__.core.invoke = async (called, args) => (called === name ? answer : base(called, args));
  }, [command, value]);
}

/** The store records of register r1 with these printers, the first the default. */
export function printerRecords(printers) {
  const device = 'device:t1:b1:r1';
  return {
    [`${device}\u0000printers`]: JSON.stringify(printers),
    [`${device}\u0000printer-routing`]: JSON.stringify({ defaultPrinterId: printers[0]?.id ?? '', stationPrinters: {} }),
  };
}

/** Switches a signed-in POS to Arabic through the More menu. */
export async function switchToArabic(page) {
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('button', { name: 'العربية' }).click();
}
