// A Vite plugin that preloads, from the page's head, the font files the first
// screen draws with. Without it a face is fetched only once the mounted
// screen's text is laid out, after the module script has run; preloaded, its
// fetch runs beside the script's and the face is in for the first frame.

export const FIRST_SCREEN_FONTS = ['alexandria-arabic-marks.woff2', 'alexandria-latin-wght-normal.woff2'];

/** The preload tags for `names`, from the bundle's emitted assets; throws when one is missing. */
export function fontPreloadTags(bundle, base, names = FIRST_SCREEN_FONTS) {
  const assets = Object.values(bundle).filter((item) => item.type === 'asset');
  return names.map((name) => {
    const asset = assets.find((item) => (item.names ?? []).includes(name));
    if (!asset) throw new Error(`the font ${name} is not in the build, so it cannot be preloaded`);
    return {
      tag: 'link',
      attrs: { rel: 'preload', href: `${base}${asset.fileName}`, as: 'font', type: 'font/woff2', crossorigin: true },
      injectTo: 'head',
    };
  });
}

export function fontPreload() {
  let base = '/';
  return {
    name: 'tavrenhold-font-preload',
    apply: 'build',
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        return context.bundle ? fontPreloadTags(context.bundle, base) : [];
      },
    },
  };
}
