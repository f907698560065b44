// The frozen description of the window's setting that the native side
// defines before any page script runs.

/** The POS desktop configuration: { business, language, version }. */
export function readDesktopConfig(scope = globalThis) {
  const config = scope.__TAVRENHOLD_DESKTOP_POS__;
  if (!config || typeof config !== 'object') {
    return { business: null, language: 'en', version: '' };
  }
  return {
    business: typeof config.business === 'string' ? config.business : null,
    language: config.language === 'ar' ? 'ar' : 'en',
    version: typeof config.version === 'string' ? config.version : '',
  };
}
