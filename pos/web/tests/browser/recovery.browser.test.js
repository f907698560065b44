import { describe, it, expect } from 'vitest';
import { pagePerTest, shopApi, signInStaff } from './harness.js';

let opened;

const pages = pagePerTest();

const SCOPE = 't1:m1:b1:r1';
const DAY_AGO = new Date(Date.now() - 24 * 3_600_000).toISOString();
const session = { id: 'cs1', status: 'OPEN', openingBalance: 0, totals: { expected: 0 } };
const uncertain = {
  id: 'job-unknown', scope: SCOPE, status: 'UNCERTAIN', submittedAt: DAY_AGO, memberId: 'm1',
  payload: { cart: { cartId: 'c-old' }, quote: { total: 23 }, tenders: [{ kind: 'CASH', amount: 23 }] }, error: 'The connection closed before the answer.',
};
const refusedOffline = {
  id: 'job-offline', kind: 'OFFLINE_SALE', scope: SCOPE, status: 'NEEDS_RECONCILIATION', createdAt: DAY_AGO, memberId: 'm1',
  offlineTotals: { total: 10, currency: 'SAR' }, localReceipt: 'OFF-7', draftCart: { cartId: 'c-off', lines: [] },
};
const priceReview = {
  id: 'job-review', kind: 'OFFLINE_SALE', scope: SCOPE, status: 'PRICE_REVIEW', createdAt: DAY_AGO, memberId: 'm1',
  offlineTotals: { total: 10.1, currency: 'SAR' }, serverQuote: { total: 11.3 }, localReceipt: 'OFF-8', draftCart: { cartId: 'c-rev', lines: [] },
};
const stored = (outbox) => ({
  'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }),
  [`${SCOPE}\u0000outbox`]: JSON.stringify(outbox),
});
// The last save of a job's own record in the register scope (stored under the business's digest).
const savedJob = (page, id) => page.evaluate(([scope, key]) => {
  const saves = window.__calls.filter((call) => call.command === 'store_save' && call.scope.endsWith(`/${scope}`) && call.key === key);
  return saves.length === 0 ? null : JSON.parse(saves.at(-1).value);
}, [SCOPE, `outbox:${id}`]);

async function recoveryScreen(outbox) {
  opened = await pages.open({ api: shopApi({ session }), store: stored(outbox) });
  const { page } = opened;
  await signInStaff(page);
  await page.getByRole('button', { name: 'More' }).click();
  await page.locator('#more-menu').getByRole('button', { name: 'Pending operations' }).click();
  await page.getByRole('heading', { name: 'Pending operations' }).waitFor();
  return page;
}

const card = (page, id) => page.locator(`[data-job-id="${id}"]`);

describe('the recovery screen in the browser', () => {
  it('says nothing is pending when only final operations are stored', async () => {
    const page = await recoveryScreen([{ ...uncertain, status: 'COMPLETED' }]);
    expect(await page.locator('[data-recovery-empty]').innerText()).toBe('No pending operations. You can continue selling.');
    await page.getByLabel('Show completed and closed operations').check();
    expect(await page.locator('[data-recovery-empty]').count()).toBe(0);
    expect(await page.locator('[data-outbox-job]').count()).toBe(1);
  });

  it('reconciles in two presses, a blank sale number never passing, manual entry for offline sales only', async () => {
    const page = await recoveryScreen([uncertain, refusedOffline]);
    await card(page, 'job-offline').getByRole('button', { name: 'Reconcile sale' }).click();
    const offlineDialog = page.getByRole('dialog', { name: 'Reconcile sale' });
    expect(await offlineDialog.getByRole('radio').count()).toBe(3);
    await page.keyboard.press('Escape');
    await offlineDialog.waitFor({ state: 'detached' });

    await card(page, 'job-unknown').getByRole('button', { name: 'Reconcile sale' }).click();
    const dialog = page.getByRole('dialog', { name: 'Reconcile sale' });
    const submit = dialog.locator('[data-reconcile-submit]');
    expect(await dialog.getByRole('radio').count()).toBe(2);
    expect(await dialog.getByText('Cash kept — sale will be entered in the dashboard').count()).toBe(0);
    expect(await submit.isDisabled()).toBe(true);
    await dialog.getByLabel('Sale was completed').check();
    await dialog.locator('#reconcile-sale-number').fill('   ');
    await dialog.locator('#reconcile-reason').fill('Found in the dashboard');
    expect(await submit.isDisabled()).toBe(true);
    await dialog.locator('#reconcile-sale-number').fill(' S-00009 ');
    await submit.click();
    const confirmation = dialog.locator('[data-reconcile-confirm]');
    await confirmation.waitFor();
    expect(await confirmation.innerText()).toContain('Sale was completed · S-00009');
    expect(await submit.innerText()).toBe('Confirm reconciliation');
    expect(await dialog.locator('#reconcile-reason').isDisabled()).toBe(true);
    await dialog.getByRole('button', { name: 'Back' }).click();
    expect(await confirmation.count()).toBe(0);
    expect(await submit.innerText()).toBe('Reconcile sale');
    await submit.click();
    await submit.click();
    await dialog.waitFor({ state: 'detached' });
    const job = await savedJob(page, 'job-unknown');
    expect(job).toMatchObject({ status: 'RESOLVED', reconciliation: { outcome: 'COMPLETED', saleNumber: 'S-00009', reason: 'Found in the dashboard' } });
  });

  it('reviews a changed price: the adjustment asked for, sync and cancel locked until confirmed', async () => {
    const page = await recoveryScreen([priceReview]);
    await card(page, 'job-review').getByRole('button', { name: 'Review price change' }).click();
    const dialog = page.getByRole('dialog', { name: 'Review price change' });
    expect(await dialog.locator('#offline-review-adjustment').inputValue()).toBe('1.2');
    const sync = dialog.locator('[data-review-sync]');
    const cancel = dialog.locator('[data-review-cancel]');
    expect(await sync.isDisabled()).toBe(true);
    expect(await cancel.isDisabled()).toBe(true);
    await dialog.locator('#offline-review-reason').fill('Price list changed');
    expect(await sync.isDisabled()).toBe(true);
    await dialog.getByLabel('I have collected or returned the cash adjustment shown').check();
    expect(await sync.isDisabled()).toBe(false);
    expect(await cancel.isDisabled()).toBe(true);
    await dialog.getByLabel('I have returned all cash collected for this unsubmitted sale').check();
    await cancel.click();
    await dialog.waitFor({ state: 'detached' });
    const job = await savedJob(page, 'job-review');
    expect(job).toMatchObject({ status: 'CANCELLED', cancelReason: 'Price list changed' });
  });
});
