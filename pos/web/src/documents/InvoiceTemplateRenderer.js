// Lays a template out for one document on the paper or the thermal surface.
// `drawn()` settles once every QR code and barcode has been drawn or has
// failed, so a capture never starts before the symbols exist.

import { computed, defineComponent, h, provide, toRef } from 'vue';
import { blockEnv, drawBlocks, plainText } from './BlockRender.js';
import { currentBusiness } from './business.js';
import { templateFormat } from './format.js';
import { TEMPLATE_RENDER, TEMPLATE_SURFACE, TEMPLATE_THEME } from './keys.js';
import { tableLabels, pickLabel } from './labels.js';
import { themeOf } from './theme.js';
import { registerDocumentFonts } from './fonts.js';
import './template.css';

function drawTracker() {
  const pending = new Set();
  return {
    register(promise) {
      const settled = Promise.resolve(promise).then(() => undefined, () => undefined);
      pending.add(settled);
      settled.then(() => pending.delete(settled));
    },
    async drawn() {
      // Blocks drawn while waiting register too; wait until none is left.
      while (pending.size > 0) {
        await Promise.all([...pending]);
      }
    },
  };
}

function customFieldValue(field, rtl) {
  if (field?.type === 'BOOLEAN') {
    const truthy = field.value === true || field.value === 'true';
    return pickLabel(truthy ? tableLabels.yes : tableLabels.no, { language: rtl ? 'ar' : 'en' });
  }
  return plainText(field?.value);
}

export const InvoiceTemplateRenderer = defineComponent({
  name: 'InvoiceTemplateRenderer',
  props: {
    template: { type: Object, default: null },
    context: { type: Object, default: () => ({}) },
    surface: { type: String, default: 'paper' },
    paperSizeOverride: { type: String, default: undefined },
    thermalWidthOverride: { type: String, default: undefined },
  },
  setup(props, { expose }) {
    registerDocumentFonts();
    const theme = computed(() => themeOf(props.template?.theme));
    const surface = computed(() => (props.surface === 'thermal' ? 'thermal' : 'paper'));
    const thermalWidth = computed(() => ((props.thermalWidthOverride ?? theme.value.thermalWidth) === '58mm' ? '58mm' : '80mm'));
    const format = templateFormat();
    const tracker = drawTracker();
    const context = toRef(props, 'context');
    const render = {
      register: tracker.register,
      thermalWidth: () => thermalWidth.value,
      format: () => format,
      tokenOptions: () => {
        const zone = format.businessZone ?? currentBusiness()?.timezone;
        return typeof zone === 'string' && zone !== '' ? { timeZone: zone } : {};
      },
    };
    // The codes' components find these; every other block draws with `env`.
    provide(TEMPLATE_THEME, theme);
    provide(TEMPLATE_SURFACE, surface);
    provide(TEMPLATE_RENDER, render);
    const env = blockEnv({ context, theme, surface, render });
    expose({ drawn: tracker.drawn });

    const rootStyle = computed(() => {
      const t = theme.value;
      const a5 = (props.paperSizeOverride ?? t.paperSize) === 'A5';
      return {
        '--tpl-accent': t.accentColor,
        '--tpl-ink': t.inkColor,
        '--tpl-muted': t.mutedColor,
        '--tpl-page-bg': t.pageBg,
        '--tpl-panel': t.panelBg,
        '--tpl-border': t.borderColor,
        '--tpl-radius': `${Number(t.radiusPx) || 0}px`,
        '--tpl-font-scale': String((Number(t.fontScale) || 100) / 100),
        '--tpl-page-padding': `${Number(t.outerMarginMm) || 0}mm`,
        '--tpl-page-width': a5 ? '148mm' : '210mm',
        '--tpl-page-height': a5 ? '210mm' : '297mm',
        '--tpl-thermal-width': thermalWidth.value,
        '--tpl-logo-size': `${Number(t.logoSizePx) || 56}px`,
      };
    });
    const direction = computed(() => ({ ar: 'rtl', en: 'ltr' })[theme.value.language]);

    return () => {
      const tree = surface.value === 'thermal' ? (props.template?.thermalTree ?? props.template?.paperTree) : props.template?.paperTree;
      const blocks = Array.isArray(tree?.blocks) ? tree.blocks : [];
      const fields = Array.isArray(props.context?.doc?.customFields) ? props.context.doc.customFields : [];
      const rtl = direction.value === 'rtl';
      return h('div', {
        class: ['tpl-root', surface.value === 'thermal' ? 'tpl-thermal' : 'tpl-paper'],
        style: rootStyle.value,
        dir: direction.value,
        'data-thermal-width': thermalWidth.value,
      }, [
        ...drawBlocks(blocks, env),
        fields.length > 0 ? h('dl', { class: 'tpl-custom-fields' }, fields.flatMap((field, index) => [
          h('dt', { key: `t${index}` }, [h('span', { dir: 'auto', class: 'tpl-isolate' }, String((rtl && field?.labelAr) || field?.label || ''))]),
          h('dd', { key: `d${index}` }, [h('span', { dir: 'auto', class: 'tpl-isolate' }, customFieldValue(field, rtl))]),
        ])) : null,
      ]);
    };
  },
});

export default InvoiceTemplateRenderer;
