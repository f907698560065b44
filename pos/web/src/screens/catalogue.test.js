import { describe, it, expect } from 'vitest';
import {
  availableKinds, findByBarcode, itemPrice, itemImage, quantityInCart, pageCount, linkGroup, modifierGroups, linksOf,
  optionsIssue, optionsExtensions, defaultSizeId, giftCardAmountValid, giftCardStartAmount, giftCardExtension, choiceGroupTitle,
} from './catalogue.js';

const TEA = { id: 'p1', name: 'Tea', barcode: '111' };
const SHIRT = { id: 'p2', name: 'Shirt', barcode: '222', variants: [{ id: 'v1', name: 'S', barcode: '2221' }, { id: 'v2', name: 'M', barcode: '2222' }] };
const NO_CODE = { id: 'p3', name: 'Loose', barcode: '' };

describe('barcode lookup', () => {
  it.each([
    ['111', 'p1', null],
    [' 111 ', 'p1', null],
    ['2222', 'p2', 'v2'],
    ['222', 'p2', null],
    ['999', null, null],
    ['', null, null],
    ['   ', null, null],
  ])('%j finds item %s, variant %s', (code, itemId, variantId) => {
    const found = findByBarcode([NO_CODE, TEA, SHIRT], code);
    expect(found?.item.id ?? null).toBe(itemId);
    expect(found?.variant?.id ?? null).toBe(variantId);
  });
});

describe('tiles', () => {
  it.each([
    [{ price: 5, sellingPrice: 6 }, 5],
    [{ sellingPrice: 6, fixedAmount: 100 }, 6],
    [{ fixedAmount: 100, minAmount: 50 }, 100],
    [{ minAmount: 50 }, 50],
    [{}, 0],
  ])('%j shows the price %s', (item, price) => {
    expect(itemPrice(item)).toBe(price);
  });

  it.each([
    [{ images: [{ url: 'https://cdn.example/a.png' }], imageUrl: 'https://cdn.example/b.png' }, 'https://cdn.example/a.png'],
    [{ imageUrl: 'https://cdn.example/b.png', image: 'https://cdn.example/c.png' }, 'https://cdn.example/b.png'],
    [{ image: 'javascript:alert(1)' }, null],
    [{ image: 'https://user:pw@cdn.example/c.png' }, null],
    [{}, null],
  ])('%j has the picture %s', (item, url) => {
    expect(itemImage(item)).toBe(url);
  });

  it('counts the cart quantity by product or combo id', () => {
    const cart = { lines: [
      { identity: { productId: 'p1' }, quantity: 2 }, { identity: { productId: 'p1', variantId: 'v' }, quantity: 1 },
      { identity: { comboId: 'c1' }, quantity: 4 }, { identity: { productId: 'p9' }, quantity: 7 },
    ] };
    expect(quantityInCart(cart, { id: 'p1' })).toBe(3);
    expect(quantityInCart(cart, { id: 'c1' })).toBe(4);
    expect(quantityInCart(null, { id: 'p1' })).toBe(0);
  });

  it.each([[0, 1], [100, 1], [101, 2], [250, 3]])('a total of %i gives %i pages', (total, pages) => {
    expect(pageCount(total)).toBe(pages);
  });

  it('offers the kinds whose capability is on, in tab order', () => {
    const on = new Set(['combos', 'products', 'giftCards']);
    expect(availableKinds((name) => on.has(name)).map((entry) => entry.kind)).toEqual(['PRODUCT', 'GIFT_CARD', 'COMBO']);
  });
});

const group = (id, extra = {}) => ({ id, name: `Group ${id}`, minChoices: 0, maxChoices: 2, modifiers: [{ id: `${id}a`, name: 'A', priceDelta: 1.5 }, { id: `${id}b`, name: 'B' }], ...extra });

describe('modifier groups from product links', () => {
  it.each([
    [{ group: group('g'), minChoices: 2, maxChoices: 3 }, 2, 3],
    [{ group: group('g'), isRequired: true }, 1, 2],
    [{ group: group('g', { minChoices: 1, maxChoices: null }) }, 1, 99],
    [{ group: group('g', { minChoices: undefined, maxChoices: undefined }) }, 0, 99],
    [{ group: group('g'), minChoices: 0, isRequired: true }, 0, 2],
  ])('%j has minimum %i and maximum %i', (link, min, max) => {
    expect(linkGroup(link)).toMatchObject({ minChoices: min, maxChoices: max });
  });

  it('drops inactive links and links without a group', () => {
    const links = [{ group: group('a') }, { group: group('b'), isActive: false }, { isActive: true }];
    expect(modifierGroups(links).map((entry) => entry.id)).toEqual(['a']);
  });

  it.each([
    [[{ id: 1 }], 1], [{ links: [{ id: 1 }, { id: 2 }] }, 2], [{ data: [{ id: 1 }] }, 1], [null, 0], [{}, 0],
  ])('reads the links of %j', (answer, count) => {
    expect(linksOf(answer)).toHaveLength(count);
  });
});

describe('combo choice group titles', () => {
  it.each([
    [{ name: 'Sides', minChoices: 1, maxChoices: 2 }, 'Sides (1–2)'],
    [{ name: 'Sides', minChoices: 0, maxChoices: 3 }, 'Sides (0–3)'],
    [{ name: 'Sides', minChoices: 1 }, 'Sides (1–99)'],
    [{ name: 'Sides', maxChoices: '2' }, 'Sides (0–2)'],
    [{ name: 'Sides' }, 'Sides'],
    [{ name: 'Sides', minChoices: null, maxChoices: '' }, 'Sides'],
  ])('%j reads %s', (group, title) => {
    expect(choiceGroupTitle(group)).toBe(title);
  });
});

describe('the options checks', () => {
  const required = linkGroup({ group: group('g'), isRequired: true });
  const open = linkGroup({ group: group('h', { maxChoices: undefined, modifiers: Array.from({ length: 120 }, (_, n) => ({ id: `m${n}` })) }) });
  const COMBO = {
    id: 'c1', sizes: [{ id: 's1', isActive: true }, { id: 's2', isActive: false }],
    choiceGroups: [{ id: 'cg', name: 'Drink', minChoices: 1, maxChoices: 1, options: [{ id: 'o1', product: { name: 'Cola' } }, { id: 'o2', product: { name: 'Water' } }] }],
  };
  const base = { item: TEA, isCombo: false, loadState: '', variantId: '', sizeId: '', groups: [], modifierIds: [], optionIds: [] };
  const many = (n) => Array.from({ length: n }, (_, at) => `m${at}`);
  it.each([
    ['still loading', { loadState: 'loading' }, { key: 'loading' }],
    ['a failed load', { loadState: 'error' }, { key: 'modifiersLoadFailed' }],
    ['variants without a choice', { item: SHIRT }, { key: 'chooseVariantFirst' }],
    ['variants with a choice', { item: SHIRT, variantId: 'v1' }, null],
    ['a required group left empty', { groups: [required] }, { group: 'Group g' }],
    ['a required group with one tick', { groups: [required], modifierIds: ['ga'] }, null],
    ['a group over its maximum', { groups: [linkGroup({ group: group('g'), maxChoices: 1 })], modifierIds: ['ga', 'gb'] }, { group: 'Group g' }],
    ['99 ticks in a group without a maximum', { groups: [open], modifierIds: many(99) }, null],
    ['100 ticks in a group without a maximum', { groups: [open], modifierIds: many(100) }, { group: 'Group h' }],
    ['a combo without its size', { item: COMBO, isCombo: true, optionIds: ['o1'] }, { key: 'chooseSizeFirst' }],
    ['a combo without its drink', { item: COMBO, isCombo: true, sizeId: 's1' }, { group: 'Drink' }],
    ['a combo with two drinks', { item: COMBO, isCombo: true, sizeId: 's1', optionIds: ['o1', 'o2'] }, { group: 'Drink' }],
    ['a complete combo', { item: COMBO, isCombo: true, sizeId: 's1', optionIds: ['o2'] }, null],
    ['a combo whose sizes are all inactive', { item: { ...COMBO, sizes: [{ id: 's', isActive: false }], choiceGroups: [] }, isCombo: true }, null],
  ])('%s', (name, change, issue) => {
    expect(optionsIssue({ ...base, ...change })).toEqual(issue);
  });

  it('adds modifier prices in minor units, so the quoted delta has no binary residue', () => {
    const groups = [{ modifiers: [{ id: 'x', name: 'X', priceDelta: 0.1 }, { id: 'y', name: 'Y', priceDelta: '0.2' }] }];
    const [extension] = optionsExtensions({ isCombo: false, groups, modifierIds: ['x', 'y'], choiceGroups: [], optionIds: [] });
    expect(extension.modifierTotalDelta).toBe(0.3);
  });

  it('preselects the active default size only', () => {
    expect(defaultSizeId({ sizes: [{ id: 1, isActive: true }, { id: 2, isActive: true, isDefault: true }] })).toBe('2');
    expect(defaultSizeId({ sizes: [{ id: 2, isActive: false, isDefault: true }] })).toBe('');
  });

  it('builds one restaurant extension for chosen modifiers or a combo, none otherwise', () => {
    const groups = [linkGroup({ group: group('g') })];
    expect(optionsExtensions({ isCombo: false, groups, modifierIds: [], choiceGroups: [], optionIds: [] })).toEqual([]);
    expect(optionsExtensions({ isCombo: false, groups, modifierIds: ['ga', 'gb'], choiceGroups: [], optionIds: [] })).toEqual([{
      type: 'RESTAURANT', modifiers: [{ modifierId: 'ga', name: 'A', priceDelta: 1.5 }, { modifierId: 'gb', name: 'B', priceDelta: 0 }],
      modifierTotalDelta: 1.5, comboChoices: [], courseNo: 1,
    }]);
    expect(optionsExtensions({ isCombo: true, groups: [], modifierIds: [], choiceGroups: COMBO.choiceGroups, optionIds: ['o2'] })).toEqual([{
      type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 0, comboChoices: [{ optionId: 'o2', name: 'Water' }], courseNo: 1,
    }]);
  });
});

describe('gift-card amounts', () => {
  it.each([
    [{ fixedAmount: 100 }, 100, true],
    [{ fixedAmount: 100 }, 99.99, false],
    [{ fixedAmount: '100.00' }, 100, true],
    [{ minAmount: 50, maxAmount: 500 }, 20, false],
    [{ minAmount: 50, maxAmount: 500 }, 600, false],
    [{ minAmount: 50, maxAmount: 500 }, 50, true],
    [{ minAmount: 50, maxAmount: 500 }, 500, true],
    // limits as texts: "9" > "50" as text, 9 < 50 as an amount
    [{ minAmount: '50', maxAmount: '500' }, 9, false],
    [{ minAmount: '50', maxAmount: '500' }, 75, true],
    [{ minAmount: '0.10' }, 0.1, true],
    [{ maxAmount: 0.3 }, 0.1 + 0.2, true],
    [{}, 0, false],
    [{}, -5, false],
    [{}, 'abc', false],
    [{}, '', false],
    [{}, Infinity, false],
    [{}, 0.001, false],
  ])('%j allows %s: %s', (item, amount, valid) => {
    expect(giftCardAmountValid(item, amount, 'SAR')).toBe(valid);
  });

  it.each([[{ fixedAmount: '100' }, 100], [{ minAmount: 50 }, 50], [{}, 1]])('%j starts at %s', (item, amount) => {
    expect(giftCardStartAmount(item)).toBe(amount);
  });

  it('keeps the recipient details only when not blank', () => {
    expect(giftCardExtension({ amount: '75', recipientName: 'Huda', recipientEmail: ' ', recipientPhone: '', message: 'Enjoy' }))
      .toEqual({ type: 'GIFT_CARD', amount: 75, recipientName: 'Huda', message: 'Enjoy' });
  });
});
