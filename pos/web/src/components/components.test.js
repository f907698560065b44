// @vitest-environment happy-dom
import { describe, it, expect, afterEach } from 'vitest';
import { mount } from '@vue/test-utils';
import { posState } from '../state/pos-state.js';
import PosIcon from './PosIcon.vue';
import DialogError from './DialogError.vue';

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
