// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { posState } from '../state/pos-state.js';
import { signedInRegister, installBridge, fakeServer, refusal } from '../state/test-support.js';
import { startNewCart, addToCart } from '../state/workflow.js';
import { dialogDirective } from '../shell/dialog.js';
import CatalogueGrid from './CatalogueGrid.vue';
import PaymentDialog from './PaymentDialog.vue';
import GiftCardDialog from './GiftCardDialog.vue';
import CartPanel from './CartPanel.vue';
import {
  discountOfType, discountWithValue, couponCodes, tipOf, limitedNotes, chargeButtonKey, panelButtonKey, stepAfterPaymentClose, clientName,
} from './selling.js';

const global = { directives: { dialog: dialogDirective } };
let wrapper;
let server;

beforeEach(() => {
  server = fakeServer();
  installBridge({ server });
  signedInRegister();
  posState.language = 'en';
  startNewCart();
});
afterEach(() => wrapper?.unmount());

describe('a catalogue tile', () => {
  it('shows its icon when its picture fails to load', async () => {
    posState.items = [{ id: 'p1', name: 'Tea', price: 5, imageUrl: 'https://cdn.example.com/tea.png' }];
    wrapper = mount(CatalogueGrid, { global });
    const tile = wrapper.find('.item-tile');
    expect(tile.find('img').attributes('src')).toBe('https://cdn.example.com/tea.png');
    await tile.find('img').trigger('error');
    expect(tile.find('img').exists()).toBe(false);
    expect(tile.find('.tile-picture .pos-icon').exists()).toBe(true);
  });
});

describe('a restaurant category tile', () => {
  it('shows the product icon when its picture fails to load', async () => {
    signedInRegister({ configuration: { profile: 'TABLE_SERVICE', capabilities: {}, configurationRevision: 'rev-1' } });
    posState.categories = [{ id: 'c1', name: 'Drinks' }];
    // A category tile shows the picture of its first item that has one.
    posState.items = [{ id: 'p1', name: 'Tea', price: 5, categoryId: 'c1', imageUrl: 'https://cdn.example.com/tea.png' }];
    wrapper = mount(CatalogueGrid, { global });
    const tile = wrapper.findAll('.category-tile').at(1);
    if (!tile.find('img').exists()) throw new Error('the category tile shows no picture to fail');
    await tile.find('img').trigger('error');
    expect(tile.find('img').exists()).toBe(false);
    expect(tile.find('.tile-picture .pos-icon').exists()).toBe(true);
  });
});

describe('the options dialog', () => {
  const COMBO = {
    id: 'c1', name: 'Meal', price: 30,
    sizes: [{ id: 's1', name: 'Regular', price: 30, isActive: true, isDefault: true }, { id: 's2', name: 'Large', price: 36, isActive: true }, { id: 's3', name: 'Old', price: 20, isActive: false }],
    choiceGroups: [{ id: 'cg', name: 'Drink', minChoices: 1, maxChoices: 1, options: [
      { id: 'o1', product: { name: 'Cola' }, priceDelta: 0 }, { id: 'o2', product: { name: 'Juice' }, priceDelta: 2, effectiveAvailable: false },
    ] }],
  };

  it('starts a combo at its default size, asks for the drink, then adds the size and the choice', async () => {
    posState.catalogueKind = 'COMBO';
    posState.items = [COMBO];
    wrapper = mount(CatalogueGrid, { global, attachTo: document.body });
    await wrapper.find('.item-tile').trigger('click');
    const dialog = wrapper.find('.options-dialog');
    expect(dialog.find('select').element.value).toBe('s1');
    expect(dialog.findAll('select option').map((option) => option.text())).toEqual(['Choose a variant', expect.stringContaining('Regular · '), expect.stringContaining('Large · ')]);
    expect(dialog.find('legend').text()).toBe('Drink (1–1)');
    expect(dialog.findAll('.option-choice').map((choice) => choice.text())).toEqual([expect.stringContaining('Cola · ')]);
    await dialog.find('.button--primary').trigger('click');
    expect(dialog.find('.dialog-error').text()).toBe('Drink: check the required selections');
    await dialog.find('input[type="checkbox"]').setValue(true);
    await dialog.find('.button--primary').trigger('click');
    expect(wrapper.find('.options-dialog').exists()).toBe(false);
    const [line] = posState.cart.lines;
    expect(line.identity).toEqual({ kind: 'COMBO', comboId: 'c1', comboSizeId: 's1' });
    expect(line.unitPrice).toBe(30);
    expect(line.extensions).toEqual([{ type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 0, comboChoices: [{ optionId: 'o1', name: 'Cola' }], courseNo: 1 }]);
  });

  it('keeps a failed modifier load in the dialog, refuses to save, and retries', async () => {
    posState.configuration = { profile: 'QUICK_SERVICE', capabilities: { modifiers: true } };
    startNewCart();
    posState.items = [{ id: 'p5', name: 'Burger', price: 20 }];
    posState.search = 'Burger';  // search results, not the category grid
    server.on('GET', '/fnb/product-links', refusal(422, 'LINKS_BROKEN', 'The links could not be read.'));
    wrapper = mount(CatalogueGrid, { global, attachTo: document.body });
    await wrapper.find('.item-tile').trigger('click');
    await flushPromises();
    const dialog = wrapper.find('.options-dialog');
    expect(dialog.find('[role="alert"]').text()).toContain('Could not load this item’s options. Retry before adding it, so required choices are not skipped.');
    expect(posState.error).toBe('');
    expect(dialog.find('.button--primary').attributes('disabled')).toBeDefined();
    server.on('GET', '/fnb/product-links', { links: [{ productId: 'p5', isRequired: true, group: { id: 'g1', name: 'Sauce', modifiers: [{ id: 'm1', name: 'Garlic', priceDelta: 1.5 }] } }] });
    await dialog.find('[role="alert"] button').trigger('click');
    await flushPromises();
    expect(dialog.find('legend').text()).toBe('Sauce (Required)');
    expect(server.sent('GET', '/fnb/product-links').map((request) => request.path)).toEqual([
      '/fnb/product-links?productId=p5&locationId=b1&pos=1', '/fnb/product-links?productId=p5&locationId=b1&pos=1',
    ]);
  });

  it('adds a gift card at the amount confirmed', async () => {
    posState.catalogueKind = 'GIFT_CARD';
    posState.items = [{ id: 'g1', name: 'Gift card', minAmount: 50, maxAmount: 500 }];
    wrapper = mount(CatalogueGrid, { global, attachTo: document.body });
    await wrapper.find('.item-tile').trigger('click');
    await wrapper.find('.gift-card-dialog input[name="amount"]').setValue('120');
    await wrapper.find('.gift-card-dialog form').trigger('submit');
    expect(wrapper.find('.gift-card-dialog').exists()).toBe(false);
    const [line] = posState.cart.lines;
    expect(line).toMatchObject({ identity: { kind: 'GIFT_CARD', giftCardProductId: 'g1' }, unitPrice: 120, extensions: [{ type: 'GIFT_CARD', amount: 120 }] });
  });
});

describe('the gift-card dialog', () => {
  it('refuses an amount outside the limits and confirms one inside with the details typed', async () => {
    wrapper = mount(GiftCardDialog, { props: { item: { id: 'g1', name: 'Gift card', minAmount: '50', maxAmount: '500' } }, global });
    const amount = wrapper.find('input[name="amount"]');
    expect(amount.element.value).toBe('50');
    for (const typed of ['20', '600']) {
      await amount.setValue(typed);
      await wrapper.find('form').trigger('submit');
      expect(wrapper.find('.dialog-error').text()).toBe('Enter a gift card value within the permitted range.');
    }
    expect(wrapper.emitted('confirm')).toBeUndefined();
    await amount.setValue('75');
    await wrapper.find('input[name="recipientName"]').setValue('Huda');
    await wrapper.find('form').trigger('submit');
    expect(wrapper.emitted('confirm')).toEqual([[{ type: 'GIFT_CARD', amount: 75, recipientName: 'Huda' }]]);
  });

  it('keeps a fixed amount read-only', () => {
    wrapper = mount(GiftCardDialog, { props: { item: { id: 'g2', name: 'Gift card 100', fixedAmount: 100 } }, global });
    const amount = wrapper.find('input[name="amount"]');
    expect(amount.element.value).toBe('100');
    expect(amount.attributes('readonly')).toBeDefined();
  });
});

describe('the payment screen', () => {
  const quoted = (total) => ({ quoteId: 'q1', cartId: posState.cart.cartId, idempotencyKey: posState.cart.idempotencyKey, subtotal: total, tax: 0, discount: 0, total, currency: 'SAR' });

  it('keeps the cash received the cashier typed when the cash row changes', async () => {
    addToCart({ id: 'p1', name: 'Tea', price: 18.5 });
    posState.quote = quoted(18.5);
    wrapper = mount(PaymentDialog, { props: { inline: true }, global });
    const received = wrapper.find('input[name="cash-received"]');
    expect(received.element.value).toBe('18.5');
    await wrapper.find('input[name="amount-0"]').setValue('10');
    expect(received.element.value).toBe('10');
    await received.setValue('50');
    await wrapper.find('input[name="amount-0"]').setValue('18.5');
    expect(received.element.value).toBe('50');
    expect(wrapper.find('[data-change]').text()).toContain('31.50');
  });

  it('shows only the zero-total notice and completes with no tenders', async () => {
    addToCart({ id: 'p1', name: 'Free sample', price: 0 });
    posState.quote = quoted(0);
    wrapper = mount(PaymentDialog, { global, attachTo: document.body });
    expect(wrapper.text()).toContain('Nothing to pay: the total is zero. Complete the sale to record it.');
    expect(wrapper.find('.payment-row').exists()).toBe(false);
    expect(wrapper.find('.button--primary').attributes('disabled')).toBeUndefined();
  });

  it('asks for a new total without a confirmed one', async () => {
    addToCart({ id: 'p1', name: 'Tea', price: 5 });
    wrapper = mount(PaymentDialog, { props: { inline: true }, global });
    expect(wrapper.find('[role="alert"]').text()).toBe('The total changed. Go back and confirm the total again.');
    expect(wrapper.find('.button--primary').attributes('disabled')).toBeDefined();
  });
});

describe('the check edits', () => {
  it.each([
    ['FIXED', { type: 'FIXED', value: 0 }],
    ['PERCENT', { type: 'PERCENT', value: 0 }],
    ['PERCENTAGE', null],
  ])('a discount of type %s starts as %j', (type, discount) => {
    expect(discountOfType(type)).toEqual(discount);
  });

  it.each([
    [{ type: 'PERCENT', value: 0 }, '12.5', { type: 'PERCENT', value: 12.5 }],
    [null, '3', { type: 'FIXED', value: 3 }],
    [{ type: 'FIXED', value: 3 }, '', { type: 'FIXED', value: 0 }],
  ])('%j with %j typed becomes %j', (current, typed, discount) => {
    expect(discountWithValue(current, typed)).toEqual(discount);
  });

  it('keeps a coupon as typed, an empty one as none, a tip as a fixed amount and notes within 1000 characters', () => {
    expect(couponCodes('SPRING10')).toEqual(['SPRING10']);
    expect(couponCodes('  ')).toEqual([]);
    expect(tipOf('4.5')).toEqual({ type: 'FIXED', value: 4.5 });
    expect(limitedNotes('x'.repeat(1200))).toHaveLength(1000);
    expect(clientName({ firstName: 'Nora', lastName: '' })).toBe('Nora');
  });

  it.each([
    [{ hasResult: true, restaurant: false, step: 'payment' }, 'newSale'],
    [{ hasResult: false, restaurant: true, step: 'items' }, 'charge'],
    [{ hasResult: false, restaurant: false, step: 'checkout' }, 'proceedPayment'],
    [{ hasResult: false, restaurant: false, step: 'payment' }, 'pay'],
    [{ hasResult: false, restaurant: false, step: 'items' }, 'proceedCheckout'],
  ])('the check bar reads %j as %s', (state, key) => {
    expect(chargeButtonKey(state)).toBe(key);
  });

  it.each([
    [{ busy: true, restaurant: true, step: 'items' }, 'loading'],
    [{ busy: false, restaurant: true, step: 'checkout' }, 'charge'],
    [{ busy: false, restaurant: false, step: 'checkout' }, 'proceedPayment'],
    [{ busy: false, restaurant: false, step: 'items' }, 'proceedCheckout'],
  ])('the check reads %j as %s', (state, key) => {
    expect(panelButtonKey(state)).toBe(key);
  });

  it('closes the inline payment to done with a result, else to checkout', () => {
    expect(stepAfterPaymentClose({ status: 'COMPLETED' })).toBe('done');
    expect(stepAfterPaymentClose(null)).toBe('checkout');
  });
});

describe('the restaurant check', () => {
  const restaurant = () => {
    signedInRegister({ configuration: { profile: 'TABLE_SERVICE', capabilities: {}, configurationRevision: 'rev-1' } });
    posState.principal.scopes = [...posState.principal.scopes, 'clients:view'];
    startNewCart();
    addToCart({ id: 'p1', name: 'Tea', price: 5 });
  };
  const quoteFor = (cart, expiresAt) => ({
    quoteId: `q-${expiresAt}`, cartId: cart.cartId, idempotencyKey: cart.idempotencyKey, subtotal: 4.35, tax: 0.65, discount: 0, total: 5, currency: 'SAR', expiresAt,
  });

  it('asks for a new total when the confirmed one has expired, instead of reopening a payment that cannot complete', async () => {
    restaurant();
    server.on('POST', '/pos/quote', (request) => quoteFor(request.body.cart, new Date(Date.now() + 600_000).toISOString()));
    posState.quote = quoteFor(posState.cart, new Date(Date.now() - 1000).toISOString());
    wrapper = mount(CartPanel, { global, attachTo: document.body });
    await wrapper.vm.charge();
    await flushPromises();
    expect(server.sent('POST', '/pos/quote')).toHaveLength(1);
    expect(Date.parse(posState.quote.expiresAt)).toBeGreaterThan(Date.now());
  });

  it('keeps the customer as it is while a step is running', async () => {
    restaurant();
    wrapper = mount(CartPanel, { global, attachTo: document.body });
    const customer = () => wrapper.find('.check-customer');
    expect(customer().attributes('disabled')).toBeUndefined();
    posState.busy = true;
    await flushPromises();
    expect(customer().attributes('disabled')).toBeDefined();
  });
});
