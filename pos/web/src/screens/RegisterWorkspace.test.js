// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { posState } from '../state/pos-state.js';
import { signedInRegister, installBridge, fakeServer } from '../state/test-support.js';
import { dialogDirective } from '../shell/dialog.js';
import RegisterWorkspace from './RegisterWorkspace.vue';

let wrapper;
let server;

function serve({ session = { id: 'cs1', status: 'OPEN', openingBalance: 50, totals: { expected: 100 } } } = {}) {
  server = fakeServer();
  let current = session;
  server
    .on('GET', '/cash-register/current', () => ({ session: current }))
    .on('GET', '/cash-register/shifts', { shifts: [{ id: 's1', name: 'Morning', isActive: true }, { id: 's2', name: 'Old', isActive: false }] })
    .on('POST', '/cash-register/open', (request) => { current = { id: 'cs2', status: 'OPEN', openingBalance: request.body.openingBalance, totals: { expected: request.body.openingBalance } }; return { ok: true }; })
    .on('POST', '/cash-register/close', () => { current = null; return { discrepancy: -10 }; })
    .on('POST', '/cash-register/movements', { ok: true })
    .on('GET', '/cash-register/closing-options', [{ id: 'safe-1', name: 'Main safe' }])
    .on('GET', /^\/cash-register\/[^/]+\/report$/, { totals: { grossSales: 120, salesCount: 3 } })
    .on('GET', '/fnb/business-days/readiness', { hardBlockers: [{ code: 'OPEN_ORDERS', count: 0 }] })
    .on('POST', '/fnb/business-days/close', { ok: true });
  installBridge({ server });
}

const mountScreen = async (props = {}) => {
  wrapper = mount(RegisterWorkspace, { props, attachTo: document.body, global: { directives: { dialog: dialogDirective } } });
  await flushPromises();
  return wrapper;
};
const button = (text) => wrapper.findAll('button').find((node) => node.text() === text);

beforeEach(() => {
  signedInRegister();
  posState.language = 'en';
});
afterEach(() => {
  wrapper?.unmount();
  vi.useRealTimers();
});

describe('the register screen', () => {
  it('starts a shift with a schedule and an opening count', async () => {
    serve({ session: null });
    await mountScreen({ startOnly: true });
    expect(wrapper.find('h2').text()).toBe('Start shift');
    expect(wrapper.findAll('#register-shift option').map((node) => node.text())).toEqual(['No shift schedule', 'Morning']);
    const start = wrapper.find('.register-start button[type="submit"]');
    expect(start.attributes('disabled')).toBeDefined();
    await wrapper.find('#register-shift').setValue('s1');
    await wrapper.find('#register-opening').setValue('0');
    await wrapper.find('.register-start').trigger('submit');
    await flushPromises();
    expect(server.sent('POST', '/cash-register/open')[0].body).toEqual({ locationId: 'b1', posDeviceId: 'r1', openingBalance: 0, posShiftId: 's1' });
    expect(posState.notice).toBe('shiftStarted');
    expect(posState.view).toBe('sell');
  });

  it('shows only the notice without the register permission', async () => {
    serve();
    posState.principal.scopes = ['sales:create'];
    await mountScreen();
    expect(wrapper.text()).toContain('Unavailable for this account or POS profile');
    expect(wrapper.find('.register-session').exists()).toBe(false);
  });

  it('says what waits on this computer for other businesses', async () => {
    serve();
    posState.elsewhere = [{ origin: 'https://shop-a.example.test', count: 3, jobs: [] }, { origin: null, count: 1, jobs: [{ id: 'key-a', status: 'QUEUED' }] }];
    await mountScreen();
    expect(wrapper.findAll('[data-waiting-elsewhere]').map((node) => node.text())).toEqual([
      '3 sales or register operations on this computer wait for \u2066https://shop-a.example.test\u2069. Sign in to that business to sync them.',
      '1 sales or register operations saved by an earlier version wait for the business that made them. Sign in to that business to sync them.',
    ]);
  });

  it('reads the session report', async () => {
    serve();
    await mountScreen();
    await button('Session report').trigger('click');
    await flushPromises();
    expect(wrapper.findAll('.report-line').map((node) => node.text())).toEqual([expect.stringContaining('Gross sales'), 'Number of sales3']);
  });

  it('records a cash movement', async () => {
    serve();
    await mountScreen();
    await button('Record cash movement').trigger('click');
    await wrapper.find('#register-movement-type').setValue('CASH_OUT');
    await wrapper.find('#register-movement-amount').setValue('12.5');
    await wrapper.find('#register-movement-reason').setValue('Courier');
    await wrapper.find('.register-movement').trigger('submit');
    await flushPromises();
    expect(server.sent('POST', '/cash-register/movements')[0].body).toEqual({ sessionId: 'cs1', type: 'CASH_OUT', amount: 12.5, reason: 'Courier' });
    expect(wrapper.find('.register-movement').exists()).toBe(false);
  });

  it('closes the shift only after the review has been armed for 600 ms', async () => {
    serve();
    await mountScreen();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    await button('Close shift').trigger('click');
    await flushPromises();
    expect(document.activeElement).toBe(wrapper.find('#register-counted').element);
    await wrapper.find('#register-counted').setValue('90');
    expect(wrapper.find('.register-difference').text()).toContain('-');
    expect(wrapper.find('label[for="register-notes"]').text()).toBe('Explain the cash difference');
    expect(wrapper.find('#register-recipient').element.value).toBe('safe-1');
    const reviewButton = () => wrapper.find('.register-close button[type="submit"]');
    expect(reviewButton().attributes('disabled')).toBeDefined();
    await wrapper.find('#register-notes').setValue('Paid the courier');
    await wrapper.find('.register-close').trigger('submit');
    expect(wrapper.find('[data-closing-review]').exists()).toBe(true);
    const confirm = () => wrapper.find('[data-confirm-close]');
    vi.advanceTimersByTime(599);
    await flushPromises();
    expect(confirm().attributes('disabled')).toBeDefined();
    await confirm().trigger('click');
    expect(server.sent('POST', '/cash-register/close')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await flushPromises();
    expect(confirm().attributes('disabled')).toBeUndefined();
    await confirm().trigger('click');
    await flushPromises();
    expect(server.sent('POST', '/cash-register/close')[0].body).toEqual({
      sessionId: 'cs1', actualClosing: 90, notes: 'Paid the courier', deliveryParty: 'TREASURY', closeToSafeId: 'safe-1',
    });
    expect(wrapper.find('.register-summary').text()).toContain('Cash shift closed');
    expect(posState.notice).toBe('shiftClosed');
  });

  it('hides the review again when the form is edited', async () => {
    serve();
    await mountScreen();
    await button('Close shift').trigger('click');
    await flushPromises();
    await wrapper.find('#register-counted').setValue('100');
    await wrapper.find('.register-close').trigger('submit');
    expect(wrapper.find('[data-closing-review]').exists()).toBe(true);
    await wrapper.find('#register-counted').setValue('101');
    expect(wrapper.find('[data-closing-review]').exists()).toBe(false);
  });

  it('closes the business day in two presses', async () => {
    serve();
    posState.principal.scopes.push('restaurantOps:businessDay:close');
    posState.configuration.capabilities.businessDayClose = true;
    await mountScreen();
    expect(wrapper.find('.register-day-state').text()).toBe('✓');
    const close = () => wrapper.find('[data-close-day]');
    expect(close().attributes('disabled')).toBeDefined();
    await wrapper.find('#register-day-reason').setValue('End of day');
    await close().trigger('click');
    expect(wrapper.text()).toContain('Closing the business day locks it for this branch.');
    expect(close().text()).toBe('Confirm and close business day');
    expect(server.sent('POST', '/fnb/business-days/close')).toHaveLength(0);
    await close().trigger('click');
    await flushPromises();
    expect(server.sent('POST', '/fnb/business-days/close')[0].body).toEqual({ locationId: 'b1', reason: 'End of day' });
    expect(close().text()).toBe('Close business day');
    expect(wrapper.find('#register-day-reason').element.value).toBe('');
  });
});
