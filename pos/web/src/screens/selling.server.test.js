// What the selling screens send, against the real test business server.
import { describe, it, expect, beforeAll, afterAll, beforeEach } from 'vitest';
import { posState, listOf } from '../state/pos-state.js';
import { confirmTotal, startNewCart, addToCart } from '../state/workflow.js';
import { apiRequest } from '../core/client.js';
import { installBridge, signedInRegister } from '../state/test-support.js';
import { startTestServer } from '../state/server-harness.js';
import { DISCOUNT_TYPES, discountOfType, discountWithValue } from './selling.js';
import { linksOf } from './catalogue.js';

let server;

beforeAll(async () => { server = await startTestServer(); }, 30_000);
afterAll(async () => { await server?.stop(); });
beforeEach(async () => {
  await server.reset();
  installBridge({ api: (args) => server.apiRequest(args) });
  signedInRegister();
  startNewCart();
  addToCart({ id: 'p1', name: 'Tea', price: 50, taxRate: 0 });
});

const quoteBodies = async () => (await server.requests()).filter((request) => request.target === '/api/v1/pos/quote').map((request) => JSON.parse(request.body));

describe('the cart discount at the quote', () => {
  it.each([
    ['FIXED', 10, 40],
    ['PERCENT', 10, 45],
  ])('a %s discount of %s is sent as the cart records it and accepted', async (type, value, total) => {
    expect(DISCOUNT_TYPES.map(([code]) => code)).toContain(type);
    posState.cart.pricing.cartDiscount = discountWithValue(discountOfType(type), value);
    const quote = await confirmTotal();
    expect(quote.total).toBe(total);
    const [body] = await quoteBodies();
    expect(body.cart.pricing.cartDiscount).toEqual({ type, value });
  });

  it('refuses "PERCENTAGE", the type the screens never send', async () => {
    posState.cart.pricing.cartDiscount = { type: 'PERCENTAGE', value: 10 };
    await expect(confirmTotal()).rejects.toMatchObject({ status: 422 });
    expect(posState.quote).toBeNull();
  });
});

describe('the lists the selling screens read', () => {
  it('finds clients by name or phone, within the limit', async () => {
    await server.setState({ clients: [
      { id: 'k1', firstName: 'Nora', lastName: 'Haddad', phone: '0500' },
      { id: 'k2', firstName: 'Omar', lastName: 'Nasser', phone: '0511' },
    ] });
    expect(listOf(await apiRequest('/clients?search=nora&limit=20')).map((client) => client.id)).toEqual(['k1']);
    expect(listOf(await apiRequest('/clients?search=05&limit=1')).map((client) => client.id)).toEqual(['k1']);
  });

  it('answers the product links of the product asked for', async () => {
    await server.setState({ productLinks: [{ productId: 'p1', group: { id: 'g1' } }, { productId: 'p2', group: { id: 'g2' } }] });
    const links = linksOf(await apiRequest('/fnb/product-links?productId=p2&locationId=b1&pos=1'));
    expect(links.map((link) => link.group.id)).toEqual(['g2']);
  });

  it('serves combos with their sizes and choice groups', async () => {
    const combo = { id: 'c1', name: 'Meal', sizes: [{ id: 's1', price: 30, isActive: true, isDefault: true }], choiceGroups: [{ id: 'cg', name: 'Drink', minChoices: 1, maxChoices: 1, options: [] }] };
    await server.setState({ catalogue: { combos: [combo] } });
    const [served] = listOf(await apiRequest('/fnb/combos?locationId=b1&page=1&limit=100'));
    expect(served).toEqual(combo);
  });
});
