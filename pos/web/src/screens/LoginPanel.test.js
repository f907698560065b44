// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { posState, resetPosState } from '../state/pos-state.js';

const completeSignIn = vi.fn();
vi.mock('../state/workflow.js', async (importOriginal) => ({ ...(await importOriginal()), completeSignIn: (...args) => completeSignIn(...args) }));

const { default: LoginPanel } = await import('./LoginPanel.vue');

let wrapper;
const mountPanel = () => { wrapper = mount(LoginPanel, { attachTo: document.body }); return wrapper; };
const field = (name) => wrapper.find(`#login-${name}`);
const submit = async () => { await wrapper.find('form').trigger('submit'); await flushPromises(); };

beforeEach(() => {
  resetPosState();
  posState.language = 'en';
  localStorage.clear();
  completeSignIn.mockReset();
  completeSignIn.mockResolvedValue(undefined);
});
afterEach(() => wrapper?.unmount());

describe('the sign-in screen', () => {
  it('sends a code at once without "Keep this device connected"', async () => {
    mountPanel();
    await field('server').setValue('shop.example.com');
    await field('code').setValue('١٢٣٤ ٥٦٧٨ ٩٠١٢');
    await field('code').trigger('blur');
    expect(field('code').element.value).toBe('1234 5678 9012');
    await submit();
    expect(completeSignIn).toHaveBeenCalledWith(
      { server: 'https://shop.example.com', clientId: '', email: '', password: '', code: '123456789012', remember: false },
      false,
    );
    expect(field('code').element.value).toBe('');
  });

  it('opens the protection step first when remembered, and refuses a 7-character password there', async () => {
    mountPanel();
    await field('server').setValue('shop.example.com');
    await field('code').setValue('123456789012');
    await field('remember').setValue(true);
    expect(wrapper.find('ol[aria-label="Connection steps"]').exists()).toBe(true);
    await submit();
    expect(completeSignIn).not.toHaveBeenCalled();
    expect(wrapper.find('h1').text()).toBe('Protect this device');
    expect(document.activeElement).toBe(field('password').element);
    await field('password').setValue('1234567');
    await field('confirmation').setValue('1234567');
    await submit();
    expect(wrapper.text()).toContain('Use at least 8 characters.');
    expect(completeSignIn).not.toHaveBeenCalled();
    await field('password').setValue('12345678');
    await field('confirmation').setValue('12345678');
    await submit();
    expect(completeSignIn).toHaveBeenCalledWith(expect.objectContaining({ code: '123456789012', password: '12345678', remember: true }), false);
    expect(completeSignIn.mock.calls[0][0]).not.toHaveProperty('devicePassword');
  });

  it('shows every error and focuses the first', async () => {
    mountPanel();
    await wrapper.find('details.login-details button').trigger('click');
    await field('server').setValue('');
    await submit();
    const errors = wrapper.findAll('.field-error').map((node) => node.text());
    expect(errors).toEqual(['Enter a valid business domain or URL. Use HTTPS for an online business.', 'Complete this field.', 'Enter a valid email address.', 'Complete this field.']);
    expect(document.activeElement).toBe(field('server').element);
    await field('server').setValue('shop.example.com');
    await submit();
    expect(document.activeElement).toBe(field('clientId').element);
  });

  it('sends devicePassword only for a remembered staff session', async () => {
    mountPanel();
    await wrapper.find('details.login-details button').trigger('click');
    await field('server').setValue('shop.example.com');
    await field('clientId').setValue('app-1');
    await field('email').setValue('amal@example.test');
    await field('password').setValue('account-pass');
    await field('rememberStaff').setValue(true);
    await field('devicePassword').setValue('account-pass');
    await field('confirmation').setValue('account-pass');
    await submit();
    expect(wrapper.text()).toContain('Use a device password that differs from your account password.');
    await field('devicePassword').setValue('device-pass');
    await field('confirmation').setValue('device-pass');
    await submit();
    expect(completeSignIn).toHaveBeenCalledWith(expect.objectContaining({ devicePassword: 'device-pass', clientId: 'app-1', code: '' }), false);
  });

  it('keeps typed values and shows the failure beneath the form', async () => {
    completeSignIn.mockRejectedValue(new Error('The server refused the sign-in.'));
    mountPanel();
    await field('server').setValue('shop.example.com');
    await field('code').setValue('123456789012');
    await submit();
    expect(wrapper.find('.login-failure').text()).toBe('The server refused the sign-in.');
    expect(field('code').element.value).toBe('123456789012');
  });

  it('unlocks with the device password, and restores the saved address without secrets', async () => {
    localStorage.setItem('pos-connection', JSON.stringify({ server: 'https://saved.example.com', clientId: 'app', email: 'a@b.co' }));
    mountPanel();
    expect(field('server').element.value).toBe('https://saved.example.com');
    await wrapper.find('.login-modes button').trigger('click');
    await flushPromises();
    expect(document.activeElement).toBe(field('password').element);
    await field('password').setValue('device-pass');
    await submit();
    expect(completeSignIn).toHaveBeenCalledWith(expect.objectContaining({ password: 'device-pass', code: '' }), true);
  });

  it('reads in Arabic, right to left texts included', async () => {
    posState.language = 'ar';
    mountPanel();
    expect(wrapper.find('h1').text()).toBe('الاتصال بنشاطك التجاري');
    expect(wrapper.find('.login-language').text()).toBe('English');
  });
});
