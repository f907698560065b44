import { describe, it, expect } from 'vitest';
import { pagePerTest, shopApi, signInStaff } from './harness.js';

let opened;

const pages = pagePerTest();

const assignment = { 'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }) };
const session = { id: 'cs1', status: 'OPEN', openingBalance: 0, totals: { expected: 0 } };
const writes = (page, path) => page.evaluate((wanted) => window.__calls.filter((call) => call.command === 'api_request' && call.path === wanted), path);

async function registerScreen({ api = {}, scopes, capabilities } = {}) {
  opened = await pages.open({ api: { ...shopApi({ session, scopes, capabilities }), ...api }, store: assignment });
  const { page } = opened;
  await page.clock.install();
  await signInStaff(page);
  await page.getByRole('button', { name: 'My shift' }).click();
  await page.getByRole('heading', { name: 'My shift' }).waitFor();
  return page;
}

describe('the register screen in the browser', () => {
  it('arms the closing confirmation 600 ms after the review shows, and editing hides it', async () => {
    const page = await registerScreen({
      api: { 'GET /cash-register/closing-options': [], 'POST /cash-register/close': { discrepancy: 0 } },
    });
    await page.getByRole('button', { name: 'Close shift' }).click();
    await page.locator('#register-counted').fill('0');
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByRole('button', { name: 'Review shift closing' }).click();
    const confirm = page.locator('[data-confirm-close]');
    await page.clock.runFor(599);
    expect(await confirm.isDisabled()).toBe(true);
    await page.locator('#register-notes').fill('x');
    expect(await page.locator('[data-closing-review]').count()).toBe(0);
    await page.getByRole('button', { name: 'Review shift closing' }).click();
    await page.clock.runFor(599);
    expect(await confirm.isDisabled()).toBe(true);
    await page.clock.runFor(1);
    await page.waitForFunction(() => !document.querySelector('[data-confirm-close]').disabled);
    await page.clock.resume();
    await confirm.click();
    await page.getByRole('heading', { name: 'Cash shift closed' }).waitFor();
    const [close] = await writes(page, '/cash-register/close');
    expect(close.body).toEqual({ sessionId: 'cs1', actualClosing: 0, notes: 'x' });
  });

  it('closes the business day in two steps', async () => {
    const page = await registerScreen({
      scopes: ['sales:create', 'cashRegister:manage', 'restaurantOps:businessDay:close'],
      capabilities: { businessDayClose: true },
      api: { 'GET /fnb/business-days/readiness': { hardBlockers: [{ code: 'OPEN_ORDERS', count: 0 }] }, 'POST /fnb/business-days/close': { ok: true } },
    });
    await page.locator('.register-day-state', { hasText: '✓' }).waitFor();
    const close = page.locator('[data-close-day]');
    expect(await close.isDisabled()).toBe(true);
    await page.locator('#register-day-reason').fill('End of day');
    await close.click();
    await page.getByText('Closing the business day locks it for this branch.').waitFor();
    expect(await close.textContent()).toBe('Confirm and close business day');
    expect(await writes(page, '/fnb/business-days/close')).toHaveLength(0);
    await close.click();
    await page.waitForFunction(() => document.querySelector('[data-close-day]').textContent === 'Close business day');
    const [sent] = await writes(page, '/fnb/business-days/close');
    expect(sent.body).toEqual({ locationId: 'b1', reason: 'End of day' });
    expect(sent.key).toEqual(expect.any(String));
  });
});
