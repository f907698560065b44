// The events the native side dispatches into the page, the POS card and the
// language switch, in the real page.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { T0, launchBrowser, openLauncher } from './support/browser.mjs';

const SAVED = 'https://shop.example.com/dashboard';
const NEW = 'https://new.example.com/dashboard';
const UNREACHABLE =
  'We couldn’t reach the business website. Check the address, the internet connection and the site’s certificate, then try again.';
const UNREACHABLE_AR =
  'ما قدرنا نوصل لموقع المنشأة. تحقق من العنوان والاتصال بالإنترنت وشهادة الموقع، وجرّب مرة ثانية.';
const RETRY_AR = 'بنحاول مرة ثانية تلقائيًا بعد شوي.';
const OFFLINE_AR = 'وبالوقت هذا، نقطة البيع تكمّل البيع النقدي.';
const prefillText = (host) => `A link asked to connect to ${host}. Check the address, then choose Open workspace.`;
const replacesText = (host) => ` This replaces ${host}.`;
const pendingText = (count) => `Waiting to sync: ${count}. Open Point of Sale while connected to send them.`;

const savedAddress = (address, posPending = 0) => ({
  saved_connection: { ok: true, value: { address, prefill: null, posPending } },
});

let env;
let launcher;
beforeAll(async () => {
  env = await launchBrowser();
});
afterAll(async () => {
  await env?.close();
});
afterEach(async () => {
  if (launcher) {
    expect(await launcher.violations()).toEqual([]);
    expect(launcher.problems).toEqual([]);
    await launcher.close();
    launcher = null;
  }
});

async function open(options) {
  launcher = await openLauncher(env, options);
  return launcher;
}

async function timesOf(command) {
  return (await launcher.calls(command)).map((call) => call.at - T0);
}

describe('connection-shown', () => {
  test.each([
    [{ posPending: 3 }, false, pendingText(3)],
    [{ posPending: 1 }, false, pendingText(1)],
    [{ posPending: 0 }, true, ''],
    [{ posPending: -2 }, true, ''],
    [{ posPending: 2.5 }, true, ''],
    [{ posPending: '3' }, true, ''],
    [{}, true, ''],
    [null, true, ''],
    [undefined, true, ''],
  ])('detail %j sets the pending note', async (detail, hidden, text) => {
    await open({ answers: savedAddress(null, 7) });
    expect(await launcher.view()).toMatchObject({ pendingHidden: false, pendingText: pendingText(7) });
    await launcher.dispatch('connection-shown', detail);
    expect(await launcher.view()).toMatchObject({
      pendingHidden: hidden,
      pendingDisplayed: !hidden,
      pendingText: text,
    });
  });

  test('clears a shown status in the form view, but not while connecting', async () => {
    await open();
    await launcher.typeAddress('shop.example.com');
    await launcher.fail('connect', 'connection-init');
    expect((await launcher.view()).error).toBe('true');
    await launcher.dispatch('connection-shown', { posPending: 0 });
    expect(await launcher.view()).toMatchObject({ status: '', error: 'false' });

    await launcher.page.press('#address', 'Enter');
    await launcher.dispatch('connection-shown', { posPending: 0 });
    expect(await launcher.view()).toMatchObject({
      formHidden: true,
      panelHidden: false,
      connectingText: 'Connecting to shop.example.com…',
    });
  });

  test.each([
    ['an automatic attempt', async () => {}],
    [
      'a typed attempt after a failure',
      async () => {
        await launcher.fail('connect', 'address-invalid');
        await launcher.typeAddress('shop.example.com');
      },
    ],
  ])('after %s that connected: the form with the saved address', async (_, typed) => {
    await open({ answers: savedAddress(SAVED) });
    await typed();
    await launcher.answer('connect');
    expect((await launcher.view()).status).toBe('Opening your workspace…');
    const connects = (await launcher.calls('connect')).length;

    await launcher.dispatch('connection-shown', { posPending: 0 });
    expect(await launcher.view()).toMatchObject({
      formHidden: false,
      formDisplayed: true,
      panelHidden: true,
      panelDisplayed: false,
      status: '',
      error: 'false',
      address: SAVED,
      addressDisabled: false,
      connectDisabled: false,
      focused: 'address',
    });
    expect(await launcher.calls('saved_connection')).toHaveLength(2);
    expect(await launcher.calls('connect')).toHaveLength(connects);
    // Shown once more: still the form, nothing started.
    await launcher.dispatch('connection-shown', { posPending: 0 });
    expect(await launcher.view()).toMatchObject({ formHidden: false, address: SAVED });
    expect(await launcher.calls('connect')).toHaveLength(connects);
  });

  test('the pending count from saved_connection follows the same rule', async () => {
    await open({ answers: savedAddress(null, -5) });
    expect((await launcher.view()).pendingHidden).toBe(true);
  });
});

describe('connection-prefill', () => {
  test('while an automatic attempt runs: cancels it, fills the field, names the replaced host', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.dispatch('connection-prefill', NEW);
    expect((await launcher.commands()).slice(-1)).toEqual(['cancel_connect']);
    expect(await launcher.view()).toMatchObject({
      address: NEW,
      status: prefillText('new.example.com') + replacesText('shop.example.com'),
      error: 'false',
      formHidden: false,
      panelHidden: true,
      focused: 'address',
    });
    // The cancelled attempt's failure, and the retry it would have asked for, count for nothing.
    await launcher.fail('connect', 'unreachable');
    await launcher.wait(60000);
    expect(await launcher.calls('connect')).toHaveLength(1);
    expect((await launcher.view()).status).toBe(prefillText('new.example.com') + replacesText('shop.example.com'));
  });

  test.each([
    ['shop.example.com', 'https://shop.example.com/dashboard', ''],
    ['https://SHOP.example.com/dashboard/sales', 'https://shop.example.com/dashboard', ''],
    ['', 'https://shop.example.com/dashboard', ''],
    ['old.example.com', 'https://shop.example.com/dashboard', replacesText('old.example.com')],
    ['shop.example.com:8443', 'https://shop.example.com/dashboard', replacesText('shop.example.com:8443')],
  ])('field %j, link %j', async (field, link, replaces) => {
    await open();
    await launcher.page.fill('#address', field);
    await launcher.dispatch('connection-prefill', link);
    expect(await launcher.view()).toMatchObject({ address: link, status: prefillText('shop.example.com') + replaces });
  });

  test('stops a scheduled retry', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.fail('connect', 'unreachable');
    await launcher.dispatch('connection-prefill', NEW);
    await launcher.wait(60000);
    expect(await launcher.calls('connect')).toHaveLength(1);
  });

  test('a prefill handed over by saved_connection replaces the saved address and shows the launcher', async () => {
    await open({
      answers: { saved_connection: { ok: true, value: { address: SAVED, prefill: NEW, posPending: 0 } } },
    });
    expect(await launcher.calls('connect')).toEqual([]);
    expect(await launcher.commands()).toEqual(['set_language', 'saved_connection', 'cancel_connect', 'show_launcher']);
    expect(await launcher.view()).toMatchObject({
      address: NEW,
      status: prefillText('new.example.com') + replacesText('shop.example.com'),
      focused: 'address',
    });
  });

  test('a prefill without a saved address names nothing replaced', async () => {
    await open({ answers: { saved_connection: { ok: true, value: { address: null, prefill: NEW, posPending: 0 } } } });
    expect((await launcher.view()).status).toBe(prefillText('new.example.com'));
  });
});

describe('Point of Sale', () => {
  test('open_pos is called; its failure is shown, its success changes nothing', async () => {
    await open({ answers: { open_pos: null } });
    await launcher.page.click('#open-pos');
    await launcher.answer('open_pos');
    expect((await launcher.view()).status).toBe('');
    await launcher.page.click('#open-pos');
    await launcher.fail('open_pos', 'pos-failed');
    expect(await launcher.view()).toMatchObject({
      status: 'We couldn’t open Point of Sale. Restart Tavrenhold and try again.',
      error: 'true',
    });
    await launcher.page.click('#open-pos');
    await launcher.fail('open_pos', 'strange');
    expect((await launcher.view()).status).toBe(
      'We couldn’t connect. Check the website address and internet connection, then try again.',
    );
    expect(await launcher.calls('open_pos')).toHaveLength(3);
  });

  test('while the POS is open a failed automatic attempt shows its error in the hidden launcher only', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.wait(100);
    await launcher.dispatch('pos-opened');
    await launcher.wait(2000);
    await launcher.fail('connect', 'unreachable');
    await launcher.wait(60000);
    expect(await launcher.calls('show_launcher')).toEqual([]);
    expect(await launcher.calls('connect')).toHaveLength(1);
    expect(await launcher.view()).toMatchObject({ status: UNREACHABLE, error: 'true', formHidden: false });
  });

  test('pos-opened clears a scheduled retry', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.fail('connect', 'unreachable');
    await launcher.dispatch('pos-opened');
    await launcher.wait(60000);
    expect(await timesOf('connect')).toEqual([0]);
  });

  test('after pos-closed an automatic retry is scheduled again', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.dispatch('pos-opened');
    await launcher.dispatch('pos-closed');
    await launcher.fail('connect', 'unavailable');
    await launcher.wait(15000);
    expect(await timesOf('connect')).toEqual([0, 15000]);
    expect(await timesOf('show_launcher')).toEqual([0]);
  });
});

describe('language', () => {
  test('the button switches texts, direction and its own label, re-renders the error and tells the native side', async () => {
    await open({ answers: savedAddress(SAVED, 4) });
    await launcher.fail('connect', 'unreachable');
    await launcher.page.click('#language');
    expect(await launcher.view()).toMatchObject({
      lang: 'ar',
      dir: 'rtl',
      languageButton: 'English',
      languageButtonLang: 'en',
      status: `${UNREACHABLE_AR} ${RETRY_AR} ${OFFLINE_AR}`,
      error: 'true',
      pendingText: 'بانتظار المزامنة: 4. افتح نقطة البيع وأنت متصل عشان تُرسلها.',
    });
    const texts = await launcher.page.evaluate(() => ({
      title: document.getElementById('title').innerText,
      connect: document.getElementById('connect').textContent,
      label: document.getElementById('address-label').textContent,
      pos: document.getElementById('open-pos').textContent,
    }));
    expect(texts).toEqual({
      title: 'مساحة عملك\nعلى سطح المكتب.',
      connect: 'فتح مساحة العمل',
      label: 'عنوان موقع المنشأة',
      pos: 'فتح نقطة البيع',
    });
    expect((await launcher.calls('set_language')).map((call) => call.args)).toEqual([
      { language: 'en' },
      { language: 'ar' },
    ]);
    await launcher.page.click('#language');
    expect(await launcher.view()).toMatchObject({
      lang: 'en',
      dir: 'ltr',
      languageButton: 'العربية',
      languageButtonLang: 'ar',
      status: `${UNREACHABLE} We’ll try again automatically in a moment. Meanwhile, Point of Sale keeps selling for cash.`,
    });
  });

  test('switching while connecting refills the connecting text for its host', async () => {
    await open({ answers: savedAddress('https://shop.example.com:8443/dashboard') });
    await launcher.page.click('#language');
    expect((await launcher.view()).connectingText).toBe('جاري الاتصال بـ shop.example.com:8443…');
  });

  test('the choice survives a restart of the page', async () => {
    await open();
    await launcher.page.click('#language');
    await launcher.page.reload();
    await launcher.page.evaluate(async () => {
      for (let i = 0; i < 50; i += 1) await null;
    });
    expect(await launcher.view()).toMatchObject({ lang: 'ar', dir: 'rtl', languageButton: 'English' });
    expect((await launcher.calls('set_language')).map((call) => call.args)).toEqual([{ language: 'ar' }]);
  });

  test.each([
    [undefined, 'ar-SA', 'ar'],
    [undefined, 'en-GB', 'en'],
    ['en', 'ar-SA', 'en'],
    ['ar', 'en-US', 'ar'],
    ['de', 'ar-SA', 'en'],
  ])('stored %j with browser language %s starts in %s', async (storedLanguage, locale, expected) => {
    await open({ storedLanguage, locale });
    expect((await launcher.view()).lang).toBe(expected);
    expect((await launcher.calls('set_language')).map((call) => call.args)).toEqual([{ language: expected }]);
  });
});
