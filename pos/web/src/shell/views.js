// Which views the principal may open and what the work area shows.
import { posState, hasScope, hasCapability, isRestaurantProfile } from '../state/pos-state.js';

export const VIEWS = ['sell', 'orders', 'tables', 'sales', 'register', 'held', 'recovery', 'printers'];

const SECONDARY_RULES = [
  ['sales', () => hasScope('sales:view')],
  ['register', () => hasScope('cashRegister:manage')],
  ['held', () => hasCapability('holdAndRecall')],
  ['recovery', () => true],
  ['printers', () => hasCapability('printing')],
];

const VIEW_ICONS = { sales: 'sales', register: 'register', held: 'held', recovery: 'recovery', printers: 'printers' };

export function secondaryViews() {
  return SECONDARY_RULES.filter(([, visible]) => visible()).map(([id]) => ({ id, icon: VIEW_ICONS[id] }));
}

export const itemCount = (cart = posState.cart) => (cart?.lines ?? []).reduce((sum, line) => sum + (Number(line.quantity) || 0), 0);

export const shiftOpen = (state = posState) => state.session?.status === 'OPEN';

/** The screen of the work area: the first rule that holds decides. */
export function workAreaScreen(state, step) {
  const { view } = state;
  if ((view === 'sell' || view === 'register') && !state.deviceId) return { screen: 'TerminalSetup' };
  if (view === 'sell' && !state.lastResult && hasScope('cashRegister:manage') && !shiftOpen(state)) {
    return { screen: 'RegisterWorkspace', startOnly: true };
  }
  if (view === 'sell') {
    if (isRestaurantProfile(state.configuration) || step === 'items') return { screen: 'CatalogueGrid' };
    if (step === 'checkout') return { screen: 'CheckoutWorkspace' };
    if (step === 'payment') return { screen: 'PaymentDialog', inline: true };
    return { screen: 'CompletedSale' };
  }
  if (view === 'orders' || view === 'tables') return { screen: 'OrdersWorkspace', mode: view };
  if (view === 'sales') return { screen: 'SalesWorkspace' };
  if (view === 'register') return { screen: 'RegisterWorkspace', startOnly: false };
  if (view === 'printers') return { screen: 'PrinterSettings' };
  return { screen: 'RecoveryWorkspace' };
}

/** The bottom navigation shown when the retail step navigation is not. */
export function bottomNavigation(state = posState) {
  const restaurant = isRestaurantProfile(state.configuration);
  return [
    { id: 'sell', label: 'home', icon: 'home', shown: true },
    { id: 'orders', label: 'openOrders', icon: 'orders', shown: restaurant && hasScope('restaurantOps:view') },
    { id: 'tables', label: 'tables', icon: 'tables', shown: restaurant && hasCapability('tables') },
    { id: 'held', label: 'held', icon: 'held', shown: !restaurant && hasCapability('holdAndRecall') },
  ].filter((entry) => entry.shown);
}

export function showsStepNavigation(state, step) {
  return !isRestaurantProfile(state.configuration) && state.view === 'sell' && step !== 'done';
}

/** A new sale asks first when the cart holds an unfinished sale. */
export function newSaleNeedsDialog(state = posState) {
  const status = state.lastResult?.status;
  return (state.cart?.lines?.length ?? 0) > 0 && status !== 'COMPLETED' && status !== 'OFFLINE_QUEUED';
}
