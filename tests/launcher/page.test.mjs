// The page as shipped: its markup and policy, what it loads, and how it
// lays itself out in each language, in a real Chromium.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { launchBrowser, openLauncher } from './support/browser.mjs';
import { expectNoInlineCode, expectPagePolicy } from '../support/browser/markup.mjs';

let env;
beforeAll(async () => {
  env = await launchBrowser();
});
afterAll(async () => {
  await env?.close();
});

describe('markup', () => {
  const html = readFileSync(new URL('../../dist/index.html', import.meta.url), 'utf8');

  test('has no inline script, style or handler', () => {
    expectNoInlineCode(html, ['page-common.js', 'connection.js']);
  });

  test('carries its own policy, directive by directive in order', () => {
    expectPagePolicy(html);
  });
});

describe('loaded page', () => {
  let launcher;
  beforeAll(async () => {
    launcher = await openLauncher(env);
  });
  afterAll(async () => {
    await launcher?.close();
  });

  test('loads its files with no policy violation, error or warning', async () => {
    expect(await launcher.violations()).toEqual([]);
    expect(launcher.problems).toEqual([]);
    for (const path of ['/index.html', '/style.css', '/page-common.js', '/connection.js', '/logo.png']) {
      expect(env.server.requests).toContain(path);
    }
    expect(await launcher.page.title()).toBe('Tavrenhold');
  });

  test('the page policy is in force: injected inline style and script are refused', async () => {
    // The server's header allows inline style; only the page's own policy refuses it.
    const ran = await launcher.page.evaluate(() => {
      const style = document.createElement('style');
      style.textContent = 'body { background: rgb(1, 2, 3); }';
      document.head.appendChild(style);
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      return {
        script: window.__inlineRan === true,
        background: getComputedStyle(document.body).backgroundColor,
      };
    });
    expect(ran.script).toBe(false);
    expect(ran.background).toBe('rgb(245, 247, 251)');
    const directives = (await launcher.violations()).map((v) => v.directive);
    expect(directives).toContain('style-src-elem');
    expect(directives).toContain('script-src-elem');
  });

  test('its elements come in document order with their identifiers', async () => {
    const ids = await launcher.page.evaluate(() => [...document.querySelectorAll('[id]')].map((e) => e.id));
    expect(ids).toEqual([
      'language', 'title', 'intro', 'connection', 'address-label', 'address', 'hint', 'connect',
      'connecting', 'connecting-text', 'cancel', 'status', 'pos-card', 'pos-title', 'pos-text',
      'pos-pending', 'open-pos', 'footer',
    ]);
  });

  test('the address field is a plain, left-to-right, required URL field', async () => {
    const field = await launcher.page.evaluate(() => {
      const input = document.getElementById('address');
      return {
        type: input.type,
        inputMode: input.inputMode,
        autocomplete: input.autocomplete,
        autocapitalize: input.getAttribute('autocapitalize'),
        spellcheck: input.spellcheck,
        dir: input.dir,
        required: input.required,
        maxLength: input.maxLength,
        describedBy: input.getAttribute('aria-describedby'),
        placeholder: input.placeholder,
        label: document.querySelector('label[for="address"]').id,
      };
    });
    expect(field).toEqual({
      type: 'text',
      inputMode: 'url',
      autocomplete: 'url',
      autocapitalize: 'none',
      spellcheck: false,
      dir: 'ltr',
      required: true,
      maxLength: 2048,
      describedBy: 'hint status',
      placeholder: 'https://shop.example.com',
      label: 'address-label',
    });
  });

  test('the logo is the square product image, shown at 58 pixels', async () => {
    const logo = await launcher.page.evaluate(() => {
      const img = document.querySelector('header img');
      const box = img.getBoundingClientRect();
      return { alt: img.alt, width: img.naturalWidth, height: img.naturalHeight, shown: [box.width, box.height] };
    });
    expect(logo).toEqual({ alt: 'Tavrenhold', width: 1254, height: 1254, shown: [58, 58] });
    const png = readFileSync(new URL('../../dist/logo.png', import.meta.url));
    expect(png.readUInt32BE(16)).toBe(1254);
    expect(png.readUInt32BE(20)).toBe(1254);
    expect([png[24], png[25]]).toEqual([8, 6]); // 8-bit RGBA
  });

  test('both Alexandria subsets load from the page’s own fonts', async () => {
    const faces = await launcher.page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts]
        .filter((face) => face.family.replace(/"/g, '') === 'Alexandria')
        .map((face) => ({ status: face.status, weight: face.weight }));
    });
    expect(faces).toEqual([
      { status: 'loaded', weight: '100 900' },
      { status: 'loaded', weight: '100 900' },
    ]);
    // Preloaded in the mode the sheet asks for them, so each is fetched once.
    for (const font of ['/fonts/alexandria-arabic-wght-normal.woff2', '/fonts/alexandria-latin-wght-normal.woff2']) {
      expect(env.server.requests.filter((path) => path === font)).toHaveLength(1);
    }
    const family = await launcher.page.evaluate(() => getComputedStyle(document.body).fontFamily);
    expect(family).toBe('Alexandria, "Segoe UI", Tahoma, sans-serif');
  });
});

describe('layout by language', () => {
  async function layout(launcher) {
    return launcher.page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const title = document.getElementById('title');
      return {
        direction: getComputedStyle(document.body).direction,
        fieldDirection: getComputedStyle(document.getElementById('address')).direction,
        logoLeftOfButton: box('header img').left < box('#language').left,
        titleSize: getComputedStyle(title).fontSize,
        titleLines: title.querySelectorAll('br').length + 1,
        posButtonRightOfText: box('#open-pos').left > box('#pos-text').left,
        noStyleAttributes: document.querySelectorAll('[style]').length === 0,
      };
    });
  }

  test.each([
    ['en-US', { direction: 'ltr', fieldDirection: 'ltr', logoLeftOfButton: true, titleSize: '38px', titleLines: 2, posButtonRightOfText: true, noStyleAttributes: true }],
    ['ar-SA', { direction: 'rtl', fieldDirection: 'ltr', logoLeftOfButton: false, titleSize: '30px', titleLines: 2, posButtonRightOfText: false, noStyleAttributes: true }],
  ])('%s', async (locale, expected) => {
    const launcher = await openLauncher(env, { locale });
    try {
      await launcher.page.setViewportSize({ width: 620, height: 760 });
      expect(await layout(launcher)).toEqual(expected);
      expect(await launcher.violations()).toEqual([]);
    } finally {
      await launcher.close();
    }
  });

  test('a narrow window stacks the POS card and keeps the footer at the bottom', async () => {
    const launcher = await openLauncher(env);
    try {
      await launcher.page.setViewportSize({ width: 480, height: 900 });
      const shape = await launcher.page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        return {
          stacked: box('#open-pos').top >= box('#pos-text').bottom,
          padding: getComputedStyle(document.querySelector('main')).padding,
          footerAtBottom: Math.round(box('footer').bottom) === window.innerHeight - 28,
        };
      });
      expect(shape).toEqual({ stacked: true, padding: '28px', footerAtBottom: true });
    } finally {
      await launcher.close();
    }
  });
});
