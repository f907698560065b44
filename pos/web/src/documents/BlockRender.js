// Draws one template block by its type. Every filled text is a text node and
// every template colour goes through a style binding, so neither template
// nor document data can add markup or style rules.

import { computed, defineComponent, h, inject, ref, watchEffect } from 'vue';
import { safeImageUrl } from '../core/address.js';
import { blankWhenBroken } from './images.js';
import { barcodeBars, qrDataUrl, qrMatrix } from './codes.js';
import { tableLabels, pickLabel } from './labels.js';
import {
  BARCODE_MARGIN_PX, NUMERIC_COLUMNS, barcodeDotsPerModule, captureScale, paperColumnWidths, qrBoxPx,
  thermalColumnWidths, thermalContentPx, totalsRows,
} from './layout.js';
import { fillTokens } from './tokens.js';
import { INTERFACE_TEXTS } from '../texts/interface-texts.js';
import { toAmount } from './receipt.js';
import { TEMPLATE_RENDER, TEMPLATE_SURFACE, TEMPLATE_THEME } from './keys.js';

const SIZES = { xs: '0.75em', sm: '0.875em', base: '1em', lg: '1.125em', xl: '1.25em', '2xl': '1.5em', '3xl': '1.875em' };
const WEIGHTS = { normal: 400, medium: 500, semibold: 600, bold: 700 };
const NAMED_COLORS = { accent: 'var(--tpl-accent)', muted: 'var(--tpl-muted)', ink: 'var(--tpl-ink)', border: 'var(--tpl-border)' };
const ALIGNS = new Set(['start', 'center', 'end', 'justify']);
const HAS_LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;
const BARE_PATH = /^[A-Za-z0-9_.]+$/;

/** Text, a number or a yes/no value as text; anything else (an object, a list) as nothing. */
export function plainText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  return '';
}

/** A theme colour by name, else the given text as a colour value. */
export function colorValue(color, fallback) {
  if (typeof color !== 'string' || color === '') {
    return fallback;
  }
  return NAMED_COLORS[color.toLowerCase()] ?? color;
}

const alignClass = (align) => (ALIGNS.has(align) ? `tpl-align-${align}` : null);
const isolated = (text, extra = {}) => h('span', { class: 'tpl-isolate', dir: 'auto', ...extra }, text);
const px = (value) => (Number.isFinite(Number(value)) && value !== null && value !== '' ? `${Number(value)}px` : undefined);

/**
 * What the blocks of one render draw with: the document, the theme, the
 * surface (refs) and the renderer's shared services.
 */
export function blockEnv({ context, theme, surface, render }) {
  const fill = (text, { themed = false } = {}) => fillTokens(text, context.value, {
    ...(render?.tokenOptions?.() ?? {}),
    language: themed ? theme.value.language : undefined,
  });
  const label = (pair) => pickLabel(pair, theme.value);
  const money = (amount) => render.format().fmtCurrency(amount, context.value?.doc?.currency);
  const date = (value) => render.format().fmtDate(value);
  return { context, theme, surface, render, fill, label, money, date };
}

function textBlock(block, env) {
  const text = env.fill(block.text, { themed: true });
  if (!HAS_LETTER_OR_DIGIT.test(text)) {
    return null;
  }
  const style = {
    fontSize: SIZES[block.size],
    fontWeight: WEIGHTS[block.weight],
    color: colorValue(block.color, undefined),
  };
  return h('div', { class: ['tpl-text', alignClass(block.align)], style }, [isolated(text)]);
}

function headingBlock(block, env) {
  const text = env.fill(block.text, { themed: true });
  if (text === '') {
    return null;
  }
  const level = [1, 2, 3].includes(Number(block.level)) ? Number(block.level) : 2;
  return h(`h${level}`, { class: ['tpl-heading', `tpl-heading-${level}`, alignClass(block.align)] }, [isolated(text)]);
}

function imageBlock(block, env) {
  const url = safeImageUrl(env.fill(block.url));
  if (!url) {
    return null;
  }
  const width = px(block.widthPx);
  const height = px(block.heightPx);
  const style = width || height ? { width, height } : { maxHeight: `${Number(env.theme.value.logoSizePx) || 56}px` };
  const justify = { center: 'center', end: 'flex-end' }[block.align] ?? 'flex-start';
  return h('div', { class: 'tpl-image-row', style: { justifyContent: justify } }, [
    h('img', { class: 'tpl-image', src: url, alt: env.fill(block.alt) || '', crossorigin: 'anonymous', style, onError: blankWhenBroken }),
  ]);
}

function customFieldBlock(block, env) {
  const given = plainText(block.value);
  const source = block.formatter && BARE_PATH.test(given) ? `{{${given}|${block.formatter}}}` : given;
  const value = env.fill(source);
  if (value === '') {
    return null;
  }
  const label = env.fill(block.label);
  if (block.layout === 'stacked') {
    return h('div', { class: ['tpl-field', 'tpl-field-stacked', alignClass(block.align)] }, [
      h('div', { class: 'tpl-field-label' }, [isolated(label)]),
      h('div', { class: 'tpl-field-value' }, [isolated(value)]),
    ]);
  }
  return h('div', { class: ['tpl-field', 'tpl-field-inline', alignClass(block.align)] }, [
    h('span', { class: 'tpl-field-label' }, [isolated(label)]),
    h('span', { class: 'tpl-field-value' }, [isolated(value)]),
  ]);
}

function dividerBlock(block) {
  const thickness = Number(block.thicknessPx);
  return h('hr', {
    class: 'tpl-divider',
    style: {
      borderTopStyle: typeof block.style === 'string' && block.style !== '' ? block.style : 'solid',
      borderTopWidth: `${Number.isFinite(thickness) && thickness >= 0 ? thickness : 1}px`,
      borderTopColor: colorValue(block.color, 'var(--tpl-border)'),
    },
  });
}

function spacerBlock(block) {
  return h('div', { class: 'tpl-spacer', style: { height: px(block.heightPx) ?? '0px' } });
}

function columnsBlock(block, env) {
  const columns = Array.isArray(block.columns) ? block.columns : [];
  const children = columns.map((list) => h('div', { class: 'tpl-column' },
    drawBlocks(list, env)));
  if (env.surface.value === 'thermal') {
    return h('div', { class: 'tpl-columns-stacked' }, children);
  }
  const ratios = Array.isArray(block.ratios) && block.ratios.length === columns.length
    && block.ratios.every((ratio) => Number(ratio) > 0) ? block.ratios.map(Number) : columns.map(() => 1);
  const gap = Number.isFinite(Number(block.gap)) && block.gap !== null ? Number(block.gap) : 24;
  const vAlign = { center: 'center', end: 'end', stretch: 'stretch' }[block.vAlign] ?? 'start';
  return h('div', {
    class: 'tpl-columns',
    style: { gridTemplateColumns: ratios.map((ratio) => `${ratio}fr`).join(' '), columnGap: `${gap}px`, alignItems: vAlign },
  }, children);
}

/** A quantity as the document writes it ("2.50" stays), 0 when unreadable. */
export function quantityText(value) {
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value.trim()))) return value.trim();
  return String(toAmount(value));
}

function itemCell(key, item, env) {
  switch (key) {
    case 'name':
    case 'description':
      return item[key] === null || item[key] === undefined ? '' : String(item[key]);
    case 'quantity':
      return quantityText(item.quantity);
    case 'unitPrice':
      return env.money(toAmount(item.unitPrice));
    case 'total':
      return env.money(toAmount(item.lineTotal));
    case 'discount':
    case 'tax': {
      const amount = toAmount(key === 'tax' ? item.taxAmount : item.discountAmount);
      return amount === 0 ? '—' : env.money(amount);
    }
    default:
      return '';
  }
}

function itemsTableBlock(block, env) {
  const columns = (Array.isArray(block.columns) ? block.columns : []).filter((key) => typeof key === 'string');
  const items = Array.isArray(env.context.value?.items) ? env.context.value.items : [];
  const thermal = env.surface.value === 'thermal';
  const widths = thermal ? thermalColumnWidths(columns) : paperColumnWidths(columns, block.columnWidths);
  const cellClass = (key) => ['tpl-cell', NUMERIC_COLUMNS.has(key) ? 'tpl-numeric' : null];
  const colgroup = widths ? h('colgroup', columns.map((key) => h('col', { style: { width: widths[key] === undefined ? undefined : `${widths[key]}%` } }))) : null;
  const header = block.showHeader === false ? null : h('thead', [h('tr', columns.map((key) =>
    h('th', { class: cellClass(key) }, [isolated(env.label(tableLabels.columns[key]))])))]);
  const rows = items.length === 0
    ? [h('tr', [h('td', { class: 'tpl-cell tpl-empty', colspan: Math.max(1, columns.length) }, ' — ')])]
    : items.map((item, index) => h('tr', {
      key: item?.id ?? index,
      style: block.zebra && index % 2 === 1 ? { background: 'var(--tpl-panel)' } : undefined,
    }, columns.map((key) => h('td', { class: cellClass(key), dir: key === 'quantity' ? 'ltr' : undefined }, [isolated(itemCell(key, item ?? {}, env))]))));
  return h('table', { class: ['tpl-items', thermal ? 'tpl-items-thermal' : 'tpl-items-paper'] }, [colgroup, header, h('tbody', rows)]);
}

function totalsTableBlock(block, env) {
  const rows = totalsRows(block.rows, env.context.value?.totals);
  const thermal = env.surface.value === 'thermal';
  const align = block.align === 'start' ? 'start' : 'end';
  return h('table', { class: ['tpl-totals', thermal ? 'tpl-totals-thermal' : `tpl-totals-paper tpl-totals-${align}`] }, [
    h('tbody', rows.map(([key, amount]) => h('tr', {
      key,
      class: key === 'total' && block.emphasiseTotal ? 'tpl-total-emphasised' : null,
    }, [
      h('td', { class: 'tpl-cell' }, [isolated(env.label(tableLabels.totals[key]))]),
      h('td', { class: 'tpl-cell tpl-numeric' }, [isolated(env.money(amount))]),
    ]))),
  ]);
}

const readableMethod = (method) => String(method ?? '').split('_').filter(Boolean)
  .map((word) => word.charAt(0).toUpperCase() + word.slice(1).toLowerCase()).join(' ');

// The tender's name in the template's language: the interface's Arabic text
// of the method where it has one, else the method made readable.
function methodLabel(method, env) {
  const readable = readableMethod(method);
  const arabic = Object.hasOwn(INTERFACE_TEXTS, `method${method}`) ? INTERFACE_TEXTS[`method${method}`][1] : '';
  return arabic ? env.label({ en: readable, ar: arabic }) : readable;
}

function paymentsBlock(block, env) {
  const payments = Array.isArray(env.context.value?.payments) ? env.context.value.payments : [];
  if (payments.length === 0) {
    return null;
  }
  return h('div', { class: 'tpl-payments' }, payments.map((payment, index) => {
    const parts = [methodLabel(payment.method, env)];
    if (payment.paidAt) {
      parts.push(`· ${env.date(payment.paidAt)}`);
    }
    if (payment.reference && block.showReference !== false) {
      parts.push(`· ${payment.reference}`);
    }
    return h('div', { class: 'tpl-payment', key: payment.id ?? index }, [
      isolated(parts.join(' ')),
      h('span', { class: 'tpl-numeric tpl-payment-amount' }, [isolated(env.money(toAmount(payment.amount)))]),
    ]);
  }));
}

function installmentsBlock(block, env) {
  const entries = Array.isArray(env.context.value?.installments) ? env.context.value.installments : [];
  if (entries.length === 0) {
    return null;
  }
  const labels = tableLabels.installments;
  const heads = [labels.sequence, labels.dueDate, labels.amount];
  if (block.showPaid !== false) heads.push(labels.paid);
  if (block.showStatus !== false) heads.push(labels.status);
  const title = block.labelOverride ? env.fill(block.labelOverride) : env.label(labels.title);
  const statusLabel = (status) => (tableLabels.installmentStatus[status] ? env.label(tableLabels.installmentStatus[status]) : String(status ?? ''));
  return h('div', { class: 'tpl-installments' }, [
    h('div', { class: 'tpl-section-title' }, [isolated(title)]),
    h('table', { class: 'tpl-items tpl-items-paper' }, [
      h('thead', [h('tr', heads.map((head) => h('th', { class: 'tpl-cell' }, [isolated(env.label(head))])))]),
      h('tbody', entries.map((entry, index) => {
        const cells = [String(entry.sequence ?? ''), env.date(entry.dueDate), env.money(toAmount(entry.amount))];
        if (block.showPaid !== false) cells.push(env.money(toAmount(entry.paidAmount)));
        if (block.showStatus !== false) cells.push(statusLabel(entry.status));
        return h('tr', {
          key: entry.id ?? index,
          style: block.zebra && index % 2 === 1 ? { background: 'var(--tpl-panel)' } : undefined,
        }, cells.map((cell) => h('td', { class: 'tpl-cell' }, [isolated(cell)])));
      })),
    ]),
  ]);
}

function signatureBlock(block, env) {
  const image = safeImageUrl(env.fill(block.imageUrl));
  const label = env.fill(block.label);
  const length = Number(block.lineLengthPx) > 0 ? Number(block.lineLengthPx) : 220;
  return h('div', { class: ['tpl-signature-row', alignClass(block.align)] }, [
    h('div', { class: 'tpl-signature', style: { width: `${length}px` } }, [
      image ? h('img', { class: 'tpl-signature-image', src: image, alt: env.label(tableLabels.signatureAlt), crossorigin: 'anonymous', onError: blankWhenBroken }) : null,
      h('div', { class: 'tpl-signature-line' }),
      label !== '' ? h('div', { class: 'tpl-signature-label' }, [isolated(label)]) : null,
    ]),
  ]);
}

function termsNotesBlock(block, env) {
  const field = block.field === 'terms' ? 'terms' : 'notes';
  const text = env.context.value?.doc?.[field];
  if (text === undefined || text === null || String(text).trim() === '') {
    return null;
  }
  const label = block.showLabel === false ? '' : (block.labelOverride ? env.fill(block.labelOverride) : env.label(tableLabels[field]));
  return h('div', { class: 'tpl-terms' }, [
    label !== '' ? h('div', { class: 'tpl-terms-label' }, [isolated(label)]) : null,
    h('div', { class: 'tpl-terms-text', dir: 'auto' }, String(text)),
  ]);
}

function footerBlock(block, env) {
  const numbered = block.pageNumber && block.pageNumber !== 'none' && env.surface.value !== 'thermal';
  return h('footer', { class: 'tpl-footer' }, [
    ...drawBlocks(block.children, env),
    numbered ? h('div', { class: ['tpl-page-number', block.pageNumber === 'pageOfN' ? 'tpl-page-of-n' : null] }) : null,
  ]);
}

// The QR image: a box of at least sizePx that gives each module two printer dots.
const QrBlock = defineComponent({
  name: 'QrBlock',
  props: { value: { type: String, required: true }, sizePx: { type: Number, required: true }, align: { type: String, default: undefined } },
  setup(props) {
    const render = inject(TEMPLATE_RENDER, null);
    const surface = inject(TEMPLATE_SURFACE, ref('paper'));
    const theme = inject(TEMPLATE_THEME, ref({}));
    const drawn = ref(null);
    let generation = 0;
    watchEffect(() => {
      const value = props.value;
      const own = ++generation;
      const scale = surface.value === 'thermal' ? captureScale(render?.thermalWidth?.() ?? '80mm') : null;
      const job = (async () => {
        const matrix = await qrMatrix(value);
        if (!matrix) {
          return null;
        }
        const box = scale ? qrBoxPx(props.sizePx, matrix.size, scale) : props.sizePx;
        const url = await qrDataUrl(value, box);
        return url ? { url, box } : null;
      })();
      render?.register(job);
      job.then((result) => {
        if (own === generation) {
          drawn.value = result;
        }
      }, () => {
        if (own === generation) drawn.value = null;
      });
    });
    return () => (drawn.value ? h('div', { class: ['tpl-code-row', alignClass(props.align)] }, [
      h('img', {
        class: 'tpl-qr',
        src: drawn.value.url,
        alt: pickLabel(tableLabels.qrAlt, theme.value),
        'data-receipt-qr': props.value,
        style: { width: `${drawn.value.box}px`, height: `${drawn.value.box}px` },
      }),
    ]) : null);
  },
});

// The barcode: bars of whole printer dots on the roll, or none when it cannot fit.
const BarcodeBlock = defineComponent({
  name: 'BarcodeBlock',
  props: { value: { type: String, required: true }, format: { type: String, default: 'CODE128' }, heightPx: { type: Number, default: 48 }, align: { type: String, default: undefined } },
  setup(props) {
    const render = inject(TEMPLATE_RENDER, null);
    const surface = inject(TEMPLATE_SURFACE, ref('paper'));
    const theme = inject(TEMPLATE_THEME, ref({}));
    const bars = ref(null);
    let generation = 0;
    watchEffect(() => {
      const own = ++generation;
      const job = barcodeBars(props.value, props.format);
      render?.register(job);
      job.then((result) => { if (own === generation) bars.value = result; }, () => { if (own === generation) bars.value = null; });
    });
    const moduleWidth = computed(() => {
      if (!bars.value) return 0;
      if (surface.value !== 'thermal') return 2;
      const width = render?.thermalWidth?.() ?? '80mm';
      const scale = captureScale(width);
      const k = barcodeDotsPerModule(bars.value.length, scale, thermalContentPx(width, theme.value.outerMarginMm));
      return k === 0 ? 0 : k / scale;
    });
    return () => {
      const unit = moduleWidth.value;
      if (!bars.value || unit === 0) {
        return null;
      }
      const rects = [];
      for (let start = 0; start < bars.value.length;) {
        let end = start;
        while (end < bars.value.length && bars.value[end] === bars.value[start]) end += 1;
        if (bars.value[start] === '1') {
          rects.push(h('rect', { x: BARCODE_MARGIN_PX + start * unit, y: BARCODE_MARGIN_PX, width: (end - start) * unit, height: props.heightPx }));
        }
        start = end;
      }
      const width = bars.value.length * unit + 2 * BARCODE_MARGIN_PX;
      const height = props.heightPx + 2 * BARCODE_MARGIN_PX;
      return h('div', { class: ['tpl-code-row', alignClass(props.align)] }, [
        h('svg', {
          class: 'tpl-barcode', xmlns: 'http://www.w3.org/2000/svg', width, height, viewBox: `0 0 ${width} ${height}`,
          'data-receipt-barcode': bars.value, 'data-module-px': unit, 'data-margin-px': BARCODE_MARGIN_PX,
        }, [h('rect', { x: 0, y: 0, width, height, fill: '#ffffff' }), h('g', { fill: '#000000' }, rects)]),
      ]);
    };
  },
});

function qrCodeBlock(block, env) {
  const context = env.context.value ?? {};
  const value = block.source === 'zatca' ? context.zatcaQr
    : block.source === 'docUrl' ? context.doc?.publicUrl : env.fill(block.value);
  if (value === undefined || value === null || String(value) === '') {
    return null;
  }
  const size = Number(block.sizePx) > 0 ? Number(block.sizePx) : 96;
  return h(QrBlock, { value: String(value), sizePx: size, align: block.align });
}

function barcodeBlock(block, env) {
  const value = env.fill(typeof block.value === 'string' ? block.value : '{{doc.number}}');
  if (value === '') {
    return null;
  }
  const height = Number(block.heightPx) > 0 ? Number(block.heightPx) : 48;
  return h(BarcodeBlock, { value, format: typeof block.format === 'string' ? block.format : 'CODE128', heightPx: height, align: block.align });
}

const DRAW = {
  text: textBlock,
  heading: headingBlock,
  image: imageBlock,
  customField: customFieldBlock,
  divider: dividerBlock,
  spacer: spacerBlock,
  columns: columnsBlock,
  itemsTable: itemsTableBlock,
  totalsTable: totalsTableBlock,
  payments: paymentsBlock,
  installmentSchedule: installmentsBlock,
  signature: signatureBlock,
  qrCode: qrCodeBlock,
  barcode: barcodeBlock,
  termsNotes: termsNotesBlock,
  header: (block, env) => h('header', { class: 'tpl-header' }, drawBlocks(block.children, env)),
  footer: footerBlock,
};

export const BLOCK_TYPES = Object.freeze(Object.keys(DRAW));

/**
 * One block by its type, or null for a block that draws nothing, is hidden,
 * of an unknown type or broken: one bad block never takes the rest down.
 * Blocks are plain render functions of the renderer's own render; only the
 * codes, which draw later, are components of their own.
 */
export function drawBlock(block, env) {
  if (!block || typeof block !== 'object' || block.visible === false || !Object.hasOwn(DRAW, block.type)) {
    return null;
  }
  try {
    return DRAW[block.type](block, env);
  } catch {
    return null;
  }
}

/** The blocks of a list, each drawn (null where one draws nothing). */
export function drawBlocks(blocks, env) {
  return (Array.isArray(blocks) ? blocks : []).map((block) => drawBlock(block, env));
}
