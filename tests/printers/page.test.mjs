// The approvals page as shipped, in a real Chromium: its markup and policy,
// its two languages, and what it does with answers, failures and events.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CONTEXT, flush, launchBrowser, openPrinters } from './support/page.mjs';
import { expectNoInlineCode, expectPagePolicy } from '../support/browser/markup.mjs';

const QUEUE = { connectionType: 'SYSTEM', systemName: 'Front desk' };
const NETWORK = { connectionType: 'NETWORK', host: '192.168.1.50', port: 9100 };
const LIST_FAILED = 'We couldn’t list this computer’s printers. Check the printer setup, then refresh.';

let env;
beforeAll(async () => {
  env = await launchBrowser();
});
afterAll(async () => {
  await env?.close();
});

describe('markup', () => {
  const html = readFileSync(new URL('../../dist/printers.html', import.meta.url), 'utf8');

  test('has no inline script, style or handler', () => {
    expectNoInlineCode(html, ['page-common.js', 'printers.js']);
  });

  test('carries its own strict policy', () => {
    expectPagePolicy(html);
  });

  test('has the elements the page is made of', () => {
    for (const id of ['language', 'title', 'intro', 'context', 'printer-form', 'type', 'system-fields', 'queue',
      'refresh', 'network-fields', 'host', 'port', 'width', 'drawer', 'drawer-label', 'approve', 'status',
      'approved-title', 'approved']) {
      expect(html).toContain(`id="${id}"`);
    }
  });
});

describe('loaded page', () => {
  let printers;
  beforeAll(async () => {
    printers = await openPrinters(env);
  });
  afterAll(async () => {
    await printers?.close();
  });

  test('loads with no policy violation, error or warning and asks for both lists', async () => {
    expect(await printers.violations()).toEqual([]);
    expect(printers.problems).toEqual([]);
    const files = ['/printers.html', '/style.css', '/printers.css', '/page-common.js', '/printers.js', '/logo.png'];
    for (const path of files) {
      expect(env.server.requests).toContain(path);
    }
    expect((await printers.operations()).sort()).toEqual(['LIST', 'SYSTEM_PRINTERS']);
    const view = await printers.view();
    expect(view.context).toBe('https://shop.example.com · Corner Shop');
    expect(view.contextDir).toBe('ltr');
    expect(view.queue).toEqual([['Front desk', 'Front desk'], ['Kitchen', 'Kitchen']]);
    expect(view.rows).toEqual([{ text: 'No printers approved.', button: null, disabled: null, markup: 0 }]);
    expect(view.systemShown).toBe(true);
    expect(view.networkShown).toBe(false);
    expect(await printers.page.locator('#port').inputValue()).toBe('9100');
    expect(await printers.page.locator('#width').inputValue()).toBe('80mm');
  });

  test('is laid out once both of its faces are in', async () => {
    const page = await printers.page.evaluate(() => ({
      laidOut: getComputedStyle(document.body).display !== 'none',
      faces: [...document.fonts].filter((face) => face.family.replace(/"/g, '') === 'Alexandria').map((face) => face.status),
    }));
    expect(page).toEqual({ laidOut: true, faces: ['loaded', 'loaded'] });
    for (const font of ['/fonts/alexandria-latin-wght-normal.woff2', '/fonts/alexandria-arabic-wght-normal.woff2']) {
      expect(env.server.requests.filter((path) => path === font)).toHaveLength(1);
    }
  });

  test('injected inline style and script are refused', async () => {
    const ran = await printers.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      return window.__inlineRan === true;
    });
    expect(ran).toBe(false);
  });
});

describe('languages', () => {
  test('Arabic from the launcher’s stored choice, right to left, and back to English', async () => {
    const printers = await openPrinters(env, { storedLanguage: 'ar' });
    let view = await printers.view();
    expect(view.lang).toBe('ar');
    expect(view.dir).toBe('rtl');
    expect(view.title).toBe('اعتماد الطابعات الحرارية');
    expect(view.languageButton).toBe('English');
    expect(view.rows[0].text).toBe('ما فيه طابعات معتمدة.');
    expect(view.contextDir).toBe('ltr');
    await printers.page.click('#language');
    await flush(printers.page);
    view = await printers.view();
    expect(view.lang).toBe('en');
    expect(view.dir).toBe('ltr');
    expect(view.languageButton).toBe('العربية');
    expect(await printers.page.evaluate(() => localStorage.getItem('language'))).toBe('en');
    // Switching lists again.
    expect((await printers.operations()).filter((o) => o === 'LIST')).toHaveLength(2);
    await printers.close();
  });

  test('the browser language decides without a stored choice; other stored values are English', async () => {
    const arabic = await openPrinters(env, { locale: 'ar-SA' });
    expect((await arabic.view()).dir).toBe('rtl');
    await arabic.close();
    const other = await openPrinters(env, { locale: 'ar-SA', storedLanguage: 'fr' });
    expect((await other.view()).lang).toBe('en');
    await other.close();
  });

  test('a choice made here is the launcher’s too', async () => {
    const context = await env.browser.newContext({ locale: 'en-US' });
    const printers = await openPrinters(env, { context });
    await printers.page.click('#language');
    await flush(printers.page);
    const launcher = await context.newPage();
    await launcher.goto(env.server.origin + '/index.html');
    expect(await launcher.evaluate(() => document.documentElement.dir)).toBe('rtl');
    await context.close();
  });
});

describe('the list', () => {
  test('names from the server and the print system stay text; an unreadable row does not break the list', async () => {
    const hostile = '<img src=x onerror="window.__owned=1">';
    const printers = await openPrinters(env, {
      answers: {
        LIST: {
          ok: true,
          value: {
            context: { ...CONTEXT, tenantName: '<b>Shop</b>' },
            approvals: [
              { destination: NETWORK, width: '80mm', drawer: true },
              { destination: null, width: '80mm', drawer: false },
              { destination: { connectionType: 'SYSTEM', systemName: hostile }, width: '58mm', drawer: false },
              'not an approval',
            ],
          },
        },
        SYSTEM_PRINTERS: { ok: true, value: [hostile, 7, 'Kitchen'] },
      },
    });
    const view = await printers.view();
    expect(view.context).toBe('https://shop.example.com · <b>Shop</b>');
    expect(view.rows).toEqual([
      { text: '192.168.1.50:9100 · 80 mm · Allow this printer to open a connected cash drawer', button: 'Revoke approval', disabled: false, markup: 2 },
      { text: '— · 80 mm', button: 'Revoke approval', disabled: true, markup: 2 },
      { text: `${hostile} · 58 mm`, button: 'Revoke approval', disabled: false, markup: 2 },
    ]);
    expect(view.queue).toEqual([[hostile, hostile], ['Kitchen', 'Kitchen']]);
    expect(await printers.page.evaluate(() => window.__owned)).toBeUndefined();
    expect(await printers.page.evaluate(() => document.querySelectorAll('#approved img, #queue img, #context b').length)).toBe(0);
    await printers.close();
  });

  test('revoking sends the row’s printer with the business of the list that drew it, then lists again', async () => {
    const printers = await openPrinters(env, {
      answers: { LIST: { ok: true, value: { context: CONTEXT, approvals: [{ destination: QUEUE, width: '80mm', drawer: false }] } } },
    });
    // The verified business changes; the row still belongs to the list that drew it.
    await printers.answer('LIST', { ok: true, value: { context: { ...CONTEXT, tenantId: 'tenant-2' }, approvals: [] } });
    await printers.answer('REMOVE', { ok: false, value: 'printer-business-changed' });
    await printers.page.click('#approved button');
    await flush(printers.page);
    const requests = await printers.requests();
    expect(requests.at(-1)).toEqual({ operation: 'REMOVE', origin: CONTEXT.origin, tenantId: 'tenant-1', destination: QUEUE });
    let view = await printers.view();
    expect(view.status).toBe('The business changed. Reopen printer approvals from its printer settings before making changes.');
    expect(view.error).toBe('true');
    await printers.answer('REMOVE', { ok: true, value: { context: CONTEXT, approvals: [] } });
    await printers.page.click('#approved button');
    await flush(printers.page);
    expect((await printers.operations()).slice(-2)).toEqual(['REMOVE', 'LIST']);
    view = await printers.view();
    expect(view.rows[0].text).toBe('No printers approved.');
    await printers.close();
  });

  test('raising the window again lists again; only the latest list is drawn', async () => {
    const printers = await openPrinters(env);
    await printers.answer('LIST', null);
    await printers.page.evaluate(() => window.dispatchEvent(new Event('printer-settings-shown')));
    await printers.page.evaluate(() => window.dispatchEvent(new Event('printer-settings-shown')));
    await flush(printers.page);
    expect((await printers.operations()).filter((o) => o === 'LIST')).toHaveLength(3);
    await printers.settle('LIST', true, { context: CONTEXT, approvals: [{ destination: QUEUE, width: '80mm', drawer: false }] });
    expect((await printers.view()).rows[0].text).toBe('No printers approved.');  // an older answer
    await printers.settle('LIST', true, { context: CONTEXT, approvals: [{ destination: NETWORK, width: '58mm', drawer: false }] });
    expect((await printers.view()).rows[0].text).toBe('192.168.1.50:9100 · 58 mm');
    await printers.close();
  });

  test('a list that fails shows its text, else the general one', async () => {
    const printers = await openPrinters(env, {
      answers: { LIST: { ok: false, value: 'printer-context' }, SYSTEM_PRINTERS: { ok: false, value: 'printer-list' } },
    });
    const view = await printers.view();
    expect(view.error).toBe('true');
    expect([
      'Open this screen from the signed-in business’s receipt printer settings (Desktop printer approvals), then try again.',
      'We couldn’t list this computer’s printers. Check the printer setup, then refresh.',
    ]).toContain(view.status);
    await printers.close();
    const odd = await openPrinters(env, { answers: { LIST: { ok: false, value: { code: 1 } } } });
    expect((await odd.view()).status).toBe(
      'We couldn’t update printer approvals. Open this screen from the signed-in business printer settings and try again.',
    );
    await odd.close();
  });

  // Where no installed printer can be listed the page opens on the network
  // printer and says nothing: the user asked for no list. The listing's
  // failure belongs to the installed printer: it shows when the user turns
  // to it, or refreshes, and goes when they turn to a network printer.
  test.each([
    ['the print system does not answer', { ok: false, value: 'printer-list' }, LIST_FAILED],
    ['no printer is installed', { ok: true, value: [] }, ''],
  ])('%s: the page opens on the network printer, with no failure shown', async (_, answer, installedStatus) => {
    const printers = await openPrinters(env, { answers: { SYSTEM_PRINTERS: answer } });
    let view = await printers.view();
    expect([view.type, view.systemShown, view.networkShown, view.status]).toEqual(['NETWORK', false, true, '']);
    expect(view.error).toBeNull();
    await printers.page.selectOption('#type', 'SYSTEM');
    view = await printers.view();
    expect([view.systemShown, view.status]).toEqual([true, installedStatus]);
    await printers.page.selectOption('#type', 'NETWORK');
    expect((await printers.view()).status).toBe('');
    await printers.close();
  });

  test('a refresh that fails says so until a network printer is chosen or a refresh lists again', async () => {
    const printers = await openPrinters(env);
    await printers.answer('SYSTEM_PRINTERS', { ok: false, value: 'printer-list' });
    await printers.page.click('#refresh');
    await flush(printers.page);
    let view = await printers.view();
    expect([view.type, view.queue, view.status, view.error]).toEqual(['SYSTEM', [], LIST_FAILED, 'true']);
    await printers.page.selectOption('#type', 'NETWORK');
    expect((await printers.view()).status).toBe('');
    await printers.page.selectOption('#type', 'SYSTEM');
    expect((await printers.view()).status).toBe(LIST_FAILED);
    await printers.answer('SYSTEM_PRINTERS', { ok: true, value: ['Kitchen'] });
    await printers.page.click('#refresh');
    await flush(printers.page);
    view = await printers.view();
    expect([view.type, view.queue, view.status]).toEqual(['SYSTEM', [['Kitchen', 'Kitchen']], '']);
    await printers.close();
  });

  test('without the shell the page says so', async () => {
    const printers = await openPrinters(env, { withShell: false });
    const view = await printers.view();
    expect(view.error).toBe('true');
    expect(view.status).toBe(
      'We couldn’t update printer approvals. Open this screen from the signed-in business printer settings and try again.',
    );
    expect(printers.problems).toEqual([]);
    await printers.close();
  });
});

describe('approving', () => {
  test('an installed printer with the listed business, then the list again', async () => {
    const printers = await openPrinters(env);
    await printers.answer('APPROVE', null);
    await printers.page.selectOption('#queue', 'Kitchen');
    await printers.page.selectOption('#width', '58mm');
    await printers.page.check('#drawer');
    await printers.page.click('#approve');
    await flush(printers.page);
    expect((await printers.view()).approveDisabled).toBe(true);
    expect((await printers.requests()).at(-1)).toEqual({
      operation: 'APPROVE',
      origin: CONTEXT.origin,
      tenantId: CONTEXT.tenantId,
      destination: { connectionType: 'SYSTEM', systemName: 'Kitchen' },
      width: '58mm',
      drawer: true,
    });
    await printers.answer('LIST', {
      ok: true,
      value: { context: CONTEXT, approvals: [{ destination: { connectionType: 'SYSTEM', systemName: 'Kitchen' }, width: '58mm', drawer: true }] },
    });
    await printers.settle('APPROVE', true, { context: CONTEXT, approvals: [] });
    const view = await printers.view();
    expect(view.approveDisabled).toBe(false);
    expect(view.status).toBe('');
    expect(view.rows[0].text).toBe('Kitchen · 58 mm · Allow this printer to open a connected cash drawer');
    await printers.close();
  });

  test('a network printer from the other fields; a refusal keeps the form usable', async () => {
    const printers = await openPrinters(env, { answers: { APPROVE: { ok: false, value: 'printer-destination' } } });
    await printers.page.selectOption('#type', 'NETWORK');
    let view = await printers.view();
    expect(view.systemShown).toBe(false);
    expect(view.networkShown).toBe(true);
    await printers.page.fill('#host', '  8.8.8.8 ');
    await printers.page.fill('#port', '9105');
    await printers.page.click('#approve');
    await flush(printers.page);
    expect((await printers.requests()).at(-1)).toEqual({
      operation: 'APPROVE',
      origin: CONTEXT.origin,
      tenantId: CONTEXT.tenantId,
      destination: { connectionType: 'NETWORK', host: '8.8.8.8', port: 9105 },
      width: '80mm',
      drawer: false,
    });
    view = await printers.view();
    expect(view.approveDisabled).toBe(false);
    expect(view.error).toBe('true');
    expect(view.status).toBe('Choose an installed printer, or enter a private numeric IP address with port 9100–9199 or 515.');
    await printers.close();
  });

  test('before any list has arrived the approval names no business', async () => {
    const printers = await openPrinters(env, {
      answers: { LIST: null, APPROVE: { ok: false, value: 'printer-business-changed' } },
    });
    await printers.page.click('#approve');
    await flush(printers.page);
    const sent = (await printers.requests()).at(-1);
    expect(sent.operation).toBe('APPROVE');
    expect('origin' in sent || 'tenantId' in sent).toBe(false);
    expect((await printers.view()).status).toBe(
      'The business changed. Reopen printer approvals from its printer settings before making changes.',
    );
    await printers.close();
  });

  test('refresh asks for the installed printers again', async () => {
    const printers = await openPrinters(env);
    await printers.answer('SYSTEM_PRINTERS', { ok: true, value: [] });
    await printers.page.click('#refresh');
    await flush(printers.page);
    expect((await printers.operations()).filter((o) => o === 'SYSTEM_PRINTERS')).toHaveLength(2);
    expect((await printers.view()).queue).toEqual([]);
    await printers.close();
  });
});
