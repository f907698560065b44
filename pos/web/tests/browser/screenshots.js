// Writes the README's POS screenshots: node tests/browser/screenshots.js
import { fileURLToPath } from 'node:url';
import { startHarness, openPos, shopApi, signInStaff } from './harness.js';

const OUT = fileURLToPath(new URL('../../../../docs/screenshots/', import.meta.url));
const viewport = { width: 1280, height: 800 };
const session = { id: 'cs1', status: 'OPEN', openingBalance: 200, totals: { expected: 345.5 } };
const assignment = { 'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }) };

const harness = await startHarness();
try {
  for (const language of ['en', 'ar']) {
    const { page, context } = await openPos(harness, { desktop: { business: 'shop.example.com', language, version: '0.1.0' }, viewport: { width: 760, height: 900 } });
    await page.locator('.login-logo').evaluate((image) => image.decode());
    await page.screenshot({ path: `${OUT}pos-sign-in-${language}.png` });
    await context.close();
  }
  const { page, context } = await openPos(harness, {
    api: { ...shopApi({ session }), 'GET /cash-register/closing-options': [{ id: 'safe-1', name: 'Main safe' }] }, store: assignment, viewport,
  });
  await signInStaff(page);
  await page.getByRole('button', { name: 'My shift' }).click();
  await page.getByRole('heading', { name: 'My shift' }).waitFor();
  await page.getByRole('button', { name: 'Close shift' }).click();
  await page.locator('#register-counted').fill('340');
  await page.locator('#register-notes').fill('A refund paid in cash');
  await page.mouse.click(5, 5);
  await page.screenshot({ path: `${OUT}pos-register-en.png`, fullPage: true });
  await context.close();
} finally {
  await harness.stop();
}
