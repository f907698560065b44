import { describe, expect, it } from 'vitest';
import { builtinTemplates, builtinTemplateSpecs, labelsIn } from './builtins.js';
import { documentTexts, tableLabels, templateLabels } from './labels.js';

function allBlocks(blocks) {
  return blocks.flatMap((block) => [
    block,
    ...allBlocks(block.children ?? []),
    ...(block.columns && block.type === 'columns' ? block.columns.flatMap(allBlocks) : []),
  ]);
}

const shape = (tree) => tree.blocks.map((block) => [block.type, block.text ?? block.url ?? block.label ?? block.source ?? block.style ?? block.heightPx ?? null]);

describe('labels', () => {
  it('has 51 template labels, every one in both languages', () => {
    expect(Object.keys(templateLabels)).toHaveLength(51);
  });

  const pairs = (table, prefix = '') => Object.entries(table).flatMap(([key, value]) =>
    ('en' in value ? [[`${prefix}${key}`, value]] : pairs(value, `${prefix}${key}.`)));

  it.each([...pairs(templateLabels), ...pairs(tableLabels), ...pairs(documentTexts)])('%s has English and Arabic', (key, { en, ar }) => {
    expect(typeof en === 'string' && en.trim()).toBeTruthy();
    expect(typeof ar === 'string' && ar.trim()).toBeTruthy();
    expect(ar).not.toBe(key === 'installments.sequence' ? '' : en);
  });
});

describe('builtinTemplates', () => {
  const templates = builtinTemplates();

  it('gives 22 templates, English then Arabic, the English classic first', () => {
    expect(templates).toHaveLength(22);
    expect(templates[0].slug).toBe('classic');
    expect(templates.map((t) => t.slug)).toEqual(builtinTemplateSpecs.flatMap((s) => [s.slug, `${s.slug}-ar`]));
  });

  it.each(templates.map((t) => [t.slug, t]))('%s: ids unique per tree, fixture id and language', (slug, template) => {
    for (const tree of [template.paperTree, template.thermalTree]) {
      const ids = allBlocks(tree.blocks).map((block) => block.id);
      expect(new Set(ids).size).toBe(ids.length);
      expect(ids.every((id) => /^[a-z]+(-[a-z])?-\d{2,}$/.test(id))).toBe(true);
      expect(tree.version).toBe(1);
    }
    const arabic = slug.endsWith('-ar');
    expect(template.fixtureId).toBe(`tpl-${slug}`);
    expect(template.theme.language).toBe(arabic ? 'ar' : 'en');
  });

  it('builds the invoice roll layout in order', () => {
    const labels = labelsIn('en');
    expect(shape(templates[0].thermalTree)).toEqual([
      ['image', '{{tenant.logo}}'], ['text', '{{tenant.name}}'], ['text', '{{tenant.phone}}'],
      ['text', '{{tenant.address.street}}'], ['text', 'VAT {{tenant.vatNumber}}'], ['customField', labels.cr],
      ['heading', '{{doc.taxInvoiceTitle}}'], ['divider', 'dashed'],
      ['customField', '#'], ['customField', 'Date'], ['customField', 'Client'], ['customField', 'Cashier'], ['customField', 'VAT'],
      ['text', '{{client.address.formatted}}'], ['divider', 'dashed'], ['itemsTable', null], ['divider', 'dashed'],
      ['totalsTable', null], ['spacer', 8], ['qrCode', 'zatca'], ['spacer', 8], ['text', 'Thank you!'],
    ]);
    expect(templates[0].thermalTree.blocks[0].heightPx).toBe(48);
  });

  it('builds the receipt, detailed and mini roll layouts', () => {
    const bySlug = Object.fromEntries(templates.map((t) => [t.slug, t]));
    const types = (slug) => bySlug[slug].thermalTree.blocks.map((block) => block.type).join(' ');
    expect(types('thermal-receipt')).toBe('image text text text text heading divider customField customField customField customField customField text divider itemsTable divider totalsTable spacer qrCode spacer text text');
    expect(types('thermal-detailed')).toBe('image text text text text text text heading divider text text text text customField text divider customField customField customField customField customField divider itemsTable divider totalsTable divider text payments spacer qrCode spacer barcode spacer termsNotes text');
    expect(types('thermal-mini')).toBe('text text text heading divider customField customField customField customField text divider itemsTable divider totalsTable spacer qrCode spacer text');
    const qr = (slug) => bySlug[slug].thermalTree.blocks.find((block) => block.type === 'qrCode').sizePx;
    expect([qr('thermal-receipt'), qr('thermal-detailed'), qr('thermal-mini')]).toEqual([96, 104, 88]);
    expect(bySlug['thermal-mini'].theme).toMatchObject({ thermalWidth: '58mm', fontScale: 90 });
    expect(bySlug['thermal-mini-ar'].thermalTree.blocks.at(-1).text).toBe('شكراً!');
  });

  it('the credit note prints its own heading and a QR; the estimate neither', () => {
    const credit = templates.find((t) => t.slug === 'credit-note-classic').thermalTree.blocks;
    const estimate = templates.find((t) => t.slug === 'estimate-classic').thermalTree.blocks;
    expect(credit.find((b) => b.type === 'heading').text).toBe('CREDIT NOTE');
    expect(credit.some((b) => b.type === 'qrCode')).toBe(true);
    expect(estimate.some((b) => b.type === 'heading' || b.type === 'qrCode')).toBe(false);
    expect(templates.find((t) => t.slug === 'estimate-classic').documentType).toBe('ESTIMATE');
  });
});
