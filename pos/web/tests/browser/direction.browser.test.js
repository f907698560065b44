// Amounts, measures and English sentences inside right-to-left screens: each
// reads as it does in the English screen, its sign, unit and full stop in place.
import { describe, it, expect } from 'vitest';
import { pagePerTest, shopApi, signInStaff, answerCommand, printerRecords, switchToArabic } from './harness.js';

const pages = pagePerTest();

const assignment = { 'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }) };
const session = { id: 'cs1', status: 'OPEN', openingBalance: 0, totals: { expected: 10 } };
const FRONT = { id: 'p1', name: 'Front counter', connectionType: 'NETWORK', host: '192.168.1.50', port: 9100, width: '80mm', kickDrawer: false, copyCount: 1, orderTypes: [] };
const NO_ANSWER = 'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.';

async function signedIn(language, { api = {}, store = {} } = {}) {
  const { page } = await pages.open({
    api: { ...shopApi({ session, capabilities: { holdAndRecall: true, printing: true } }), ...api },
    store: { ...assignment, ...store },
  });
  await answerCommand(page, 'system_printers', []);
  await signInStaff(page);
  await page.locator('.top-bar').waitFor();
  if (language === 'ar') await switchToArabic(page);
  return page;
}

/** The pieces of an element's text in the order they are drawn, left to right. */
function drawnLeftToRight(locator, pieces) {
  return locator.evaluate((element, wanted) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const found = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const piece of wanted) {
        const at = node.data.indexOf(piece);
        if (at < 0 || found.some((entry) => entry.piece === piece)) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        found.push({ piece, left: range.getBoundingClientRect().left });
      }
    }
    return found.sort((a, b) => a.left - b.left).map((entry) => entry.piece);
  }, pieces);
}

async function shortfallLine(language) {
  const page = await signedIn(language, { api: { 'GET /cash-register/closing-options': [] } });
  await page.locator('.button--shift').click();
  await page.locator('.register-session .actions .button').nth(3).click();
  await page.locator('#register-counted').fill('4');
  return page.locator('.register-difference');
}

async function printerLine(language) {
  const page = await signedIn(language, { store: printerRecords([FRONT]) });
  await page.locator('.top-actions .icon-button[aria-controls="more-menu"]').click();
  await page.locator('#more-menu .menu-item').filter({ hasText: language === 'ar' ? 'الطابعات' : 'Printers' }).click();
  return page.locator('.printer-card .muted');
}

async function refusedMovement(language, answer) {
  const page = await signedIn(language, { api: { 'POST /cash-register/movements': answer } });
  if (typeof answer === 'string') {
    await page.evaluate((raw) => {
      const base = window.__TAVRENHOLD_SHELL__.core.invoke;
      window.__TAVRENHOLD_SHELL__.core.invoke = async (command, args) => {
        if (command === 'api_request' && args.path === '/cash-register/movements') throw raw;
        return base(command, args);
      };
    }, answer);
  }
  await page.locator('.button--shift').click();
  await page.locator('.register-session .actions .button').nth(1).click();
  await page.locator('#register-movement-amount').fill('5');
  await page.locator('#register-movement-reason').fill('Float');
  await page.locator('.register-movement button[type="submit"]').click();
  const banner = page.locator('.banner--error .banner-text');
  await banner.waitFor();
  return banner;
}

const REFUSED = { status: 422, body: { error: { code: 'DRAWER_LOCKED', message: 'The drawer is locked.' } } };

describe('text directions in the browser', () => {
  it.each([
    ['en', 'a shortfall keeps its minus before its digits', shortfallLine, ['-', '6.00']],
    ['ar', 'a shortfall keeps its minus before its digits', shortfallLine, ['-', '6.00']],
    ['en', 'a paper width reads number, then unit', printerLine, ['80', 'mm']],
    ['ar', 'a paper width reads number, then unit', printerLine, ['80', 'mm']],
    ['ar', 'an English sentence keeps its full stop at its end', (language) => refusedMovement(language, REFUSED), ['The', '.']],
  ])('in %s, %s', async (language, name, open, order) => {
    const line = await open(language);
    await line.waitFor();
    expect(await drawnLeftToRight(line, order)).toEqual(order);
  });

  it('shows a desktop command sentence in Arabic by its own Arabic text', async () => {
    const banner = await refusedMovement('ar', NO_ANSWER);
    expect(await banner.textContent()).toBe('تعذّر الاتصال. ربما وصلت عملية مُرسلة إلى الخادم؛ أجرِ التسوية قبل إنشاء عملية أخرى.');
  });

  it('in Arabic, the width choices read "80 mm" and "58 mm" as one run each', async () => {
    const line = await printerLine('ar');
    await line.waitFor();
    const options = await line.page().locator('select[name="width"] option').evaluateAll((all) => all.map((option) => option.textContent));
    expect(options).toEqual(['\u206680 mm\u2069', '\u206658 mm\u2069']);
  });
});
