import { describe, it, expect, beforeEach } from 'vitest';
import { posState } from '../state/pos-state.js';
import { signedInRegister } from '../state/test-support.js';
import { secondaryViews, workAreaScreen, bottomNavigation, newSaleNeedsDialog, itemCount } from './views.js';

beforeEach(() => signedInRegister());

const grant = ({ scopes = [], capabilities = {}, profile = 'RETAIL' } = {}) => {
  posState.principal.scopes = scopes;
  posState.configuration = { profile, capabilities };
};

describe('the secondary views', () => {
  it.each([
    [{}, ['recovery']],
    [{ scopes: ['sales:view'] }, ['sales', 'recovery']],
    [{ scopes: ['sales:view', 'cashRegister:manage'], capabilities: { holdAndRecall: true, printing: true } }, ['sales', 'register', 'held', 'recovery', 'printers']],
    [{ scopes: ['cashRegister:manage'], capabilities: { printing: true } }, ['register', 'recovery', 'printers']],
  ])('with %j: %j', (granted, views) => {
    grant(granted);
    expect(secondaryViews().map((view) => view.id)).toEqual(views);
  });
});

describe('the work area', () => {
  it.each([
    ['sell without a register', { deviceId: '' }, 'items', { screen: 'TerminalSetup' }],
    ['register without a register', { deviceId: '', view: 'register' }, 'items', { screen: 'TerminalSetup' }],
    ['sell without an open shift', { session: null }, 'items', { screen: 'RegisterWorkspace', startOnly: true }],
    ['sell with a last result and no shift', { session: null, lastResult: { status: 'COMPLETED' } }, 'done', { screen: 'CompletedSale' }],
    ['sell, items', {}, 'items', { screen: 'CatalogueGrid' }],
    ['sell, checkout', {}, 'checkout', { screen: 'CheckoutWorkspace' }],
    ['sell, payment', {}, 'payment', { screen: 'PaymentDialog', inline: true }],
    ['sell, done', {}, 'done', { screen: 'CompletedSale' }],
    ['restaurant, checkout', { configuration: { profile: 'TABLE_SERVICE', capabilities: {} } }, 'checkout', { screen: 'CatalogueGrid' }],
    ['orders', { view: 'orders' }, 'items', { screen: 'OrdersWorkspace', mode: 'orders' }],
    ['tables', { view: 'tables' }, 'items', { screen: 'OrdersWorkspace', mode: 'tables' }],
    ['sales', { view: 'sales' }, 'items', { screen: 'SalesWorkspace' }],
    ['register', { view: 'register' }, 'items', { screen: 'RegisterWorkspace', startOnly: false }],
    ['printers', { view: 'printers' }, 'items', { screen: 'PrinterSettings' }],
    ['held', { view: 'held' }, 'items', { screen: 'RecoveryWorkspace' }],
    ['recovery', { view: 'recovery' }, 'items', { screen: 'RecoveryWorkspace' }],
  ])('%s', (name, state, step, screen) => {
    Object.assign(posState, state);
    expect(workAreaScreen(posState, step)).toEqual(screen);
  });
});

describe('the bottom navigation', () => {
  it.each([
    [{ capabilities: { holdAndRecall: true } }, ['sell', 'held']],
    [{ profile: 'TABLE_SERVICE', scopes: ['restaurantOps:view'], capabilities: { tables: true, holdAndRecall: true } }, ['sell', 'orders', 'tables']],
    [{ profile: 'QUICK_SERVICE' }, ['sell']],
  ])('with %j: %j', (granted, entries) => {
    grant(granted);
    expect(bottomNavigation(posState).map((entry) => entry.id)).toEqual(entries);
  });
});

describe('a new sale', () => {
  it.each([
    [[], null, false],
    [[{ quantity: 2 }], null, true],
    [[{ quantity: 2 }], { status: 'COMPLETED' }, false],
    [[{ quantity: 2 }], { status: 'OFFLINE_QUEUED' }, false],
  ])('with lines %j and result %j asks first: %s', (lines, lastResult, asks) => {
    Object.assign(posState, { cart: { cartId: 'c', lines }, lastResult });
    expect(newSaleNeedsDialog(posState)).toBe(asks);
  });

  it('counts the quantities of the lines', () => {
    posState.cart = { lines: [{ quantity: 2 }, { quantity: 3 }] };
    expect(itemCount()).toBe(5);
  });
});
