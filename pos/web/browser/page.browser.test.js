// The POS page as built: what it loads and under which policy, its first
// screen (the sign-in form), its fonts and images, in a real Chromium.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchBrowser, openPos, resolves } from './harness.js';

let env;
let pos;
beforeAll(async () => {
  env = await launchBrowser();
});
afterAll(async () => {
  await env?.close();
});
afterEach(async () => {
  if (!pos) return;
  const trouble = await pos.trouble();
  await pos.close();
  pos = null;
  expect(trouble).toEqual([]);
});

function pngSize(bytes) {
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe('the page', () => {
  test('loads one module script and one style sheet, anonymously, and preloads only the first screen’s two fonts', async () => {
    pos = await openPos(env);
    const seen = await pos.page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      viewport: document.querySelector('meta[name=viewport]').content,
      theme: document.querySelector('meta[name=theme-color]').content,
      icons: [...document.querySelectorAll('link[rel~=icon], link[rel=apple-touch-icon]')].map((l) => l.getAttribute('href')),
      scripts: [...document.scripts].map((s) => [s.type, s.crossOrigin, new URL(s.src).pathname.startsWith('/pos/assets/')]),
      styles: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.crossOrigin),
      modulePreloads: document.querySelectorAll('link[rel=modulepreload]').length,
      preloads: [...document.querySelectorAll('link[rel=preload]')].map((l) => [l.as, l.type, l.crossOrigin, new URL(l.href).pathname]),
      body: [...document.body.children].map((e) => e.id),
    }));
    expect(seen).toEqual({
      lang: 'en',
      title: 'Tavrenhold POS',
      viewport: 'width=device-width, initial-scale=1, viewport-fit=cover',
      theme: '#0b5fff',
      icons: ['/pos/favicon.png', '/pos/apple-touch-icon.png'],
      scripts: [['module', 'anonymous', true]],
      styles: ['anonymous'],
      modulePreloads: 0,
      preloads: [
        ['font', 'font/woff2', 'anonymous', '/pos/assets/alexandria-arabic-marks-BProh_ml.woff2'],
        ['font', 'font/woff2', 'anonymous', '/pos/assets/alexandria-latin-wght-normal-9GNYQ01K.woff2'],
      ],
      body: ['app'],
    });
  });

  test('runs under the application policy with every script hash', async () => {
    const response = await fetch(env.server.origin + '/pos/index.html');
    const policy = response.headers.get('content-security-policy');
    expect(policy).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);
    expect(policy).toContain('connect-src ipc:');
  });

  test.each([
    [{ business: 'https://shop.example', language: 'ar', version: '0.3.0' }, 'https://shop.example', 'ar', 'rtl'],
    [{ business: '<b>shop</b>', language: 'en', version: '0.3.0' }, '<b>shop</b>', 'en', 'ltr'],
    [undefined, '', 'en', 'ltr'],
  ])('takes the desktop configuration %j as text', async (desktop, address, lang, dir) => {
    pos = await openPos(env, { desktop });
    await pos.page.waitForSelector('#login-server');
    const shown = await pos.page.evaluate(() => ({
      address: document.querySelector('#login-server').value,
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      injected: document.querySelectorAll('#app b').length,
      title: document.querySelector('.login-title').textContent.trim() !== '',
    }));
    expect(shown).toEqual({ address, lang, dir, injected: 0, title: true });
  });

  test('has the logo, the Alexandria fonts and the riyal sign', async () => {
    pos = await openPos(env);
    const seen = await pos.page.evaluate(async () => {
      const logo = document.querySelector('img.login-logo');
      await logo.decode();
      const riyal = await document.fonts.load('24px "Saudi Riyal"', '\u20C1');
      const arabic = await document.fonts.load('24px "Alexandria Variable"', 'مرحبا');
      const latin = await document.fonts.load('24px "Alexandria Variable"', 'Total');
      return {
        logo: [logo.naturalWidth, logo.naturalHeight],
        logoPath: new URL(logo.src).pathname.startsWith('/pos/assets/'),
        riyal: riyal.map((f) => f.status),
        arabic: arabic.map((f) => f.status),
        latin: latin.map((f) => f.status),
      };
    });
    expect(seen).toEqual({ logo: [1000, 240], logoPath: true, riyal: ['loaded'], arabic: ['loaded'], latin: ['loaded'] });
  });

  test('serves its icons at their sizes', async () => {
    for (const [path, size] of [['/pos/favicon.png', [32, 32]], ['/pos/apple-touch-icon.png', [180, 180]]]) {
      const response = await fetch(env.server.origin + path);
      expect(response.headers.get('content-type')).toBe('image/png');
      expect(pngSize(Buffer.from(await response.arrayBuffer()))).toEqual(size);
    }
  });
});

describe('the fake bridge', () => {
  test('records calls and answers from its table or when settled', async () => {
    pos = await openPos(env, { answers: { platform_name: resolves('linux') } });
    const first = await pos.page.evaluate(() => window.__TAVRENHOLD_SHELL__.core.invoke('platform_name', {}));
    expect(first).toBe('linux');
    const pending = pos.page.evaluate(() =>
      window.__TAVRENHOLD_SHELL__.core.invoke('store_load', { scope: 's', key: 'k' }).catch((e) => `error ${e}`));
    await expect.poll(() => pos.waiting()).toEqual(['store_load']);
    await pos.fail('store_load', 'Local storage unavailable');
    expect(await pending).toBe('error Local storage unavailable');
    expect(await pos.calls('store_load')).toEqual([{ command: 'store_load', args: { scope: 's', key: 'k' } }]);
  });

  test('a policy violation is caught', async () => {
    const page = await openPos(env);
    await page.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.inline = 1';
      document.head.append(script);
    });
    await expect.poll(async () => (await page.violations()).length).toBeGreaterThan(0);
    expect((await page.violations())[0].directive).toMatch(/^script-src/);
    await page.close();
  });
});
