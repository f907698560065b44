// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { posState, resetPosState } from './state/pos-state.js';
import { signedInRegister, installBridge, fakeServer } from './state/test-support.js';
import { stopHeartbeat } from './state/heartbeat.js';
import { dialogDirective } from './shell/dialog.js';
import App from './App.vue';

import { PRINTING_SHELL } from './printing/shell.js';
import { printingShell } from './printing/bind.js';

// The screens behind the sign-in load on first use: wait for their modules too.
async function settled() {
  await flushPromises();
  await vi.dynamicImportSettled();
  await flushPromises();
}

let wrapper;
const mountApp = async () => {
  wrapper = mount(App, { attachTo: document.body, global: { directives: { dialog: dialogDirective } } });
  await settled();
  return wrapper;
};
const pendingJob = (id) => ({ id, status: 'QUEUED', kind: 'OFFLINE_SALE', scope: 't1:m1:b1:r1' });

beforeEach(() => {
  const server = fakeServer().on('GET', '/cash-register/current', () => ({ session: posState.session }));
  installBridge({ server, commands: { pos_heartbeat: () => null } });
  signedInRegister();
  posState.language = 'en';
});
afterEach(() => {
  wrapper?.unmount();
  stopHeartbeat();
});

describe('the shell', () => {
  it('shows the sign-in screen while no business is chosen', async () => {
    resetPosState();
    await mountApp();
    expect(wrapper.find('.login').exists()).toBe(true);
    expect(wrapper.find('.top-bar').exists()).toBe(false);
  });

  it('shows two secondary views as icons, all four in More, and the pending count', async () => {
    posState.principal.scopes = ['sales:view', 'cashRegister:manage'];
    posState.configuration.capabilities = { holdAndRecall: true };
    posState.outbox = [pendingJob('j1'), pendingJob('j2'), pendingJob('j3')];
    await mountApp();
    expect(wrapper.findAll('.quick-view').map((node) => node.attributes('aria-label'))).toEqual(['Sales & returns', 'Cash register']);
    expect(wrapper.find('[data-pending-button]').attributes('aria-label')).toBe('Pending operations: 3');
    expect(wrapper.find('.button--shift').text()).toBe('My shift');
    await wrapper.find('[aria-controls="more-menu"]').trigger('click');
    const entries = wrapper.findAll('.more-menu .menu-item').map((node) => node.text());
    expect(entries).toEqual(['Location / Cash register', 'Sales & returns', 'Cash register', 'Held carts', 'Pending operations3', 'العربية', 'Sign out']);
  });

  it('shows the register\'s printers and their jobs on the Printers view', async () => {
    posState.printers = [{ id: 'p1', name: 'Front counter', connectionType: 'NETWORK', host: '192.168.1.20', port: 9100, width: '80mm' }];
    posState.printJobs = [{ id: 'j1', documentKind: 'RECEIPT', status: 'UNCERTAIN', requestedAt: '2026-03-01T12:00:00Z', printerId: 'p1' }];
    posState.view = 'printers';
    wrapper = mount(App, { attachTo: document.body, global: { directives: { dialog: dialogDirective }, provide: { [PRINTING_SHELL]: printingShell() } } });
    await settled();
    expect(wrapper.find('.work-area').attributes('data-screen')).toBe('PrinterSettings');
    expect(wrapper.find('.printer-settings h2').text()).toBe('Printers');
    expect(wrapper.findAll('.printer-card').map((card) => card.text())).toEqual([expect.stringContaining('Front counter')]);
    expect(wrapper.findAll('.print-job')).toHaveLength(1);
  });

  // [where the work area stands before the next screen, whether it is scrolled back]
  it.each([
    ['scrolled down', 240, true],
    ['at its top', 0, false],
  ])('shows the next screen at the top of the work area when it stood %s', async (_, from, scrolled) => {
    await mountApp();
    const area = wrapper.find('.work-area').element;
    const scrollTo = vi.fn(() => { area.scrollTop = 0; });
    area.scrollTo = scrollTo;
    area.scrollTop = from;
    area.dispatchEvent(new Event('scroll'));
    posState.view = 'held';
    await settled();
    await new Promise((done) => { requestAnimationFrame(() => done()); });
    expect(scrollTo).toHaveBeenCalledTimes(scrolled ? 1 : 0);
    expect(area.scrollTop).toBe(0);
  });

  it('has no pending button at a count of 0', async () => {
    await mountApp();
    expect(wrapper.find('[data-pending-button]').exists()).toBe(false);
  });

  it('closes the More menu on Escape and on a press outside it', async () => {
    await mountApp();
    await wrapper.find('[aria-controls="more-menu"]').trigger('click');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settled();
    expect(wrapper.find('.more-menu').exists()).toBe(false);
    await wrapper.find('[aria-controls="more-menu"]').trigger('click');
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    await settled();
    expect(wrapper.find('.more-menu').exists()).toBe(false);
  });

  it('opens selling on Ctrl+K', async () => {
    posState.view = 'recovery';
    await mountApp();
    const event = new KeyboardEvent('keydown', { key: 'K', ctrlKey: true, cancelable: true });
    window.dispatchEvent(event);
    await settled();
    expect(event.defaultPrevented).toBe(true);
    expect(posState.view).toBe('sell');
  });

  it('puts the start-only register screen first without an open shift, and register setup without a register', async () => {
    posState.session = null;
    await mountApp();
    expect(wrapper.find('main').attributes('data-screen')).toBe('RegisterWorkspace');
    expect(wrapper.find('main h2').text()).toBe('Start shift');
    posState.deviceId = '';
    await settled();
    expect(wrapper.find('main h2').text()).toBe('Choose this terminal’s register');
  });

  it('opens the whole register screen anew from the start-only one, so the business day loads its readiness', async () => {
    const server = fakeServer()
      .on('GET', '/cash-register/current', () => ({ session: null }))
      .on('GET', '/cash-register/shifts', { shifts: [] })
      .on('GET', '/fnb/business-days/readiness', { hardBlockers: [{ code: 'OPEN_CASH_SESSIONS', count: 0 }] });
    installBridge({ server, commands: { pos_heartbeat: () => null } });
    posState.session = null;
    posState.principal.scopes = [...posState.principal.scopes, 'restaurantOps:businessDay:close'];
    posState.configuration = { ...posState.configuration, capabilities: { businessDayClose: true } };
    await mountApp();
    expect(wrapper.find('main h2').text()).toBe('Start shift');
    expect(server.sent('GET', '/fnb/business-days/readiness')).toHaveLength(0);
    posState.view = 'register';
    await settled();
    expect(wrapper.find('main h2').text()).toBe('My shift');
    expect(server.sent('GET', '/fnb/business-days/readiness')).toHaveLength(1);
    expect(wrapper.find('.register-day').text()).toContain('✓');
  });

  it('asks before a new sale replaces an unfinished cart', async () => {
    posState.configuration = { profile: 'QUICK_SERVICE', capabilities: {} };
    await mountApp();
    posState.cart = { cartId: 'c1', lines: [{ clientLineId: 'l1', quantity: 2 }], context: {} };
    await settled();
    const newButton = wrapper.findAll('.nav-item').at(-1);
    await newButton.trigger('click');
    const dialog = wrapper.find('[role="dialog"]');
    expect(dialog.attributes('aria-label')).toBe('New sale');
    expect(dialog.text()).toContain('Save the current cart or clear it before starting a new sale.');
    await wrapper.findAll('.dialog-actions button').find((node) => node.text() === 'Clear cart and start new').trigger('click');
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false);
    expect(posState.cart.lines).toEqual([]);
  });

  it('reads right to left in Arabic', async () => {
    posState.language = 'ar';
    await mountApp();
    expect(wrapper.find('.connection-text').text()).toBe('متصل');
  });

  it.each([
    ['a plain https logo', 'https://cdn.example.com/logo.png', true],
    ['an http logo', 'http://cdn.example.com/logo.png', false],
    ['a logo with credentials', 'https://user:pw@cdn.example.com/logo.png', false],
  ])('shows %s as an image: %s', async (name, logo, image) => {
    posState.tenant.logo = logo;
    await mountApp();
    expect(wrapper.find('.brand-logo').exists()).toBe(image);
    expect(wrapper.find('.brand-badge').exists()).toBe(!image);
  });

  it('falls back to the initial-letter badge when the logo cannot load', async () => {
    posState.tenant.logo = 'https://cdn.example.com/logo.png';
    await mountApp();
    await wrapper.find('.brand-logo').trigger('error');
    expect(wrapper.find('.brand-badge').text()).toBe('S');
  });
});
