// Drives the real launcher page in Chromium. The shell's command bridge is
// replaced by a fake that records every call and answers as the native side
// would: some commands at once, `connect` and anything told to wait only
// when the test settles them. The page's timers run on Playwright's clock,
// so a test moves time on instead of waiting for it.
import { FakeShellPage, flush, launchBrowser, openPage } from '../../support/browser/chromium.mjs';

export { flush, launchBrowser };

// The clock starts here; recorded call times are measured from it.
export const T0 = Date.UTC(2030, 0, 1);

// Answers the fake gives at once unless a test says otherwise.
const DEFAULT_ANSWERS = {
  saved_connection: { ok: true, value: { address: null, prefill: null, posPending: 0 } },
  show_launcher: { ok: true, value: null },
  set_language: { ok: true, value: null },
  cancel_connect: { ok: true, value: null },
  open_pos: { ok: true, value: null },
};

// Opens the launcher in a fresh context and waits for its faces, so that it
// is laid out and shown. Options: answers (overrides of the default answers;
// `null` makes the command wait), withShell (false: no bridge at all),
// locale, storedLanguage, context (reuse one, to keep its local storage
// across a restart of the page), and fonts: 'fail' answers the font files
// with 404, 'hang' never answers them (the page is then left held back).
export async function openLauncher(env, options = {}) {
  const answers = { ...DEFAULT_ANSWERS, ...(options.answers ?? {}) };
  for (const [command, answer] of Object.entries(answers)) if (answer === null) delete answers[command];
  const opened = await openPage(env, '/index.html', {
    ...options,
    answers,
    timed: true,
    // Files that never come hold back the load event, not the page's scripts.
    waitUntil: options.fonts === 'hang' ? 'domcontentloaded' : 'load',
    // Installed a while before T0: on a loaded machine real time passes before
    // pauseAt, and the clock cannot move backwards.
    beforeLoad: async (page) => {
      await page.clock.install({ time: T0 - 600_000 });
      await page.clock.pauseAt(T0);
      if (options.fonts === 'fail') {
        await page.route('**/fonts/*.woff2', (route) => route.fulfill({ status: 404, body: '' }));
      } else if (options.fonts === 'hang') {
        await page.route('**/fonts/*.woff2', () => {});
      }
    },
  });
  if (options.fonts !== 'hang') await opened.page.evaluate(() => document.fonts.ready.then(() => null));
  await flush(opened.page);
  return new Launcher(opened);
}

class Launcher extends FakeShellPage {
  async commands() {
    return (await this.calls()).map((call) => call.command);
  }

  // Settles a waiting call: ok with a value, or failing with an error value.
  async answer(command, value = null, index = 0) {
    await this.settle(command, true, value, index);
  }

  async fail(command, code, index = 0) {
    await this.settle(command, false, code, index);
  }

  async settle(command, ok, value, index) {
    const found = await this.page.evaluate(
      ([c, o, v, i]) => window.__fake.settle(c, o, v, i),
      [command, ok, value, index],
    );
    if (!found) throw new Error(`no waiting call of ${command} (#${index})`);
    await flush(this.page);
  }

  // Moves the page's clock on, firing the timers that come due.
  async wait(ms) {
    await this.page.clock.runFor(ms);
    await flush(this.page);
  }

  async dispatch(type, detail) {
    await this.page.evaluate(
      ([t, d, hasDetail]) =>
        window.dispatchEvent(hasDetail ? new CustomEvent(t, { detail: d }) : new CustomEvent(t)),
      [type, detail ?? null, detail !== undefined],
    );
    await flush(this.page);
  }

  async view() {
    return this.page.evaluate(() => {
      const byId = (id) => document.getElementById(id);
      return {
        lang: document.documentElement.lang,
        dir: document.documentElement.dir,
        formHidden: byId('connection').hidden,
        panelHidden: byId('connecting').hidden,
        formDisplayed: getComputedStyle(byId('connection')).display !== 'none',
        panelDisplayed: getComputedStyle(byId('connecting')).display !== 'none',
        pendingDisplayed: getComputedStyle(byId('pos-pending')).display !== 'none',
        connectingText: byId('connecting-text').textContent,
        status: byId('status').textContent,
        error: byId('status').getAttribute('data-error'),
        address: byId('address').value,
        addressDisabled: byId('address').disabled,
        connectDisabled: byId('connect').disabled,
        focused: document.activeElement ? document.activeElement.id : null,
        pendingHidden: byId('pos-pending').hidden,
        pendingText: byId('pos-pending').textContent,
        languageButton: byId('language').textContent,
        languageButtonLang: byId('language').lang,
        laidOut: getComputedStyle(document.body).display !== 'none',
      };
    });
  }

  // Types into the address field as a person would, then presses Enter.
  async typeAddress(text) {
    await this.page.fill('#address', '');
    await this.page.type('#address', text);
    await this.page.press('#address', 'Enter');
    await flush(this.page);
  }
}
