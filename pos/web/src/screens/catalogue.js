// The catalogue's rules apart from its screen: kinds and tiles, barcode
// lookup, the options dialog's groups and checks, and the gift-card amount.
import { safeImageUrl } from '../core/address.js';
import { fromMinorUnits, toMinorUnits } from '../core/money.js';
import { toAmount } from '../documents/receipt.js';
import { CATALOGUE_PAGE_SIZE } from '../state/workflow.js';

/** [kind, capability, text key], in tab order. */
export const CATALOGUE_KINDS = Object.freeze([
  ['PRODUCT', 'products', 'products'],
  ['SERVICE', 'services', 'services'],
  ['MEMBERSHIP', 'memberships', 'memberships'],
  ['PACKAGE', 'packages', 'packages'],
  ['GIFT_CARD', 'giftCards', 'giftCards'],
  ['COMBO', 'combos', 'combos'],
]);

export const NO_MAXIMUM = 99;

const present = (value) => value !== undefined && value !== null && value !== '';
const same = (a, b) => present(a) && String(a) === String(b);

export function availableKinds(hasCapability) {
  return CATALOGUE_KINDS.filter(([, capability]) => hasCapability(capability)).map(([kind, , label]) => ({ kind, label }));
}

/** The price a tile shows: the first of price, selling price, fixed amount and lowest amount. */
export function itemPrice(item) {
  const found = [item?.price, item?.sellingPrice, item?.fixedAmount, item?.minAmount].find(present);
  return found ?? 0;
}

/** The tile's picture address, or null when it has none a page may load. */
export function itemImage(item) {
  const found = [item?.images?.[0]?.url, item?.imageUrl, item?.image].find(present);
  return found === undefined ? null : safeImageUrl(found);
}

export const hasVariants = (item) => Array.isArray(item?.variants) && item.variants.length > 0;

/** How many of an item the cart already holds, by product or combo id. */
export function quantityInCart(cart, item) {
  return (cart?.lines ?? [])
    .filter((line) => same(line.identity?.productId, item?.id) || same(line.identity?.comboId, item?.id))
    .reduce((sum, line) => sum + (Number(line.quantity) || 0), 0);
}

export const pageCount = (total) => Math.max(1, Math.ceil((Number(total) || 0) / CATALOGUE_PAGE_SIZE));

/** The item (and variant) whose barcode is the code; an empty code finds nothing. */
export function findByBarcode(items, code) {
  const wanted = typeof code === 'string' ? code.trim() : '';
  if (wanted === '') return null;
  for (const item of items ?? []) {
    const variant = (item?.variants ?? []).find((entry) => same(entry?.barcode, wanted));
    if (variant) return { item, variant };
    if (same(item?.barcode, wanted)) return { item, variant: null };
  }
  return null;
}

export const activeSizes = (item) => (item?.sizes ?? []).filter((size) => size?.isActive !== false);

export function defaultSizeId(item) {
  const size = activeSizes(item).find((entry) => entry.isDefault);
  return size ? String(size.id) : '';
}

/** A modifier group from a product link: its own limits first, else the group's. */
export function linkGroup(link) {
  const group = link.group;
  let minChoices = group.minChoices;
  if (present(link.minChoices)) minChoices = link.minChoices;
  else if (link.isRequired) minChoices = 1;
  const maxChoices = present(link.maxChoices) ? link.maxChoices : group.maxChoices;
  return {
    id: String(group.id),
    name: group.name ?? '',
    minChoices: present(minChoices) ? Number(minChoices) : 0,
    maxChoices: present(maxChoices) ? Number(maxChoices) : NO_MAXIMUM,
    modifiers: Array.isArray(group.modifiers) ? group.modifiers : [],
  };
}

/** The links of a product-links answer: the answer itself, its `links` or its `data`. */
export function linksOf(answer) {
  if (Array.isArray(answer)) return answer;
  if (Array.isArray(answer?.links)) return answer.links;
  if (Array.isArray(answer?.data)) return answer.data;
  return [];
}

export function modifierGroups(links) {
  return (links ?? []).filter((link) => link && link.isActive !== false && link.group).map(linkGroup);
}

const countOf = (chosen, ids) => ids.filter((id) => chosen.includes(String(id))).length;
const outside = (count, min, max) => count < (present(min) ? Number(min) : 0) || count > (present(max) ? Number(max) : NO_MAXIMUM);

/**
 * A combo choice group's title: its name and the limits the check applies
 * ("Sides (1–2)"); a missing minimum reads 0 and a missing maximum 99, and
 * a group without either is its name alone.
 */
export function choiceGroupTitle(group) {
  const name = group?.name ?? '';
  if (!present(group?.minChoices) && !present(group?.maxChoices)) return name;
  const min = present(group.minChoices) ? Number(group.minChoices) : 0;
  const max = present(group.maxChoices) ? Number(group.maxChoices) : NO_MAXIMUM;
  return `${name} (${min}–${max})`;
}

/**
 * The first reason the options dialog refuses to add, as {key} or
 * {group} (a group's name, shown with "check the required selections"); null
 * when the item may be added.
 */
export function optionsIssue({ item, isCombo, loadState, variantId, sizeId, groups, modifierIds, optionIds }) {
  if (loadState === 'loading') return { key: 'loading' };
  if (loadState) return { key: 'modifiersLoadFailed' };
  if (hasVariants(item) && !variantId) return { key: 'chooseVariantFirst' };
  for (const group of groups ?? []) {
    const count = countOf(modifierIds, group.modifiers.map((modifier) => modifier.id));
    if (outside(count, group.minChoices, group.maxChoices)) return { group: group.name };
  }
  if (isCombo && activeSizes(item).length > 0 && !sizeId) return { key: 'chooseSizeFirst' };
  for (const group of (isCombo ? item?.choiceGroups : null) ?? []) {
    const count = countOf(optionIds, (group.options ?? []).map((option) => option.id));
    if (outside(count, group.minChoices, group.maxChoices)) return { group: group.name ?? '' };
  }
  return null;
}

/** The restaurant extension of a configured line. */
export function restaurantExtension(groups, modifierIds, choiceGroups, optionIds) {
  const modifiers = (groups ?? []).flatMap((group) => group.modifiers)
    .filter((modifier) => modifierIds.includes(String(modifier.id)))
    .map((modifier) => ({ modifierId: modifier.id, name: modifier.name ?? '', priceDelta: Number(modifier.priceDelta) || 0 }));
  const comboChoices = (choiceGroups ?? []).flatMap((group) => group.options ?? [])
    .filter((option) => optionIds.includes(String(option.id)))
    .map((option) => ({ optionId: option.id, name: option.product?.name ?? '' }));
  const deltaMinor = modifiers.reduce((sum, modifier) => sum + (toMinorUnits(modifier.priceDelta) || 0), 0);
  const modifierTotalDelta = fromMinorUnits(deltaMinor);
  return { type: 'RESTAURANT', modifiers, modifierTotalDelta, comboChoices, courseNo: 1 };
}

/** The extensions the options dialog adds: one restaurant extension when anything was configured. */
export function optionsExtensions({ isCombo, groups, modifierIds, choiceGroups, optionIds }) {
  const extension = restaurantExtension(groups, modifierIds, isCombo ? choiceGroups : [], optionIds);
  return extension.modifiers.length > 0 || isCombo ? [extension] : [];
}

// ---- gift cards --------------------------------------------------------------

export function giftCardStartAmount(item) {
  if (present(item?.fixedAmount)) return toAmount(item.fixedAmount);
  if (present(item?.minAmount)) return toAmount(item.minAmount);
  return 1;
}

/** Whether a gift-card amount is allowed; limits may arrive as texts and are compared in minor units. */
export function giftCardAmountValid(item, amount, currency) {
  if (!present(amount)) return false;
  const value = Number(amount);
  if (!Number.isFinite(value) || value <= 0) return false;
  const minor = toMinorUnits(value, currency);
  const limit = (field) => (present(item?.[field]) ? toMinorUnits(toAmount(item[field]), currency) : null);
  const fixed = limit('fixedAmount');
  const min = limit('minAmount');
  const max = limit('maxAmount');
  if (fixed !== null && minor !== fixed) return false;
  if (min !== null && minor < min) return false;
  if (max !== null && minor > max) return false;
  return minor > 0;
}

const GIFT_CARD_DETAILS = ['recipientName', 'recipientEmail', 'recipientPhone', 'message'];

export function giftCardExtension(form) {
  const extension = { type: 'GIFT_CARD', amount: Number(form.amount) };
  for (const field of GIFT_CARD_DETAILS) {
    if (typeof form[field] === 'string' && form[field].trim() !== '') extension[field] = form[field];
  }
  return extension;
}
