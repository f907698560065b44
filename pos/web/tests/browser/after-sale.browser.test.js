import { describe, it, expect } from 'vitest';
import { pagePerTest, shopApi, signInStaff, answerCommand, printerRecords, switchToArabic } from './harness.js';
import { scriptBusiness } from './business.js';

let opened;

const pages = pagePerTest();

const session = { id: 'cs1', status: 'OPEN', openingBalance: 0, totals: { expected: 0 } };
const assignment = { 'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }) };
const TEA = { id: 'p1', name: 'Tea', nameAr: 'شاي', price: 11.5, barcode: '111' };
const SHIRT = {
  id: 'p2', name: 'Shirt', nameAr: 'قميص', price: 40, barcode: '222',
  variants: [{ id: 'v1', name: 'Small', nameAr: 'صغير', price: 40, barcode: '2221' }],
};
const PRINTER = { id: 'p1', name: 'Front', connectionType: 'NETWORK', host: '192.168.1.50', port: 9100, width: '80mm', kickDrawer: false, copyCount: 1, orderTypes: [] };

/** Signed in with an open shift and a printer; `receipt` answers the sale's receipt. */
async function sellingScreen({ items, receipt, language = 'en' }) {
  opened = await pages.open({
    api: { ...shopApi({ session }), 'GET /sales/sale-1/receipt': receipt },
    store: { ...assignment, ...printerRecords([PRINTER]) },
  });
  const { page } = opened;
  await scriptBusiness(page, { items });
  await answerCommand(page, 'printer_send', { status: 'SENT' });
  await signInStaff(page);
  await page.locator('.catalogue').waitFor();
  if (language === 'ar') await switchToArabic(page);
  return page;
}

async function toCheckout(page) {
  await page.locator('.check-charge').click();
  await page.locator('.checkout').waitFor();
}

async function completeFromCheckout(page, language = 'en') {
  await page.locator('.checkout .button--primary').click();
  await page.locator('[data-payment]').waitFor();
  await page.getByRole('button', { name: language === 'ar' ? 'إتمام البيع' : 'Complete sale' }).click();
  await page.locator('.completed-sale').waitFor();
}

const saleReceipt = (items) => ({
  sale: { id: 'sale-1', saleNumber: 'S-00001', status: 'COMPLETED', completedAt: '2025-03-04T08:05:00Z', items, subtotalAmount: '23', taxAmount: '0', totalAmount: '23' },
  tenant: { name: 'Shop', currency: 'SAR', timezone: 'Asia/Riyadh' },
});

describe('after a sale in the browser', () => {
  it('shows one banner at a time, replaced in place, the Print button never moving, and none once the next sale starts', async () => {
    const page = await sellingScreen({ items: [TEA], receipt: saleReceipt([{ id: 'i1', name: 'Tea', quantity: 2, unitPrice: '11.5', totalPrice: '23' }]) });
    await page.locator('.item-tile[data-item="p1"]').click();
    await page.locator('.item-tile[data-item="p1"]').click();
    await toCheckout(page);
    await completeFromCheckout(page);
    const print = page.locator('.receipt-print');
    await print.waitFor();
    const banners = page.locator('.banner');
    expect(await banners.count()).toBe(0);
    const before = await print.boundingBox();

    await print.click();
    await page.getByRole('status').filter({ hasText: 'Sent to printer · check the paper' }).waitFor();
    expect(await banners.count()).toBe(1);
    expect(await print.boundingBox()).toEqual(before);

    await print.click();
    await page.getByRole('alert').filter({ hasText: 'Enter a reason before reprinting.' }).waitFor();
    expect(await banners.count()).toBe(1);
    expect(await page.getByRole('status').count()).toBe(0);
    expect(await print.boundingBox()).toEqual(before);

    await print.click();
    await page.getByRole('alert').filter({ hasText: 'Enter a reason before reprinting.' }).waitFor();
    expect(await banners.count()).toBe(1);
    expect(await print.boundingBox()).toEqual(before);

    await page.locator('.receipt-reason input').fill('Paper jammed');
    await print.click();
    await page.getByRole('status').filter({ hasText: 'Sent to printer · check the paper' }).waitFor();
    expect(await banners.count()).toBe(1);
    expect(await page.getByRole('alert').count()).toBe(0);
    expect(await print.boundingBox()).toEqual(before);
    const sends = await page.evaluate(() => window.__calls.filter((call) => call.command === 'store_save' && call.key === 'print-jobs').length);
    expect(sends).toBeGreaterThanOrEqual(4);

    await page.locator('.completed-sale .screen-header .button--primary').click();
    await page.locator('.catalogue').waitFor();
    expect(await banners.count()).toBe(0);
  });

  it('names the items in Arabic on every selling screen when they have an Arabic name', async () => {
    const receipt = { sale: { id: 'sale-1', saleNumber: 'S-00001', items: [{ id: 'i1', name: 'Tea', nameAr: 'شاي', quantity: 1, unitPrice: '11.5', totalPrice: '11.5' }], totalAmount: '51.5' } };
    const page = await sellingScreen({ items: [TEA, SHIRT], receipt, language: 'ar' });
    expect(await page.locator('.tile-name').allTextContents()).toEqual(['شاي', 'قميص']);
    await page.locator('.item-tile[data-item="p1"]').click();
    await page.locator('[data-pos-item-search]').fill('2221');
    await page.locator('[data-pos-item-search]').press('Enter');
    expect(await page.locator('.check-line-name').allTextContents()).toEqual(['شاي', 'قميص · صغير']);

    await toCheckout(page);
    expect(await page.locator('.checkout-lines li > div:first-child').allTextContents()).toEqual(['1 × شاي', '1 × قميص · صغير']);
    await completeFromCheckout(page, 'ar');
    expect(await page.locator('.receipt-line > div:first-child').first().textContent()).toBe('1 × شاي');
  });
});
