// The built-in document templates: eleven specifications, each built in
// English and Arabic from the template labels.

import { templateLabels } from './labels.js';

/** Numbers blocks with one running counter: prefix, "-", at least two digits. */
function blockMaker(prefix) {
  let count = 0;
  const make = (type, fields = {}, ownPrefix = prefix) => {
    count += 1;
    return { id: `${ownPrefix}-${String(count).padStart(2, '0')}`, type, ...fields };
  };
  return make;
}

const tree = (blocks) => ({ version: 1, blocks: blocks.filter(Boolean) });
const small = (text, extra = {}) => ({ text, align: 'center', size: 'xs', ...extra });
const field = (label, value, extra = {}) => ({ label, value, layout: 'inline', ...extra });

export function thermalInvoiceLayout(labels, withTaxTitle = true, headingText = undefined) {
  const b = blockMaker('t');
  const heading = headingText ?? (withTaxTitle ? '{{doc.taxInvoiceTitle}}' : null);
  return tree([
    b('image', { url: '{{tenant.logo}}', align: 'center', heightPx: 48 }),
    b('text', small('{{tenant.name}}', { weight: 'bold', size: 'sm' })),
    b('text', small('{{tenant.phone}}')),
    b('text', small('{{tenant.address.street}}')),
    b('text', small(`${labels.vat} {{tenant.vatNumber}}`)),
    b('customField', field(labels.cr, '{{tenant.crNumber}}', { align: 'center' })),
    heading === null ? null : b('heading', { text: heading, level: 3, align: 'center' }),
    b('divider', { style: 'dashed' }),
    b('customField', field('#', '{{doc.number}}')),
    b('customField', field(labels.date, '{{doc.issueDate}}', { formatter: 'date' })),
    b('customField', field(labels.client, '{{client.fullName}}')),
    b('customField', field(labels.cashier, '{{doc.cashierName}}')),
    b('customField', field(labels.vat, '{{client.vatNumber}}')),
    b('text', small('{{client.address.formatted}}')),
    b('divider', { style: 'dashed' }),
    b('itemsTable', { columns: ['name', 'quantity', 'total'], showHeader: true }),
    b('divider', { style: 'dashed' }),
    b('totalsTable', { rows: ['subtotal', 'discount', 'tax', 'total', 'paid', 'balance'], align: 'end', emphasiseTotal: true }),
    withTaxTitle ? b('spacer', { heightPx: 8 }) : null,
    withTaxTitle ? b('qrCode', { source: 'zatca', align: 'center', sizePx: 96, system: true }) : null,
    b('spacer', { heightPx: 8 }),
    b('text', small(labels.thankYou)),
  ]);
}

export function thermalReceiptLayout(labels) {
  const b = blockMaker('tr');
  return tree([
    b('image', { url: '{{tenant.logo}}', align: 'center', heightPx: 56 }),
    b('text', small('{{tenant.name}}', { weight: 'bold', size: 'base' })),
    b('text', small('{{tenant.phone}}')),
    b('text', small('{{tenant.address.street}}, {{tenant.address.city}}', { color: 'muted' })),
    b('text', small(`${labels.vat} {{tenant.vatNumber}}`, { color: 'muted' })),
    b('heading', { text: '{{doc.taxInvoiceTitle}}', level: 3, align: 'center' }),
    b('divider', { style: 'dashed' }),
    b('customField', field(labels.receipt, '{{doc.number}}')),
    b('customField', field(labels.date, '{{doc.issueDate}}', { formatter: 'datetime' })),
    b('customField', field(labels.client, '{{client.fullName}}')),
    b('customField', field(labels.cashier, '{{doc.cashierName}}')),
    b('customField', field(labels.vat, '{{client.vatNumber}}')),
    b('text', small('{{client.address.formatted}}', { color: 'muted' })),
    b('divider', { style: 'dashed' }),
    b('itemsTable', { columns: ['name', 'quantity', 'total'], showHeader: true }),
    b('divider', { style: 'dashed' }),
    b('totalsTable', { rows: ['subtotal', 'tax', 'total', 'paid', 'balance'], align: 'end', emphasiseTotal: true }),
    b('spacer', { heightPx: 8 }),
    b('qrCode', { source: 'zatca', align: 'center', sizePx: 96, system: true }),
    b('spacer', { heightPx: 6 }),
    b('text', small(labels.thankYouVisit)),
    b('text', small('{{tenant.website}}', { color: 'muted' })),
  ]);
}

export function thermalDetailedLayout(labels) {
  const b = blockMaker('td');
  const muted = (text) => small(text, { color: 'muted' });
  const start = (text, extra = {}) => ({ text, align: 'start', size: 'xs', ...extra });
  return tree([
    b('image', { url: '{{tenant.logo}}', align: 'center', heightPx: 64 }),
    b('text', small('{{tenant.name}}', { weight: 'bold', size: 'lg' })),
    b('text', muted('{{tenant.email}}')),
    b('text', muted('{{tenant.phone}}')),
    b('text', muted('{{tenant.address.street}}')),
    b('text', muted('{{tenant.address.city}}, {{tenant.address.country}}')),
    b('text', muted(`${labels.vat} {{tenant.vatNumber}}`)),
    b('heading', { text: '{{doc.taxInvoiceTitle}}', level: 3, align: 'center' }),
    b('divider', { style: 'solid' }),
    b('text', start(labels.billToCaps, { weight: 'bold', color: 'muted' })),
    b('text', start('{{client.fullName}}', { weight: 'semibold', size: 'sm' })),
    b('text', start('{{client.businessName}}', { color: 'muted' })),
    b('text', start('{{client.phone}}', { color: 'muted' })),
    b('customField', field(labels.vat, '{{client.vatNumber}}', { align: 'start' })),
    b('text', start('{{client.address.formatted}}', { color: 'muted' })),
    b('divider', { style: 'dashed' }),
    b('customField', field(labels.invoiceNo, '{{doc.number}}')),
    b('customField', field(labels.issued, '{{doc.issueDate}}', { formatter: 'datetime' })),
    b('customField', field(labels.due, '{{doc.dueDate}}', { formatter: 'date' })),
    b('customField', field(labels.poNo, '{{doc.poNumber}}')),
    b('customField', field(labels.cashier, '{{doc.cashierName}}')),
    b('divider', { style: 'dashed' }),
    b('itemsTable', { columns: ['name', 'quantity', 'unitPrice', 'tax', 'total'], showHeader: true }),
    b('divider', { style: 'dashed' }),
    b('totalsTable', { rows: ['subtotal', 'discount', 'tax', 'total', 'paid', 'balance'], align: 'end', emphasiseTotal: true }),
    b('divider', { style: 'solid' }),
    b('text', small(labels.payment, { weight: 'bold', color: 'muted' })),
    b('payments', { showReference: true }),
    b('spacer', { heightPx: 8 }),
    b('qrCode', { source: 'zatca', align: 'center', sizePx: 104, system: true }),
    b('spacer', { heightPx: 8 }),
    b('barcode', { value: '{{doc.number}}', format: 'CODE128', align: 'center', heightPx: 36 }),
    b('spacer', { heightPx: 6 }),
    b('termsNotes', { field: 'notes', showLabel: false }),
    b('text', small(labels.thankYouBusiness, { color: 'muted' })),
  ]);
}

export function thermalMiniLayout(labels) {
  const b = blockMaker('tm');
  const muted = (text) => small(text, { color: 'muted' });
  return tree([
    b('text', small('{{tenant.name}}', { weight: 'bold', size: 'sm' })),
    b('text', muted('{{tenant.phone}}')),
    b('text', muted(`${labels.vat} {{tenant.vatNumber}}`)),
    b('heading', { text: '{{doc.taxInvoiceTitle}}', level: 3, align: 'center' }),
    b('divider', { style: 'dashed' }),
    b('customField', field(labels.taxInvoiceNo, '{{doc.number}}')),
    b('customField', field(labels.time, '{{doc.issueDate}}', { formatter: 'datetime' })),
    b('customField', field(labels.client, '{{client.fullName}}')),
    b('customField', field(labels.vat, '{{client.vatNumber}}')),
    b('text', muted('{{client.address.formatted}}')),
    b('divider', { style: 'dashed' }),
    b('itemsTable', { columns: ['name', 'quantity', 'total'], showHeader: false }),
    b('divider', { style: 'dashed' }),
    b('totalsTable', { rows: ['subtotal', 'tax', 'total'], align: 'end', emphasiseTotal: true }),
    b('spacer', { heightPx: 8 }),
    b('qrCode', { source: 'zatca', align: 'center', sizePx: 88, system: true }),
    b('spacer', { heightPx: 8 }),
    b('text', small(labels.thanks)),
  ]);
}

// Paper layouts: the POS never renders them, but every built-in carries one.

const ALL_ITEM_COLUMNS = ['name', 'description', 'quantity', 'unitPrice', 'discount', 'tax', 'total'];
const INVOICE_TOTALS = ['subtotal', 'discount', 'tax', 'total', 'paid', 'balance'];

function paperHeader(b, labels, title) {
  return b('header', {
    children: [
      b('image', { url: '{{tenant.logo}}', align: 'start' }),
      b('heading', { text: '{{tenant.name}}', level: 1 }),
      b('text', { text: '{{tenant.phone}} · {{tenant.email}} · {{tenant.website}}', size: 'sm', color: 'muted' }),
      b('divider', { thicknessPx: 2 }),
      b('text', { text: `${labels.vat} {{tenant.vatNumber}}`, size: 'sm' }),
      b('customField', field(labels.cr, '{{tenant.crNumber}}')),
      b('heading', { text: title, level: 2 }),
    ],
  });
}

function clientBlocks(b, heading) {
  return [
    b('text', { text: heading, weight: 'bold', color: 'muted', size: 'sm' }),
    b('text', { text: '{{client.fullName}}', weight: 'semibold' }),
    b('text', { text: '{{client.businessName}}', color: 'muted' }),
    b('text', { text: '{{client.address.formatted}}', color: 'muted', size: 'sm' }),
    b('text', { text: '{{client.phone}} {{client.email}}', color: 'muted', size: 'sm' }),
  ];
}

const classicFooter = (b) => b('footer', {
  children: [b('text', { text: '{{tenant.name}} · {{tenant.website}} · {{tenant.email}}', align: 'center', size: 'xs', color: 'muted' })],
});

function classicPaper(labels) {
  const b = blockMaker('c');
  return tree([
    paperHeader(b, labels, '{{doc.taxInvoiceTitle}}'),
    b('columns', {
      ratios: [3, 2],
      columns: [
        [b('customField', field(labels.billTo, '{{client.fullName}}', { layout: 'stacked' })),
          b('text', { text: '{{client.address.formatted}}', size: 'sm', color: 'muted' }),
          b('customField', field(labels.vat, '{{client.vatNumber}}'))],
        [b('customField', field(labels.invoiceNo, '{{doc.number}}')),
          b('customField', field(labels.issueDate, 'doc.issueDate', { formatter: 'date' })),
          b('customField', field(labels.dueDate, 'doc.dueDate', { formatter: 'date' })),
          b('customField', field(labels.status, '{{doc.status}}'))],
      ],
    }),
    b('itemsTable', { columns: ['name', 'description', 'quantity', 'unitPrice', 'tax', 'total'] }),
    b('totalsTable', { rows: INVOICE_TOTALS, align: 'end', emphasiseTotal: true }),
    b('payments', {}),
    b('termsNotes', { field: 'notes' }),
    b('termsNotes', { field: 'terms' }),
    b('qrCode', { source: 'zatca', align: 'start', sizePx: 96, system: true }),
    classicFooter(b),
  ]);
}

function modernPaper(labels) {
  const b = blockMaker('m');
  return tree([
    b('header', {
      children: [
        b('columns', {
          columns: [
            [b('image', { url: '{{tenant.logo}}' }),
              b('text', { text: '{{tenant.name}}', weight: 'bold', size: 'lg' }),
              b('text', { text: `${labels.vat} {{tenant.vatNumber}}`, size: 'sm', color: 'muted' }),
              b('customField', field(labels.cr, '{{tenant.crNumber}}'))],
            [b('text', { text: '{{doc.taxInvoiceTitle}}', color: 'accent', weight: 'bold', align: 'end' }),
              b('heading', { text: '{{doc.number}}', level: 1, align: 'end' }),
              b('customField', field(labels.issueDate, 'doc.issueDate', { formatter: 'date', align: 'end' })),
              b('customField', field(labels.dueDate, 'doc.dueDate', { formatter: 'date', align: 'end' })),
              b('customField', field(labels.status, '{{doc.status}}', { align: 'end' }))],
          ],
        }),
        b('divider', { thicknessPx: 3, color: 'accent' }),
      ],
    }),
    b('columns', {
      columns: [
        clientBlocks(b, labels.billToCaps),
        [b('customField', field(labels.project, '{{doc.project}}', { layout: 'stacked' })),
          b('customField', field(labels.poNo, '{{doc.poNumber}}')),
          b('customField', field(labels.currency, '{{doc.currency}}'))],
      ],
    }),
    b('itemsTable', { columns: ALL_ITEM_COLUMNS, zebra: true }),
    b('columns', {
      columns: [[b('payments', {})], [b('totalsTable', { rows: INVOICE_TOTALS, align: 'end', emphasiseTotal: true })]],
    }),
    b('termsNotes', { field: 'notes' }),
    b('termsNotes', { field: 'terms' }),
    b('columns', {
      columns: [[b('qrCode', { source: 'zatca', sizePx: 96, system: true })],
        [b('signature', { label: labels.authorisedSignature, lineLengthPx: 220, align: 'end' })]],
    }),
    b('footer', { children: [b('text', { text: '{{tenant.name}} · {{tenant.website}}', align: 'center', size: 'xs', color: 'muted' })] }),
  ]);
}

function compactPaper(labels) {
  const b = blockMaker('p');
  return tree([
    b('columns', {
      columns: [
        [b('image', { url: '{{tenant.logo}}', heightPx: 32 }), b('text', { text: '{{doc.taxInvoiceTitle}}', weight: 'bold' })],
        [b('customField', field('#', '{{doc.number}}', { align: 'end' })),
          b('customField', field(labels.issueDate, 'doc.issueDate', { formatter: 'date', align: 'end' })),
          b('customField', field(labels.dueDate, 'doc.dueDate', { formatter: 'date', align: 'end' })),
          b('customField', field(labels.status, '{{doc.status}}', { align: 'end' }))],
      ],
    }),
    b('columns', {
      columns: [
        clientBlocks(b, labels.forLabel),
        [b('text', { text: labels.from, weight: 'bold', color: 'muted', size: 'sm' }),
          b('text', { text: '{{tenant.name}}', weight: 'semibold' }),
          b('text', { text: `${labels.vat} {{tenant.vatNumber}}`, size: 'sm', color: 'muted' })],
      ],
    }),
    b('itemsTable', { columns: ['name', 'quantity', 'unitPrice', 'total'] }),
    b('totalsTable', { rows: ['subtotal', 'tax', 'total', 'balance'], align: 'end', emphasiseTotal: true }),
    b('termsNotes', { field: 'notes', showLabel: false }),
    b('termsNotes', { field: 'terms', showLabel: false }),
    b('qrCode', { source: 'zatca', align: 'end', sizePx: 80, system: true }),
  ]);
}

// The roll layouts set out for a page: a header region and a page region.
function rollPaper(thermal, headerPrefix, pagePrefix, qrSizePx) {
  const blocks = thermal.blocks.map((block) => ({ ...block }));
  const split = blocks.findIndex((block) => block.type === 'divider');
  const renumber = (list, prefix) => list.map((block, index) => ({ ...block, id: `${prefix}-${String(index + 1).padStart(2, '0')}` }));
  const head = headerPrefix ? renumber(blocks.slice(0, split), headerPrefix) : [];
  const body = renumber(headerPrefix ? blocks.slice(split) : blocks, pagePrefix)
    .map((block) => (block.type === 'qrCode' ? { ...block, sizePx: qrSizePx } : block));
  return tree(headerPrefix ? [{ id: `${headerPrefix}-00`, type: 'header', children: head }, ...body] : body);
}

const DOCUMENT_SETTINGS = {
  estimate: {
    title: 'quotation', number: 'estimateNo', recipient: 'preparedFor', second: ['validUntil', 'doc.expiryDate'],
    status: true, columns: ['name', 'description', 'quantity', 'unitPrice', 'tax', 'total'],
    totals: ['subtotal', 'discount', 'tax', 'total'], qr: false,
  },
  creditNote: {
    title: 'creditNoteTitle', number: 'creditNoteNo', recipient: 'creditTo', second: ['againstInvoice', '{{doc.poNumber}}'],
    status: true, columns: ['name', 'description', 'quantity', 'unitPrice', 'tax', 'total'],
    totals: ['subtotal', 'discount', 'tax', 'total'], qr: true,
  },
  purchaseOrder: {
    title: 'purchaseOrderTitle', number: 'poNo', recipient: 'supplier', second: ['expectedDate', 'doc.dueDate'],
    status: false, columns: ['name', 'description', 'quantity', 'unitPrice', 'total'],
    totals: ['subtotal', 'discount', 'tax', 'total'], projectFields: true,
  },
  deliveryNote: {
    title: 'deliveryNoteTitle', number: 'deliveryNo', recipient: 'shipTo', second: ['deliveryDate', 'doc.issueDate'],
    status: false, columns: ['name', 'description', 'quantity'], totals: null, signature: true,
  },
  stockVoucher: {
    title: 'stockVoucherTitle', number: 'voucherNo', recipient: 'warehouse', second: ['voucherDate', 'doc.issueDate'],
    status: false, columns: ['name', 'description', 'quantity'], totals: null, signature: true,
  },
};

function secondDateField(labels, [label, value]) {
  return value.startsWith('{{') ? field(labels[label], value) : field(labels[label], value, { formatter: 'date' });
}

export function documentPaperLayout(labels, documentKey) {
  const settings = DOCUMENT_SETTINGS[documentKey];
  const b = blockMaker('d');
  return tree([
    paperHeader(b, labels, labels[settings.title]),
    b('columns', {
      ratios: [3, 2],
      columns: [
        clientBlocks(b, labels[settings.recipient]),
        [b('customField', field(labels[settings.number], '{{doc.number}}')),
          b('customField', field(labels.issueDate, 'doc.issueDate', { formatter: 'date' })),
          b('customField', secondDateField(labels, settings.second)),
          settings.status ? b('customField', field(labels.status, '{{doc.status}}')) : null].filter(Boolean),
      ],
    }),
    b('itemsTable', { columns: settings.columns }),
    settings.totals ? b('totalsTable', { rows: settings.totals, align: 'end', emphasiseTotal: true }) : null,
    b('termsNotes', { field: 'notes' }),
    b('termsNotes', { field: 'terms' }),
    settings.signature ? b('signature', { label: labels.receivedBy, align: 'end' }) : null,
    settings.qr ? b('qrCode', { source: 'zatca', align: 'start', sizePx: 96, system: true }) : null,
    settings.projectFields ? b('customField', field(labels.project, '{{doc.project}}')) : null,
    settings.projectFields ? b('customField', field(labels.analyticAccount, '{{doc.analyticAccount}}')) : null,
    classicFooter(b),
  ]);
}

const c = (values) => values.split(',');
const THEMES = {
  plain: { colors: c('#0f172a,#0f172a,#64748b,#f8fafc,#e2e8f0'), radiusPx: 4, outerMarginMm: 16, logoPosition: 'center' },
  modern: { colors: c('#0d3d57,#0f172a,#64748b,#f1f5f9,#e2e8f0'), radiusPx: 10, outerMarginMm: 12, logoPosition: 'start' },
  compact: { colors: c('#1f2937,#0f172a,#94a3b8,#ffffff,#e5e7eb'), radiusPx: 0, outerMarginMm: 14, logoPosition: 'start' },
  receiptRoll: { colors: c('#0f172a,#0f172a,#475569,#ffffff,#cbd5e1'), radiusPx: 0, outerMarginMm: 6, logoPosition: 'center', thermalWidth: '80mm' },
  detailedRoll: { colors: c('#0d3d57,#0f172a,#64748b,#f8fafc,#cbd5e1'), radiusPx: 0, outerMarginMm: 6, logoPosition: 'center', thermalWidth: '80mm' },
  miniRoll: { colors: c('#111827,#111827,#6b7280,#ffffff,#d1d5db'), radiusPx: 0, outerMarginMm: 4, logoPosition: 'center', thermalWidth: '58mm', fontScale: 90 },
};

function theme(name) {
  const { colors: [accentColor, inkColor, mutedColor, panelBg, borderColor], ...rest } = THEMES[name];
  return { accentColor, inkColor, mutedColor, panelBg, borderColor, ...rest };
}

const invoice = (labels) => thermalInvoiceLayout(labels, true);
const untitled = (labels) => thermalInvoiceLayout(labels, false);
const spec = (slug, nameEn, nameAr, documentType, thermal, paper, themeName) =>
  Object.freeze({ slug, fixtureId: `tpl-${slug}`, name: { en: nameEn, ar: nameAr }, documentType, thermal, paper, theme: theme(themeName) });

/** The eleven built-in specifications, in order. */
export const builtinTemplateSpecs = Object.freeze([
  spec('classic', 'Classic Tax Invoice', 'فاتورة ضريبية كلاسيكية', undefined, invoice, classicPaper, 'plain'),
  spec('modern', 'Modern Tax Invoice', 'فاتورة ضريبية عصرية', undefined, invoice, modernPaper, 'modern'),
  spec('compact', 'Compact Tax Invoice', 'فاتورة ضريبية مختصرة', undefined, invoice, compactPaper, 'compact'),
  spec('thermal-receipt', 'Thermal Tax Receipt', 'إيصال ضريبي حراري', undefined, thermalReceiptLayout,
    (labels) => rollPaper(thermalReceiptLayout(labels), 'tr-h', 'tr-p', 120), 'receiptRoll'),
  spec('thermal-detailed', 'Detailed Tax Receipt', 'إيصال ضريبي مفصّل', undefined, thermalDetailedLayout,
    (labels) => rollPaper(thermalDetailedLayout(labels), 'td-h', 'td-p', 120), 'detailedRoll'),
  spec('thermal-mini', 'Thermal Mini Tax Receipt (58mm)', 'إيصال ضريبي حراري مصغّر (58مم)', undefined, thermalMiniLayout,
    (labels) => rollPaper(thermalMiniLayout(labels), null, 'tm-p', 112), 'miniRoll'),
  spec('estimate-classic', 'Estimate', 'عرض سعر', 'ESTIMATE', untitled,
    (labels) => documentPaperLayout(labels, 'estimate'), 'plain'),
  spec('credit-note-classic', 'Credit Note', 'إشعار دائن', 'CREDIT_NOTE',
    (labels) => thermalInvoiceLayout(labels, true, labels.creditNoteTitle),
    (labels) => documentPaperLayout(labels, 'creditNote'), 'plain'),
  spec('purchase-order-classic', 'Purchase Order', 'أمر شراء', 'PURCHASE_ORDER', untitled,
    (labels) => documentPaperLayout(labels, 'purchaseOrder'), 'plain'),
  spec('delivery-note-classic', 'Delivery Note', 'إشعار تسليم', 'DELIVERY_NOTE', untitled,
    (labels) => documentPaperLayout(labels, 'deliveryNote'), 'plain'),
  spec('stock-voucher-classic', 'Stock Voucher', 'إذن مخزني', 'STOCK_VOUCHER', untitled,
    (labels) => documentPaperLayout(labels, 'stockVoucher'), 'plain'),
]);

/** The labels of one language, key -> text. */
export function labelsIn(language) {
  const side = language === 'ar' ? 'ar' : 'en';
  return Object.fromEntries(Object.entries(templateLabels).map(([key, label]) => [key, label[side]]));
}

/** One specification built in a language ("en" or "ar"). */
export function builtinTemplate(specification, language) {
  const arabic = language === 'ar';
  const labels = labelsIn(language);
  const suffix = arabic ? '-ar' : '';
  const template = {
    slug: `${specification.slug}${suffix}`,
    name: arabic ? specification.name.ar : specification.name.en,
    fixtureId: `${specification.fixtureId}${suffix}`,
    paperTree: specification.paper(labels),
    thermalTree: specification.thermal(labels),
    theme: { ...specification.theme, language: arabic ? 'ar' : 'en' },
  };
  if (specification.documentType !== undefined) {
    template.documentType = specification.documentType;
  }
  return template;
}

/** Every specification in English then Arabic: 22 templates, the English classic first. */
export function builtinTemplates() {
  return builtinTemplateSpecs.flatMap((specification) => [builtinTemplate(specification, 'en'), builtinTemplate(specification, 'ar')]);
}
