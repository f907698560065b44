import { describe, it, expect } from 'vitest';
import { pagePerTest, shopApi, signInStaff, answerCommand, printerRecords, switchToArabic } from './harness.js';

let opened;

const pages = pagePerTest();

const assignment = { 'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }) };
const FRONT = { id: 'p1', name: 'Front counter', connectionType: 'NETWORK', host: '192.168.1.50', port: 9100, width: '80mm', kickDrawer: true, copyCount: 1, orderTypes: [] };

async function printersScreen({ language = 'en', queues = ['Kitchen queue', 'Office queue'] } = {}) {
  opened = await pages.open({
    api: shopApi({ session: { id: 'cs1', status: 'OPEN', totals: { expected: 0 } }, capabilities: { holdAndRecall: true, printing: true } }),
    store: { ...assignment, ...printerRecords([FRONT]) },
  });
  const { page } = opened;
  await answerCommand(page, 'system_printers', queues);
  await signInStaff(page);
  await page.locator('.top-bar').waitFor();
  if (language === 'ar') await switchToArabic(page);
  await page.locator('.top-actions .icon-button[aria-controls="more-menu"]').click();
  await page.locator('#more-menu .menu-item').filter({ hasText: language === 'ar' ? 'الطابعات' : 'Printers' }).click();
  await page.locator('.printer-settings').waitFor();
  return page;
}

const focused = (page) => page.evaluate(() => {
  const active = document.activeElement;
  if (active?.matches('[role="dialog"]')) return 'dialog';
  return active?.className?.match(/printer-[a-z-]+/)?.[0] ?? active?.tagName;
});

describe('the printers screen in the browser', () => {
  it.each([
    ['.printer-delete', 'This printer and its kitchen routing will be removed from this device.'],
    ['.printer-open-drawer', 'Only open the drawer for an authorized cash operation.'],
  ])('%s asks in a modal dialog: focused on open, Tab kept inside, Escape closes, the focus goes back', async (opener, caution) => {
    const page = await printersScreen();
    await page.locator(opener).click();
    const dialog = page.getByRole('dialog', { name: 'Front counter' });
    await dialog.waitFor();
    expect(await dialog.getAttribute('aria-modal')).toBe('true');
    expect(await dialog.textContent()).toContain(caution);
    expect(await focused(page)).toBe('dialog');

    const order = [];
    for (let step = 0; step < 3; step += 1) {
      await page.keyboard.press('Tab');
      order.push(await focused(page));
    }
    expect(order).toEqual(['printer-dialog-confirm', 'printer-dialog-cancel', 'printer-dialog-confirm']);
    await page.keyboard.press('Shift+Tab');
    expect(await focused(page)).toBe('printer-dialog-cancel');

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await focused(page)).toBe(opener.slice(1));
    expect(await page.locator('.printer-card').count()).toBe(1);
  });

  it('keeps the printer when the dialog is cancelled and removes it when confirmed', async () => {
    const page = await printersScreen();
    await page.locator('.printer-delete').click();
    await page.locator('.printer-dialog-cancel').click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await page.locator('.printer-card').count()).toBe(1);
    await page.locator('.printer-delete').click();
    await page.locator('.printer-dialog-confirm').click();
    await page.locator('.printer-card').waitFor({ state: 'detached' });
    const saved = await page.evaluate((key) => window.__calls.filter((call) => call.command === 'store_save' && call.key === key).at(-1), 'printers');
    expect(JSON.parse(saved.value)).toEqual([]);
  });

  it.each([
    ['en', 'Enter a name for this printer.', 'Enter a port from 1 to 65535.', 'Choose an installed printer.', 'Choose a printer'],
    ['ar', 'أدخل اسمًا لهذه الطابعة.', 'أدخل منفذًا من 1 إلى 65535.', 'اختر طابعة مثبّتة.', 'اختر طابعة'],
  ])('in %s words every form error as a sentence, and the queue list starts on its prompt', async (language, noName, badPort, noQueue, prompt) => {
    const page = await printersScreen({ language });
    const banner = page.locator('.banner--error');
    const save = page.locator('.printer-form button[type="submit"]');
    await save.click();
    expect(await banner.textContent()).toContain(noName);
    await page.locator('input[name="name"]').fill('Bar');
    await page.locator('input[name="host"]').fill('192.168.1.60');
    await page.locator('input[name="port"]').fill('70000');
    await save.click();
    await banner.filter({ hasText: badPort }).waitFor();
    await page.locator('select[name="connectionType"]').selectOption('SYSTEM');
    const queue = page.locator('select[name="systemName"]');
    expect(await queue.evaluate((select) => select.selectedOptions[0]?.textContent)).toBe(prompt);
    await save.click();
    await banner.filter({ hasText: noQueue }).waitFor();
    await queue.selectOption('Office queue');
    await save.click();
    await page.locator('.printer-card').nth(1).waitFor();
    expect(await page.locator('.printer-card').nth(1).textContent()).toContain('Office queue');
  });
});
