// Start-up, connection attempts, their timers and their answers, in the real
// page. Time is the page's fake clock: `wait(ms)` moves it on.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { T0, launchBrowser, openLauncher } from './support/browser.mjs';

const EN = {
  connecting: (host) => `Connecting to ${host}…`,
  opened: 'Opening your workspace…',
  unreachable:
    'We couldn’t reach the business website. Check the address, the internet connection and the site’s certificate, then try again.',
  unavailable:
    'The website isn’t available right now, or it redirects to another domain. Use its final address, or try again later.',
  retry: 'We’ll try again automatically in a moment.',
  offlineSell: 'Meanwhile, Point of Sale keeps selling for cash.',
  failed: 'We couldn’t connect. Check the website address and internet connection, then try again.',
  savedUnreadable: 'We couldn’t read the saved address. Enter your business website address again.',
  settings: 'We couldn’t save the connection settings. Check this computer’s storage and permissions.',
  native: 'Open the installed Tavrenhold application to connect.',
  addressEmpty: 'Enter your business website address.',
  connectionInit: 'We couldn’t start a secure connection on this computer.',
  workspaceOpen: 'Another business is open. Close its windows first, then connect.',
  prefill: (host) => `A link asked to connect to ${host}. Check the address, then choose Open workspace.`,
  replaces: (host) => ` This replaces ${host}.`,
};

const SAVED = 'https://shop.example.com/dashboard';

const saved = (value) => ({ saved_connection: { ok: true, value } });
const savedAddress = (address, posPending = 0) => saved({ address, prefill: null, posPending });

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

// Times of the recorded calls of one command, in ms since the page started.
async function timesOf(command) {
  return (await launcher.calls(command)).map((call) => call.at - T0);
}

describe('start-up', () => {
  test('with nothing saved it shows the launcher and focuses the field', async () => {
    await open();
    expect(await launcher.commands()).toEqual(['set_language', 'saved_connection', 'show_launcher']);
    const view = await launcher.view();
    expect(view).toMatchObject({ formHidden: false, panelHidden: true, focused: 'address', status: '', laidOut: true });
  });

  test('font files that fail leave the page to its fallback faces, shown at once', async () => {
    await open({ fonts: 'fail' });
    expect(await launcher.commands()).toEqual(['set_language', 'saved_connection', 'show_launcher']);
    expect(await launcher.view()).toMatchObject({ laidOut: true, focused: 'address' });
    // The two refused font files, as the browser reports them.
    expect(launcher.problems.every((line) => line.includes('404'))).toBe(true);
    launcher.problems.length = 0;
  });

  test('font files that never come hold the page back for one second, then it shows', async () => {
    await open({ fonts: 'hang' });
    expect(await launcher.commands()).toEqual(['set_language', 'saved_connection']);
    expect(await launcher.view()).toMatchObject({ laidOut: false });
    await launcher.wait(999);
    expect(await launcher.calls('show_launcher')).toEqual([]);
    await launcher.wait(1);
    expect(await timesOf('show_launcher')).toEqual([1000]);
    expect(await launcher.view()).toMatchObject({ laidOut: true, focused: 'address' });
  });

  test('with a saved address it connects by itself, without showing the launcher at once', async () => {
    await open({ answers: savedAddress(SAVED) });
    expect(await launcher.calls('connect')).toEqual([{ command: 'connect', args: { address: SAVED }, at: T0 }]);
    expect(await launcher.calls('show_launcher')).toEqual([]);
    expect(await launcher.view()).toMatchObject({
      address: SAVED,
      formHidden: true,
      panelHidden: false,
      formDisplayed: false,
      panelDisplayed: true,
      addressDisabled: true,
      connectDisabled: true,
      connectingText: EN.connecting('shop.example.com'),
      focused: 'cancel',
    });
  });

  test.each([
    ['saved-unreadable', EN.savedUnreadable],
    ['settings-unavailable', EN.settings],
    ['something-new', EN.failed],
    [{ not: 'a code' }, EN.failed],
  ])('a failing saved_connection (%j) shows the launcher and its text', async (code, text) => {
    await open({ answers: { saved_connection: { ok: false, value: code } } });
    expect(await launcher.commands()).toEqual(['set_language', 'saved_connection', 'show_launcher']);
    expect(await launcher.view()).toMatchObject({ status: text, error: 'true', formHidden: false });
  });

  test('without the command bridge it shows only the native text and calls nothing', async () => {
    await open({ withShell: false });
    expect(await launcher.view()).toMatchObject({ status: EN.native, error: 'true', formHidden: false });
    await launcher.typeAddress('shop.example.com');
    await launcher.page.click('#open-pos');
    await launcher.page.click('#language');
    expect(await launcher.view()).toMatchObject({
      status: 'افتح تطبيق Tavrenhold المثبّت عشان تتصل.',
      panelHidden: true,
    });
  });

  test('a reply that comes after a prefill event starts nothing', async () => {
    await open({ answers: { saved_connection: null } });
    await launcher.dispatch('connection-prefill', 'https://new.example.com/dashboard');
    await launcher.answer('saved_connection', { address: SAVED, prefill: null, posPending: 0 });
    expect(await launcher.calls('connect')).toEqual([]);
    expect(await launcher.view()).toMatchObject({
      address: 'https://new.example.com/dashboard',
      status: EN.prefill('new.example.com'),
      error: 'false',
    });
  });
});

describe('showing the launcher', () => {
  test('an automatic attempt that succeeds within 900 ms never shows it', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.wait(899);
    await launcher.answer('connect');
    await launcher.wait(60000);
    expect(await launcher.calls('show_launcher')).toEqual([]);
    expect(await launcher.view()).toMatchObject({ status: EN.opened, error: 'false', panelHidden: false });
    expect(await launcher.calls('connect')).toHaveLength(1);
  });

  test('an automatic attempt still running shows it at exactly 900 ms, once', async () => {
    await open({ answers: savedAddress('https://shop.example.com:8443/dashboard') });
    await launcher.wait(899);
    expect(await timesOf('show_launcher')).toEqual([]);
    await launcher.wait(1);
    expect(await timesOf('show_launcher')).toEqual([900]);
    expect((await launcher.view()).connectingText).toBe(EN.connecting('shop.example.com:8443'));
    await launcher.answer('connect');
    await launcher.wait(60000);
    expect(await timesOf('show_launcher')).toEqual([900]);
    expect((await launcher.view()).status).toBe(EN.opened);
  });

  test('a typed attempt shows it at once', async () => {
    await open();
    await launcher.wait(5000);
    await launcher.typeAddress('shop.example.com');
    await launcher.wait(0);
    expect(await timesOf('show_launcher')).toEqual([0, 5000]);
    expect(await launcher.calls('connect')).toEqual([
      { command: 'connect', args: { address: 'shop.example.com' }, at: T0 + 5000 },
    ]);
  });

  test('a failure shows it at once and not again when the 900 ms pass', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.wait(300);
    await launcher.fail('connect', 'connection-init');
    await launcher.wait(10000);
    expect(await timesOf('show_launcher')).toEqual([300]);
  });
});

describe('automatic retries', () => {
  test.each(['unreachable', 'unavailable'])('after %s: the texts, and a new attempt every 15 s', async (code) => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.wait(1000);
    await launcher.fail('connect', code);
    expect(await launcher.view()).toMatchObject({
      status: `${EN[code]} ${EN.retry} ${EN.offlineSell}`,
      error: 'true',
      formHidden: false,
      panelHidden: true,
      formDisplayed: true,
      panelDisplayed: false,
      addressDisabled: false,
    });
    await launcher.wait(14999);
    expect(await timesOf('connect')).toEqual([0]);
    await launcher.wait(1);
    expect(await timesOf('connect')).toEqual([0, 16000]);
    expect((await launcher.calls('connect'))[1].args).toEqual({ address: SAVED });
    // The retry is automatic too: the launcher comes forward only after 900 ms.
    expect(await launcher.view()).toMatchObject({ status: '', panelHidden: false });
    await launcher.fail('connect', 'unreachable');
    await launcher.wait(15000);
    expect(await timesOf('connect')).toEqual([0, 16000, 31000]);
    await launcher.answer('connect');
    await launcher.wait(60000);
    expect(await timesOf('connect')).toEqual([0, 16000, 31000]);
    expect((await launcher.view()).status).toBe(EN.opened);
  });

  test('typing one character into the field stops the next retry', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.fail('connect', 'unreachable');
    await launcher.wait(5000);
    await launcher.page.press('#address', 'End');
    await launcher.page.keyboard.type('x');
    await launcher.wait(60000);
    expect(await timesOf('connect')).toEqual([0]);
    expect((await launcher.view()).address).toBe(SAVED + 'x');
  });

  test.each([
    ['connection-init', EN.connectionInit],
    ['workspace-open', EN.workspaceOpen],
    ['wrong-window', EN.failed],
  ])('an automatic attempt failing with %s is not retried', async (code, text) => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.fail('connect', code);
    await launcher.wait(60000);
    expect(await timesOf('connect')).toEqual([0]);
    expect(await launcher.view()).toMatchObject({ status: text, error: 'true', formHidden: false });
    expect(await timesOf('show_launcher')).toEqual([0]);
  });

  test('a typed attempt that fails with unreachable is not retried', async () => {
    await open();
    await launcher.typeAddress('shop.example.com');
    await launcher.fail('connect', 'unreachable');
    expect(await launcher.view()).toMatchObject({ status: `${EN.unreachable} ${EN.offlineSell}`, error: 'true' });
    await launcher.wait(60000);
    expect(await launcher.calls('connect')).toHaveLength(1);
  });

  test('a typed attempt clears a scheduled retry', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.fail('connect', 'unreachable');
    await launcher.wait(1000);
    await launcher.page.press('#address', 'Enter');
    await launcher.fail('connect', 'unreachable');
    await launcher.wait(60000);
    expect(await timesOf('connect')).toEqual([0, 1000]);
  });
});

describe('typed attempts and their answers', () => {
  test('a field of only spaces reaches the native side, which refuses it', async () => {
    await open();
    await launcher.typeAddress('   ');
    expect(await launcher.calls('connect')).toEqual([{ command: 'connect', args: { address: '   ' }, at: T0 }]);
    await launcher.fail('connect', 'address-empty');
    expect(await launcher.view()).toMatchObject({ status: EN.addressEmpty, error: 'true', formHidden: false });
  });

  test('an empty field is stopped by the form check', async () => {
    await open();
    await launcher.page.press('#address', 'Enter');
    await launcher.page.click('#connect');
    expect(await launcher.calls('connect')).toEqual([]);
  });

  test('cancel: cancel_connect, the form again, the status cleared, the field focused', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.page.click('#cancel');
    expect((await launcher.commands()).slice(-1)).toEqual(['cancel_connect']);
    expect(await launcher.view()).toMatchObject({
      formHidden: false,
      panelHidden: true,
      addressDisabled: false,
      status: '',
      focused: 'address',
    });
    // The cancelled attempt's answer, whatever it is, counts for nothing.
    await launcher.answer('connect');
    expect((await launcher.view()).status).toBe('');
    await launcher.wait(60000);
    expect(await launcher.calls('connect')).toHaveLength(1);
  });

  test('only the latest attempt’s answer counts', async () => {
    await open({ answers: savedAddress(SAVED) });
    await launcher.page.click('#cancel');
    await launcher.typeAddress('other.example.com');
    expect(await launcher.calls('connect')).toHaveLength(2);
    await launcher.fail('connect', 'unreachable', 0); // the cancelled one
    expect(await launcher.view()).toMatchObject({
      status: '',
      panelHidden: false,
      connectingText: EN.connecting('other.example.com'),
    });
    await launcher.answer('connect', null, 0); // the current one
    expect((await launcher.view()).status).toBe(EN.opened);
  });

  test('an old attempt’s success after a newer one failed changes nothing', async () => {
    await open();
    await launcher.typeAddress('first.example.com');
    await launcher.page.click('#cancel');
    await launcher.typeAddress('second.example.com');
    await launcher.fail('connect', 'window-failed', 1);
    const failed = await launcher.view();
    await launcher.answer('connect', null, 0);
    expect({ ...(await launcher.view()), focused: null }).toEqual({ ...failed, focused: null });
  });

  test('"cancelled" for the current attempt shows nothing and keeps the connecting view', async () => {
    await open();
    await launcher.typeAddress('shop.example.com');
    await launcher.fail('connect', 'cancelled');
    expect(await launcher.view()).toMatchObject({ status: '', panelHidden: false, formHidden: true });
  });
});

describe('text is set as text', () => {
  const MARKUP = '<img src=x onerror="window.__injected=1">';

  test('a typed address with markup shows literally in the connecting text', async () => {
    await open();
    await launcher.typeAddress(MARKUP);
    expect((await launcher.view()).connectingText).toBe(EN.connecting(MARKUP));
    await launcher.fail('connect', '<b>address-invalid</b>');
    expect((await launcher.view()).status).toBe(EN.failed);
    const page = await launcher.page.evaluate(() => ({
      images: document.images.length,
      bold: document.querySelectorAll('b').length,
      injected: window.__injected,
    }));
    expect(page).toEqual({ images: 1, bold: 0, injected: undefined });
  });

  test('a saved address and a prefill with markup show literally', async () => {
    await open({ answers: saved({ address: MARKUP, prefill: '<i>new</i>', posPending: 0 }) });
    expect(await launcher.view()).toMatchObject({
      address: '<i>new</i>',
      status: EN.prefill('<i>new</i>') + EN.replaces(MARKUP),
    });
    const page = await launcher.page.evaluate(() => ({
      images: document.images.length,
      italic: document.querySelectorAll('i').length,
    }));
    expect(page).toEqual({ images: 1, italic: 0 });
  });
});
