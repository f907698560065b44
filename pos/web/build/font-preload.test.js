import { describe, it, expect } from 'vitest';
import { fontPreloadTags } from './font-preload.js';

const asset = (fileName, name) => ({ type: 'asset', fileName, names: [name] });
const bundle = (...items) => Object.fromEntries(items.map((item) => [item.fileName, item]));

describe('the font preloads', () => {
  it('name the hashed files of the first screen’s faces under the base, fetched as CORS fonts', () => {
    const made = bundle(
      asset('assets/alexandria-latin-wght-normal-AB12.woff2', 'alexandria-latin-wght-normal.woff2'),
      asset('assets/alexandria-vietnamese-wght-normal-CD34.woff2', 'alexandria-vietnamese-wght-normal.woff2'),
      asset('assets/alexandria-arabic-marks-EF56.woff2', 'alexandria-arabic-marks.woff2'),
      { type: 'chunk', fileName: 'assets/index.js' },
    );
    const tags = fontPreloadTags(made, '/pos/');
    expect(tags.map((tag) => tag.attrs.href)).toEqual([
      '/pos/assets/alexandria-arabic-marks-EF56.woff2',
      '/pos/assets/alexandria-latin-wght-normal-AB12.woff2',
    ]);
    for (const tag of tags) {
      expect(tag).toMatchObject({ tag: 'link', injectTo: 'head',
        attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true } });
    }
  });

  it('fail the build when a face is not in it', () => {
    const made = bundle(asset('assets/alexandria-latin-wght-normal-AB12.woff2', 'alexandria-latin-wght-normal.woff2'));
    expect(() => fontPreloadTags(made, '/pos/')).toThrow(/alexandria-arabic-marks\.woff2/);
  });
});
