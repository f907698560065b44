// @vitest-environment happy-dom
import { describe, it, expect, afterEach } from 'vitest';
import { mount } from '@vue/test-utils';
import { posState } from '../state/pos-state.js';
import PosIcon from './PosIcon.vue';
import DialogError from './DialogError.vue';
import SecretField from './SecretField.vue';
import { LockKeyhole } from 'lucide-vue-next';

afterEach(() => { posState.error = ''; });

describe('PosIcon', () => {
  it.each([
    ['home', 'lucide-house'],
    ['orders', 'lucide-receipt-text'],
    ['recovery', 'lucide-refresh-cw'],
    ['register', 'lucide-banknote'],
    ['offline', 'lucide-wifi-off'],
    ['no-such-icon', 'lucide-package'],
  ])('%s draws %s, hidden from assistive technology', (name, drawn) => {
    const svg = mount(PosIcon, { props: { name } }).find('svg');
    expect(svg.classes()).toContain(drawn);
    expect(svg.attributes('aria-hidden')).toBe('true');
    expect(svg.attributes('stroke-width')).toBe('1.8');
    expect(svg.attributes('width')).toBe('20');
  });

  it('marks only the back icon for mirroring', () => {
    expect(mount(PosIcon, { props: { name: 'back', size: 16 } }).find('svg').classes()).toContain('pos-icon--mirrored');
    expect(mount(PosIcon, { props: { name: 'close' } }).find('svg').classes()).not.toContain('pos-icon--mirrored');
  });
});

describe('DialogError', () => {
  it.each([
    ['', '', null],
    ['', 'Global failure', 'Global failure'],
    ['Own failure', 'Global failure', 'Own failure'],
  ])('with message %j and error %j shows %j', (message, error, shown) => {
    posState.error = error;
    const alert = mount(DialogError, { props: { message } }).find('[role="alert"]');
    expect(alert.exists()).toBe(shown !== null);
    if (shown !== null) expect(alert.text()).toBe(shown);
  });
});

describe('SecretField', () => {
  const props = { id: 'pw', icon: LockKeyhole, showLabel: 'Show password', hideLabel: 'Hide password' };

  it('shows the secret only while revealed, and the button says what it will do', async () => {
    const field = mount(SecretField, { props: { ...props, modelValue: 's3cret', 'onUpdate:revealed': (v) => field.setProps({ revealed: v }) } });
    const input = field.find('input');
    const button = field.find('button');
    expect(input.attributes('type')).toBe('password');
    expect(button.attributes('aria-label')).toBe('Show password');
    await button.trigger('click');
    expect(input.attributes('type')).toBe('text');
    expect(button.attributes('aria-label')).toBe('Hide password');
    expect(button.attributes('aria-pressed')).toBe('true');
  });

  it('reports typing through v-model and the input listener, and takes focus on request', async () => {
    const typed = [];
    let inputs = 0;
    const field = mount(SecretField, {
      props: { ...props, 'onUpdate:modelValue': (v) => typed.push(v) },
      attrs: { onInput: () => { inputs += 1; } },
      attachTo: document.body,
    });
    await field.find('input').setValue('abc');
    expect(typed).toEqual(['abc']);
    expect(inputs).toBe(1);
    field.vm.focus();
    expect(document.activeElement).toBe(field.find('input').element);
    field.unmount();
  });
});
