import { describe, it, expect } from 'vitest';
import { pagePerTest, shopApi, signInStaff, weekOfSales } from './harness.js';
import { scriptBusiness } from './business.js';

let opened;

const pages = pagePerTest();

const SCOPE = 't1:m1:b1:r1';
const session = { id: 'cs1', status: 'OPEN', openingBalance: 0, totals: { expected: 0 } };
const assignment = { 'terminal:t1:m1\u0000assignment': JSON.stringify({ locationId: 'b1', deviceId: 'r1' }) };
const TEA = { id: 'p1', name: 'Tea', price: 11.5, taxRate: 15, barcode: '111', categoryId: 'c1' };
const SHIRT = { id: 'p2', name: 'Shirt', price: 40, barcode: '222', variants: [{ id: 'v1', name: 'S', price: 40, barcode: '2221' }, { id: 'v2', name: 'M', price: 45, barcode: '2222' }] };
const SOAP = { id: 'p9', name: 'Soap', price: 5, barcode: '555' };

async function sellingScreen({ items = [TEA], hidden = [], profile = 'RETAIL', capabilities = {}, scopes, api = {}, store = {}, viewport, quoteTtlMs, delays } = {}) {
  const base = shopApi({ session, scopes, capabilities: { holdAndRecall: true, ...capabilities } });
  opened = await pages.open({
    api: { ...base, 'GET /pos/configuration': { profile, capabilities: { holdAndRecall: true, ...capabilities }, configurationRevision: 'rev-1' }, ...api },
    // A register that has sold for a week.
    store: { ...assignment, ...weekOfSales(SCOPE), ...store },
    viewport,
  });
  const { page } = opened;
  await scriptBusiness(page, { items, hidden, quoteTtlMs, delays });
  await signInStaff(page);
  await page.locator('.catalogue').waitFor();
  return page;
}

const apiCalls = (page, path) => page.evaluate((wanted) => window.__calls.filter((call) => call.command === 'api_request' && call.path.split('?')[0] === wanted), path);
const tile = (page, item) => page.locator(`.item-tile[data-item="${item.id}"]`);
const lineNames = (page) => page.locator('.check-line-name').allTextContents();

async function toPayment(page) {
  await page.locator('.check-charge').click();
  await page.getByRole('heading', { name: 'Checkout' }).waitFor();
  await page.locator('.checkout .button--primary').click();
  await page.locator('[data-payment]').waitFor();
}

describe('retail selling in the browser', () => {
  it('goes items, checkout, payment, done, with the checkout job saved before it is sent', async () => {
    const page = await sellingScreen();
    await tile(page, TEA).click();
    await tile(page, TEA).click();
    expect(await page.locator('.tile-badge').textContent()).toBe('2');
    expect(await page.locator('.quantity-value').textContent()).toBe('2');
    await toPayment(page);
    expect(await page.locator('main').getAttribute('data-screen')).toBe('PaymentDialog');
    expect(await page.locator('.payment-total').textContent()).toContain('23.00');
    expect(await page.locator('.quick-cash button').allTextContents()).toEqual(['Exact amount', expect.stringContaining('30.00'), expect.stringContaining('50.00'), expect.stringContaining('100.00')]);
    expect(await page.locator('.check-panel').textContent()).toContain('The cart is locked while taking payment.');
    await page.locator('.quick-cash button').nth(2).click();
    expect(await page.locator('[data-change]').textContent()).toContain('27.00');
    await page.getByRole('button', { name: 'Complete sale' }).click();
    await page.getByRole('heading', { name: 'Sale completed' }).waitFor();
    expect(await page.locator('main').getAttribute('data-screen')).toBe('CompletedSale');

    const calls = await page.evaluate(() => window.__calls.map((call) => ({ command: call.command, path: call.path, key: call.key, value: call.value, body: call.body })));
    const sent = calls.findIndex((call) => call.command === 'api_request' && call.path === '/pos/checkout');
    const saved = calls.findIndex((call) => call.command === 'store_save' && call.key.startsWith('outbox:') && call.value.includes('"SUBMITTING"'));
    expect(saved).toBeGreaterThanOrEqual(0);
    expect(saved).toBeLessThan(sent);
    expect(calls[sent].body.tenders).toEqual([expect.objectContaining({ kind: 'CASH', amount: 23, tendered: 50, change: 27 })]);

    await page.getByRole('button', { name: 'New sale' }).first().click();
    await page.locator('.catalogue').waitFor();
    expect(await page.locator('.empty-cart').textContent()).toContain('Choose an item to start a sale');
  });

  it('sends the discount type as the cart records it, shown as "Percentage"', async () => {
    const page = await sellingScreen({ capabilities: { discounts: true } });
    await tile(page, TEA).click();
    await page.locator('.check-extras summary').click();
    expect(await page.locator('.check-extras summary').textContent()).toBe('Discount, Tip, Notes');
    await page.locator('select[name="discount-type"]').selectOption({ label: 'Percentage' });
    await page.locator('input[name="discount-value"]').fill('10');
    await toPayment(page);
    const [quote] = await apiCalls(page, '/pos/quote');
    expect(quote.body.cart.pricing.cartDiscount).toEqual({ type: 'PERCENT', value: 10 });
  });

  it('offers cash alone for an offline total and saves the sale on the device', async () => {
    const page = await sellingScreen({
      capabilities: { offlineCarts: true },
      store: { [`${SCOPE}\u0000offline-prepared-at`]: JSON.stringify(Date.now()) },
    });
    await tile(page, TEA).click();
    await opened.context.setOffline(true);
    await page.locator('.connection--offline').waitFor();
    await toPayment(page);
    expect(await page.locator('select[name="method-0"] option').allTextContents()).toEqual(['Cash']);
    expect(await page.locator('[data-payment-help]').textContent()).toBe('Offline sale: cash only. It is saved on this device and sent to the server when the connection returns.');
    await page.getByRole('button', { name: 'Complete sale' }).click();
    await page.getByRole('heading', { name: 'Offline cash sale saved' }).waitFor();
    expect(await apiCalls(page, '/pos/checkout')).toEqual([]);
  });

  // The desktop's web engine leaves a span that is laid out as a block (a flex
  // or grid item) out of the accessibility tree, text and all: a screen reader
  // would not read it. Texts outside controls are divs or paragraphs instead.
  it('puts no text of the selling screens in a span laid out as a block', async () => {
    const blockSpans = () => page.evaluate(() => [...document.querySelectorAll('span')]
      .filter((span) => [...span.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim()))
      .filter((span) => !span.closest('button, label, a, select, summary, p, h1, h2, h3, [aria-hidden="true"]'))
      .filter((span) => span.getClientRects().length > 0 && !getComputedStyle(span).display.startsWith('inline'))
      .map((span) => `${span.parentElement.className}: ${span.textContent.trim()}`));
    const page = await sellingScreen({
      capabilities: { offlineCarts: true },
      store: { [`${SCOPE}\u0000offline-prepared-at`]: JSON.stringify(Date.now()) },
    });
    const seen = [];
    await tile(page, TEA).click();
    seen.push(...await blockSpans());
    await page.locator('.check-charge').click();
    await page.getByRole('heading', { name: 'Checkout' }).waitFor();
    seen.push(...await blockSpans());
    await page.locator('.checkout .button--primary').click();
    await page.locator('[data-payment]').waitFor();
    seen.push(...await blockSpans());
    await page.getByRole('button', { name: 'Complete sale' }).click();
    await page.getByRole('heading', { name: 'Sale completed' }).waitFor();
    seen.push(...await blockSpans());
    await page.getByRole('button', { name: 'New sale' }).first().click();
    await tile(page, TEA).click();
    await opened.context.setOffline(true);
    await page.locator('.connection--offline').waitFor();
    await toPayment(page);
    await page.getByRole('button', { name: 'Complete sale' }).click();
    await page.getByRole('heading', { name: 'Offline cash sale saved' }).waitFor();
    await page.getByRole('status').waitFor();
    seen.push(...await blockSpans());
    expect(seen).toEqual([]);
  });

  it('disables "Complete sale" once the confirmed total has expired', async () => {
    const page = await sellingScreen({ quoteTtlMs: 1500 });
    await tile(page, TEA).click();
    await toPayment(page);
    const complete = page.getByRole('button', { name: 'Complete sale' });
    expect(await complete.isEnabled()).toBe(true);
    await page.getByRole('alert').filter({ hasText: 'The total changed. Go back and confirm the total again.' }).waitFor();
    expect(await complete.isDisabled()).toBe(true);
  });

  it('adds a scanned code at once, after one search when it is not on the page, and opens the options for a product code with variants', async () => {
    const page = await sellingScreen({ items: [TEA, SHIRT], hidden: [SOAP] });
    const search = page.locator('[data-pos-item-search]');
    await search.fill('2222');
    await search.press('Enter');
    expect(await lineNames(page)).toEqual(['Shirt · M']);
    expect(await search.inputValue()).toBe('');

    await search.fill('555');
    await search.press('Enter');
    await page.locator('.check-line-name', { hasText: 'Soap' }).waitFor();
    expect(await search.inputValue()).toBe('');
    const searched = (await apiCalls(page, '/catalogue/products')).map((call) => new URLSearchParams(call.path.split('?')[1]).get('search'));
    expect(searched.at(-1)).toBe('555');

    await search.fill('222');
    await search.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Shirt' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Save' }).click();
    expect(await dialog.locator('.dialog-error').textContent()).toBe('Choose an option before adding this item.');
    await dialog.locator('select').selectOption({ index: 1 });
    await dialog.getByRole('button', { name: 'Save' }).click();
    expect(await lineNames(page)).toEqual(['Shirt · M', 'Soap', 'Shirt · S']);

    const before = (await apiCalls(page, '/catalogue/products')).length;
    await search.fill('   ');
    await search.press('Enter');
    await expect.poll(async () => (await apiCalls(page, '/catalogue/products')).length).toBe(before + 1);
    const reload = new URLSearchParams((await apiCalls(page, '/catalogue/products')).at(-1).path.split('?')[1]);
    expect([reload.get('search'), reload.get('page')]).toEqual(['', '1']);
    expect(await lineNames(page)).toEqual(['Shirt · M', 'Soap', 'Shirt · S']);
  });

  it('keeps the answer to the latest customer search when an older one arrives late', async () => {
    const page = await sellingScreen({
      scopes: ['sales:create', 'sales:view', 'cashRegister:manage', 'clients:view'],
      api: { 'GET /clients': { data: [{ id: 'k1', firstName: 'Nora', lastName: 'Haddad', phone: '0500' }] } },
      delays: { 'GET /clients?search=old': 800 },
    });
    await page.evaluate(() => {
      const shell = window.__TAVRENHOLD_SHELL__;
      const base = shell.core.invoke;
      shell.core.invoke = async (command, args = {}) => {
        if (command === 'api_request' && args.path.startsWith('/clients?search=old')) {
          const answer = await base(command, args);
          return { ...answer, body: { meta: {}, data: [{ id: 'k0', firstName: 'Old', lastName: 'Answer' }] } };
        }
        return base(command, args);
      };
    });
    await page.getByRole('button', { name: 'Add customer' }).click();
    const dialog = page.getByRole('dialog', { name: 'Customer' });
    const field = dialog.getByRole('searchbox', { name: 'Find a customer' });
    await field.fill('old');
    await field.press('Enter');
    await field.fill('nora');
    await field.press('Enter');
    await dialog.getByRole('button', { name: /Nora Haddad/ }).waitFor();
    await page.waitForTimeout(1200);
    const choices = await dialog.locator('.choice').allTextContents();
    expect(choices).toHaveLength(2);
    expect(choices[1]).toContain('Nora Haddad');
    await dialog.getByRole('button', { name: /Nora Haddad/ }).click();
    expect(await page.locator('.check-customer').textContent()).toContain('Nora Haddad');
  });
});

describe('restaurant selling in the browser', () => {
  it('configures a required modifier, charges from the check and shows the receipt there', async () => {
    const BURGER = { id: 'p5', name: 'Burger', price: 20, categoryId: 'c1' };
    const links = [{
      productId: 'p5', isActive: true, isRequired: true,
      group: { id: 'g1', name: 'Sauce', maxChoices: 2, modifiers: [{ id: 'm1', name: 'Garlic', priceDelta: 1.5 }, { id: 'm2', name: 'Chili', priceDelta: 0 }] },
    }];
    const page = await sellingScreen({
      items: [BURGER], profile: 'QUICK_SERVICE', capabilities: { modifiers: true }, viewport: { width: 1600, height: 900 },
      api: { 'GET /catalogue/categories': [{ id: 'c1', name: 'Grill', _count: { products: 1 } }], 'GET /fnb/product-links': links },
    });
    await page.locator('.category-tile', { hasText: 'Grill' }).click();
    await tile(page, BURGER).click();
    const options = page.getByRole('dialog', { name: 'Burger' });
    await options.getByText('Garlic').waitFor();
    expect(await options.locator('legend').textContent()).toBe('Sauce (Required)');
    await options.getByRole('button', { name: 'Save' }).click();
    expect(await options.locator('.dialog-error').textContent()).toBe('Sauce: check the required selections');
    await options.getByLabel(/Garlic/).check();
    await options.getByRole('button', { name: 'Save' }).click();
    expect(await lineNames(page)).toEqual(['Burger']);
    const [linkCall] = await page.evaluate(() => window.__calls.filter((call) => call.path?.startsWith('/fnb/product-links')).map((call) => call.path));
    expect(linkCall).toBe('/fnb/product-links?productId=p5&locationId=b1&pos=1');

    expect(await page.locator('.check-charge').textContent()).toContain('Charge');
    await page.locator('.check-charge').click();
    const payment = page.getByRole('dialog', { name: 'Payment' });
    await payment.waitFor();
    expect(await payment.locator('.payment-total').textContent()).toContain('21.50');
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await page.locator('.check-done').getByText('Sale completed').waitFor();
    expect(await page.locator('main').getAttribute('data-screen')).toBe('CatalogueGrid');
    const [checkout] = await apiCalls(page, '/pos/checkout');
    expect(checkout.body.cart.lines[0].extensions).toEqual([{
      type: 'RESTAURANT', modifiers: [{ modifierId: 'm1', name: 'Garlic', priceDelta: 1.5 }], modifierTotalDelta: 1.5, comboChoices: [], courseNo: 1,
    }]);
    await page.locator('.check-done').getByRole('button', { name: 'New sale' }).click();
    expect(await page.locator('.empty-cart').isVisible()).toBe(true);
  });

  it('charges from the compact check bar on a narrow window and opens the check with the result', async () => {
    const WRAP = { id: 'p6', name: 'Wrap', price: 12, categoryId: 'c1' };
    const page = await sellingScreen({ items: [WRAP], profile: 'TAKEAWAY', viewport: { width: 1280, height: 800 } });
    await page.locator('.category-tile').first().click();
    await tile(page, WRAP).click();
    expect(await page.locator('.check-panel').isVisible()).toBe(false);
    const charge = page.locator('.check-bar-charge');
    expect(await charge.textContent()).toBe('Charge');
    await charge.click();
    const payment = page.getByRole('dialog', { name: 'Payment' });
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await page.locator('.check-done').getByText('Sale completed').waitFor();
    expect(await page.locator('.check-panel').isVisible()).toBe(true);
    expect(await charge.textContent()).toBe('New sale');
  });
});
