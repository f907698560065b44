// Writes the README's selling and payment screenshots: node tests/browser/screenshots.js
// (the sign-in and register ones come from the real program's end-to-end scenarios).
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { startHarness, openPos, shopApi, signInStaff } from './harness.js';
import { scriptBusiness } from './business.js';

const OUT = fileURLToPath(new URL('../../../../docs/screenshots/', import.meta.url));
const viewport = { width: 1280, height: 800 };
const session = { id: 'cs1', status: 'OPEN', openingBalance: 200, totals: { expected: 345.5 } };
const assignment = { 'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }) };

const CATALOGUE = [
  { id: 'p1', name: 'Cardamom coffee', nameAr: 'قهوة بالهيل', price: 14, categoryId: 'c1' },
  { id: 'p2', name: 'Date cake', nameAr: 'كعكة التمر', price: 18.5, categoryId: 'c2' },
  { id: 'p3', name: 'Mint tea', nameAr: 'شاي بالنعناع', price: 9, categoryId: 'c1' },
  { id: 'p4', name: 'Saffron milk', nameAr: 'حليب بالزعفران', price: 16, categoryId: 'c1' },
  { id: 'p5', name: 'Cheese pastry', nameAr: 'فطيرة الجبن', price: 11, categoryId: 'c2' },
  { id: 'p6', name: 'Travel mug', nameAr: 'كوب السفر', price: 45, categoryId: 'c3', variants: [{ id: 'v1', name: 'Black', price: 45 }] },
];
const CATEGORIES = [{ id: 'c1', name: 'Drinks', nameAr: 'مشروبات' }, { id: 'c2', name: 'Bakery', nameAr: 'مخبوزات' }, { id: 'c3', name: 'Gifts', nameAr: 'هدايا' }];

// The dev server does not serve the built riyal-sign font; the page gets it from its package.
const RIYAL_FONT = readFileSync(createRequire(import.meta.url).resolve('@emran-alhaddad/saudi-riyal-font/fonts/regular/saudi_riyal.woff2'));

async function sellingScreenshots() {
  const api = { ...shopApi({ session }), 'GET /catalogue/categories': CATEGORIES };
  const { page, context } = await openPos(harness, { api, store: assignment, viewport });
  await context.route('**/pos/fonts/SaudiRiyal-Regular.woff2', (route) => route.fulfill({ body: RIYAL_FONT, contentType: 'font/woff2' }));
  await scriptBusiness(page, { items: CATALOGUE });
  await signInStaff(page);
  await page.locator('.item-tile').first().waitFor();
  await page.locator('.item-tile[data-item="p1"]').click();
  await page.locator('.item-tile[data-item="p1"]').click();
  await page.locator('.item-tile[data-item="p2"]').click();
  await page.mouse.click(5, 5);
  await page.evaluate(() => document.fonts.load('16px "Saudi Riyal"', '\u20C1'));
  await page.screenshot({ path: `${OUT}pos-selling-en.png` });
  await page.locator('.check-charge').click();
  await page.locator('.checkout .button--primary').click();
  await page.locator('[data-payment]').waitFor();
  await page.locator('.quick-cash button').nth(1).click();
  await page.mouse.click(5, 5);
  await page.evaluate(() => document.fonts.load('16px "Saudi Riyal"', '\u20C1'));
  await page.screenshot({ path: `${OUT}pos-payment-en.png` });
  await context.close();
}

const harness = await startHarness();
try {
  await sellingScreenshots();
} finally {
  await harness.stop();
}
