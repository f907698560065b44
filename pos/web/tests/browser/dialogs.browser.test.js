import { describe, it, expect, beforeAll, afterAll, beforeEach, afterEach } from 'vitest';
import { startHarness, openPos } from './harness.js';

let harness;
let opened;
let page;

beforeAll(async () => { harness = await startHarness(); });
afterAll(async () => { await harness?.stop(); });
beforeEach(async () => {
  opened = await openPos(harness, { path: 'tests/browser/fixtures/dialogs.html' });
  page = opened.page;
  await page.click('#opener');
  await page.waitForSelector('#first[role="dialog"]');
});
afterEach(async () => {
  expect(opened.errors).toEqual([]);
  await opened.context.close();
});

const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

describe('modal dialogs in the browser', () => {
  it('are named, modal and focused on open', async () => {
    const first = page.locator('#first');
    expect(await first.getAttribute('aria-modal')).toBe('true');
    expect(await first.getAttribute('aria-label')).toBe('First dialog');
    expect(await focused()).toBe('first');
  });

  it('cycle Tab and Shift+Tab over laid-out enabled controls only', async () => {
    const order = [];
    for (let step = 0; step < 4; step += 1) {
      await page.keyboard.press('Tab');
      order.push(await focused());
    }
    expect(order).toEqual(['a1', 'a2', 'open-second', 'a1']);
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toBe('open-second');
  });

  it('keep the focus in the topmost dialog', async () => {
    await page.evaluate(() => document.getElementById('outside').focus());
    expect(await focused()).toBe('a1');
  });

  it('close on Escape, the topmost only, and give the focus back', async () => {
    await page.click('#open-second');
    await page.waitForSelector('#second[role="dialog"]');
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('b1');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#second', { state: 'detached' });
    expect(await page.locator('#first').count()).toBe(1);
    expect(await focused()).toBe('open-second');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#first', { state: 'detached' });
    expect(await focused()).toBe('opener');
  });

  it('stay open on Escape while locked', async () => {
    await page.evaluate(() => { window.__dialogs.locked = true; });
    await page.keyboard.press('Escape');
    expect(await page.locator('#first').count()).toBe(1);
    await page.evaluate(() => { window.__dialogs.locked = false; });
    await page.keyboard.press('Escape');
    await page.waitForSelector('#first', { state: 'detached' });
  });
});
