// The theme every template is laid over before use.

export const defaultTemplateTheme = Object.freeze({
  paperSize: 'A4',
  outerMarginMm: 12,
  thermalWidth: '80mm',
  fontScale: 100,
  accentColor: '#0d3d57',
  inkColor: '#0f172a',
  mutedColor: '#64748b',
  pageBg: '#ffffff',
  panelBg: '#f8fafc',
  borderColor: '#e2e8f0',
  radiusPx: 8,
  logoSizePx: 56,
  logoPosition: 'start',
  bilingual: false,
  language: undefined,
});

/** The template's theme over the defaults; missing and null fields keep the default. */
export function themeOf(theme) {
  const given = theme !== null && typeof theme === 'object' ? theme : {};
  const merged = { ...defaultTemplateTheme };
  for (const [name, value] of Object.entries(given)) {
    if (value !== undefined && value !== null) {
      merged[name] = value;
    }
  }
  return merged;
}
