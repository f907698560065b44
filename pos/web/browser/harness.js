// The POS page in a real Chromium, for the screen tests: dist/pos served as
// the shell serves it (the application-wide policy with every script hash,
// in a header), the desktop configuration and a fake command bridge
// installed before the page's own scripts. The fake records every call and
// answers from a table; a command without an answer waits until the test
// settles it. Policy violations, page errors and console errors are
// collected, and `expectClean` fails the test on any of them.
import { FakeShellPage, launchBrowser, openPage } from '../../../tests/support/browser/chromium.mjs';

export { launchBrowser };

export const POS_PAGE = '/pos/index.html';

/** An answer the fake gives at once. */
export const resolves = (value = null) => ({ ok: true, value });
export const rejects = (error) => ({ ok: false, value: error });

/**
 * Opens the POS page in a fresh context. Options: answers ({ command:
 * resolves(v) | rejects(e) }; others wait), desktop (the configuration the
 * native side would define; undefined: none), locale, viewport.
 */
export async function openPos(env, options = {}) {
  const desktop = 'desktop' in options ? options.desktop : { business: null, language: 'en', version: '0.3.0' };
  const opened = await openPage(env, POS_PAGE, {
    locale: options.locale,
    viewport: options.viewport ?? { width: 1360, height: 900 },
    answers: options.answers ?? {},
    desktop,
    reportOutside: true,
  });
  await opened.page.waitForSelector('#app > *');
  return new PosPage(opened);
}

export class PosPage extends FakeShellPage {
  async waiting() {
    return this.page.evaluate(() => window.__fake.waiting());
  }

  /** Settles the oldest waiting call of `command` with a value. */
  async answer(command, value = null) {
    return this.page.evaluate(([c, v]) => window.__fake.settle(c, true, v), [command, value]);
  }

  /** Fails the oldest waiting call of `command` with an error. */
  async fail(command, error) {
    return this.page.evaluate(([c, e]) => window.__fake.settle(c, false, e), [command, error]);
  }

  /** Every policy violation, page error and console error so far. */
  async trouble() {
    return [...(await this.violations()).map((v) => `policy: ${v.directive} ${v.blocked}`), ...this.problems];
  }
}
