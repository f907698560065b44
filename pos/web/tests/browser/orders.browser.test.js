import { describe, it, expect } from 'vitest';
import { pagePerTest, shopApi, signInStaff } from './harness.js';

let opened;

const pages = pagePerTest();

const SCOPES = [
  'sales:create', 'sales:view', 'cashRegister:manage', 'restaurantOps:view', 'restaurantOps:tables:view', 'restaurantOps:orders:create',
  'restaurantOps:orders:settle', 'restaurantOps:orders:transfer', 'restaurantOps:orders:void',
];
const session = { id: 'cs1', status: 'OPEN', openingBalance: 0, totals: { expected: 0 } };
const printer = { id: 'p1', name: 'Front', connectionType: 'NETWORK', host: '10.77.0.9', port: 9100, width: '80mm' };
const store = {
  'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }),
  'device:t1:b1:r1\u0000printers': JSON.stringify([printer]),
};
const order = {
  id: 'o1', orderNumber: 'ORD-0042', status: 'OPEN', orderType: 'DINE_IN', totalAmount: '42.00', version: 5, tableId: 'tb1', table: { name: 'T1' },
  createdAt: '2025-03-14T18:00:00Z', customerName: 'Table guest',
  items: [
    { id: 'i1', name: 'Mixed grill', quantity: 1, unitPrice: '42', totalAmount: '42.00' },
    { id: 'i2', name: 'Lentil soup', quantity: 1, unitPrice: '9', totalAmount: '9.00', isVoided: true },
  ],
};
const other = { id: 'o2', orderNumber: 'ORD-0043', status: 'OPEN', orderType: 'TAKEAWAY', totalAmount: '8', version: 2, items: [] };
const api = {
  ...shopApi({ session, scopes: SCOPES }),
  'GET /pos/configuration': { profile: 'TABLE_SERVICE', capabilities: { tables: true, printing: true }, configurationRevision: 'rev-1' },
  'GET /fnb/orders': { orders: [order, other], meta: { total: 2 } },
  'GET /fnb/tables': [{ id: 'tb1', name: 'T1', orders: [{ id: 'o1', orderNumber: 'ORD-0042', totalAmount: '42.00' }] }, { id: 'tb2', name: 'T2', orders: [] }],
  'GET /fnb/orders/o1': order,
  'GET /fnb/orders/o2': other,
  'GET /fnb/orders/o1/check': { order, tenant: { name: 'Dar Grill', currency: 'SAR', timezone: 'Asia/Riyadh' } },
  'POST /fnb/orders/o1/void': { ok: true },
  'POST /fnb/orders/o1/fire': { ok: true },
  'POST /fnb/orders/o1/transfer': { ok: true },
};

const orderPosts = (page) => page.evaluate(() => window.__calls
  .filter((call) => call.command === 'api_request' && call.method === 'POST' && call.path.startsWith('/fnb/orders/'))
  .map((call) => ({ path: call.path, body: call.body, key: call.key })));

async function openOrder() {
  opened = await pages.open({ api, store });
  const { page } = opened;
  await signInStaff(page);
  await page.locator('.bottom-navigation').getByRole('button', { name: 'Open orders' }).click();
  await page.getByRole('button', { name: /ORD-0042/ }).click();
  await page.getByRole('heading', { name: 'Order ORD-0042' }).waitFor();
  return page;
}

describe('the orders screen in the browser', () => {
  it('voids an order only on the second submission; the other actions send at once', async () => {
    const page = await openOrder();
    await page.locator('[data-order-action="void"]').click();
    await page.locator('#order-void-reason').fill('Guest left');
    const submit = page.locator('[data-action-form] button[type="submit"]');
    await submit.click();
    await page.locator('[data-void-confirm]').getByText('Confirm void order').waitFor();
    expect(await page.locator('#order-void-reason').isDisabled()).toBe(true);
    expect(await orderPosts(page)).toEqual([]);
    await page.getByRole('button', { name: 'Back' }).click();
    expect(await page.locator('[data-void-confirm]').count()).toBe(0);
    await submit.click();
    await submit.click();
    await page.locator('[data-action-form]').waitFor({ state: 'detached' });
    const [voided] = await orderPosts(page);
    expect(voided).toEqual({ path: '/fnb/orders/o1/void', body: { version: 5, reason: 'Guest left' }, key: expect.any(String) });

    await page.locator('[data-order-action="fire"]').click();
    await page.locator('#order-fire-course').fill('2');
    await page.locator('[data-action-form] button[type="submit"]').click();
    await page.locator('[data-action-form]').waitFor({ state: 'detached' });
    await page.locator('[data-order-action="transfer"]').click();
    await page.locator('#order-transfer-table').selectOption('tb2');
    await page.locator('[data-action-form] button[type="submit"]').click();
    await page.locator('[data-action-form]').waitFor({ state: 'detached' });
    expect((await orderPosts(page)).slice(1).map(({ path, body }) => [path, body])).toEqual([
      ['/fnb/orders/o1/fire', { version: 5, courseNo: 2 }],
      ['/fnb/orders/o1/transfer', { version: 5, tableId: 'tb2' }],
    ]);
  });

  it('prints the guest check as a check of its own', async () => {
    const page = await openOrder();
    await page.locator('[data-order-panel]').getByRole('button', { name: 'Receipt' }).click();
    const check = page.locator('.receipt-template');
    await check.getByText('Guest check').waitFor();
    const text = await check.innerText();
    expect(text).toContain('ORD-0042');
    expect(text).toContain('Mixed grill');
    expect(text).not.toContain('Lentil soup');
    for (const absent of ['Paid', 'Balance due', 'Tax Invoice']) expect(text).not.toContain(absent);
    expect(await check.locator('.tpl-items tbody tr').allInnerTexts()).toEqual([expect.stringMatching(/Mixed grill[\s\S]*42\.00/)]);
    expect((await check.locator('.tpl-totals tr').allInnerTexts()).map((row) => row.replace(/\s+/g, ' ').trim())).toEqual([expect.stringMatching(/^Total .*42\.00$/)]);
    expect(await check.locator('img[data-receipt-qr], .tpl-qr').count()).toBe(0);
    await page.locator('.receipt-print').click();
    await page.waitForFunction(() => window.__calls.some((call) => call.command === 'printer_send'));
    const jobs = await page.evaluate(() => window.__calls.filter((call) => call.command === 'store_save' && call.key === 'print-jobs').map((call) => JSON.parse(call.value)).at(-1));
    expect(jobs.at(-1)).toMatchObject({ documentId: 'check:o1', documentKind: 'CHECK', printerId: 'p1' });
  });
});
