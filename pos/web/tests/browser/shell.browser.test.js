import { describe, it, expect } from 'vitest';
import { pagePerTest, shopApi, signInStaff } from './harness.js';

let opened;

const pages = pagePerTest();

const SCOPE = 't1:m1:b1:r1';
const job = (id) => ({ id, kind: 'OFFLINE_SALE', status: 'QUEUED', scope: SCOPE, createdAt: new Date().toISOString(), memberId: 'm1', payload: null, localReceipt: `OFF-${id}` });
const assignment = { 'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }) };

async function signedIn(options = {}) {
  opened = await pages.open(options);
  await signInStaff(opened.page);
  await opened.page.waitForSelector('.top-bar');
  return opened.page;
}

describe('the sign-in screen in the browser', () => {
  it('refuses a 7-character device password in the protection step and sends no secret to storage', async () => {
    opened = await pages.open({ api: shopApi() });
    const { page } = opened;
    await page.locator('#login-server').fill('shop.example.com');
    await page.locator('#login-code').fill('1234 5678 9012');
    await page.getByLabel('Keep this device connected').check();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('heading', { name: 'Protect this device' }).waitFor();
    expect(await page.evaluate(() => document.activeElement.id)).toBe('login-password');
    await page.locator('#login-password').fill('1234567');
    await page.locator('#login-confirmation').fill('7654321');
    await page.getByRole('button', { name: 'Connect this device' }).click();
    expect(await page.locator('.field-error').allTextContents()).toEqual(['Use at least 8 characters.', 'The passwords do not match. Enter the same password again.']);
    expect(await page.evaluate(() => document.activeElement.id)).toBe('login-password');
    await page.locator('#login-password').fill('device-pass');
    await page.locator('#login-confirmation').fill('device-pass');
    await page.getByRole('button', { name: 'Connect this device' }).click();
    await page.waitForSelector('.top-bar');
    const pair = await page.evaluate(() => window.__calls.find((call) => call.command === 'session_pair'));
    expect(pair).toMatchObject({ base: 'https://shop.example.com', code: '123456789012', password: 'device-pass', remember: true });
    const saved = await page.evaluate(() => localStorage.getItem('pos-connection'));
    expect(JSON.parse(saved)).toEqual({ server: 'https://shop.example.com', clientId: '', email: '' });
    expect(saved).not.toContain('device-pass');
    expect(saved).not.toContain('123456789012');
  });

  it('reads right to left in Arabic with the back arrow mirrored', async () => {
    opened = await pages.open({ desktop: { business: 'shop.example.com', language: 'ar', version: '0.1.0' } });
    const { page } = opened;
    await page.getByRole('button', { name: 'English' }).waitFor();
    expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual(['ar', 'rtl']);
    expect(await page.locator('h1').textContent()).toBe('الاتصال بنشاطك التجاري');
    expect(await page.locator('#login-server').inputValue()).toBe('shop.example.com');
    await page.click('.login-modes .button');
    const transform = await page.locator('.login-modes .pos-icon--mirrored').evaluate((node) => getComputedStyle(node).transform);
    expect(transform).toBe('matrix(-1, 0, 0, 1, 0, 0)');
  });
});

describe('the shell in the browser', () => {
  it('shows the pending button with its count and opens the pending operations', async () => {
    const page = await signedIn({
      api: shopApi({ session: { id: 'cs1', status: 'OPEN', totals: { expected: 0 } } }),
      store: { ...assignment, [`${SCOPE}\u0000outbox`]: JSON.stringify([job('a'), job('b'), job('c')]) },
    });
    const pending = page.locator('[data-pending-button]');
    await pending.waitFor();
    expect(await pending.getAttribute('aria-label')).toBe('Pending operations: 3');
    await pending.click();
    expect(await page.locator('main').getAttribute('data-screen')).toBe('RecoveryWorkspace');
  });

  it('opens selling on Ctrl+K', async () => {
    const page = await signedIn({ api: shopApi({ session: { id: 'cs1', status: 'OPEN' } }), store: assignment });
    await page.click('.quick-view >> nth=0');
    expect(await page.locator('main').getAttribute('data-screen')).toBe('SalesWorkspace');
    await page.keyboard.press('Control+k');
    expect(await page.locator('main').getAttribute('data-screen')).toBe('CatalogueGrid');
  });

  it.each([
    [1280, true],
    [1100, false],
  ])('at %i px wide shows the register controls in the top bar: %s', async (width, inline) => {
    const page = await signedIn({ api: shopApi({ session: { id: 'cs1', status: 'OPEN' } }), store: assignment, viewport: { width, height: 800 } });
    expect(await page.locator('.register-controls').isVisible()).toBe(inline);
    expect(await page.locator('.quick-view').first().isVisible()).toBe(inline);
    await page.getByRole('button', { name: 'More' }).click();
    const controlsButton = page.getByRole('button', { name: 'Location / Cash register' });
    expect(await controlsButton.isVisible()).toBe(!inline);
    if (!inline) {
      await controlsButton.click();
      expect(await page.locator('.register-controls').isVisible()).toBe(true);
    }
  });

  it('pairs a register with no assignment through register setup, then starts a shift', async () => {
    const page = await signedIn({ api: { ...shopApi(), 'POST /cash-register/open': { session: { id: 'cs2' } } } });
    await page.getByRole('heading', { name: 'Choose this terminal’s register' }).first().waitFor();
    await page.locator('#terminal-register').selectOption('r1');
    await page.getByRole('button', { name: 'Use this cash register' }).click();
    await page.locator('#register-opening').waitFor();
    await page.locator('#register-opening').fill('0');
    await page.evaluate(() => { window.__api['GET /cash-register/current'] = { session: { id: 'cs2', status: 'OPEN', openingBalance: 0, totals: { expected: 0 } } }; });
    await page.getByRole('button', { name: 'Start shift' }).last().click();
    await page.getByRole('status').filter({ hasText: 'Your cash shift is open. You can start selling.' }).waitFor();
    const open = await page.evaluate(() => window.__calls.find((call) => call.command === 'api_request' && call.path === '/cash-register/open'));
    expect(open.body).toEqual({ locationId: 'b1', posDeviceId: 'r1', openingBalance: 0 });
    expect(await page.locator('.button--shift').textContent()).toContain('My shift');
  });
});
