// Drives the real printer approvals page in Chromium, served the way the
// shell serves it (the launcher tests' server). The shell's command bridge is
// replaced by a fake that records every printer_preferences request and
// answers by operation: at once when the test gave an answer for it, or
// later, when the test settles the waiting call.
import { FakeShellPage, flush, launchBrowser, openPage } from '../../support/browser/chromium.mjs';

export { flush, launchBrowser };

export const CONTEXT = Object.freeze({
  origin: 'https://shop.example.com',
  tenantId: 'tenant-1',
  tenantName: 'Corner Shop',
});

// LIST answers an empty list, SYSTEM_PRINTERS two queues.
export const DEFAULT_ANSWERS = Object.freeze({
  LIST: { ok: true, value: { context: CONTEXT, approvals: [] } },
  SYSTEM_PRINTERS: { ok: true, value: ['Front desk', 'Kitchen'] },
});

// Options: answers (by operation; null makes that operation wait), withShell,
// locale, storedLanguage, context (reuse one: its local storage stays).
export async function openPrinters(env, options = {}) {
  const answers = { ...DEFAULT_ANSWERS, ...(options.answers ?? {}) };
  for (const [operation, answer] of Object.entries(answers)) if (answer === null) delete answers[operation];
  const opened = await openPage(env, '/printers.html', { ...options, answers, byOperation: 'printer_preferences' });
  // Its faces in, the page is laid out.
  await opened.page.evaluate(() => document.fonts.ready.then(() => null));
  await flush(opened.page);
  return new PrintersPage(opened);
}

class PrintersPage extends FakeShellPage {
  // The requests the page sent, in order.
  async requests() {
    return (await this.calls()).map((call) => {
      if (call.command !== 'printer_preferences') throw new Error(`unexpected command ${call.command}`);
      return call.args.request;
    });
  }

  async operations() {
    return (await this.requests()).map((request) => request.operation);
  }

  async answer(operation, answer) {
    await this.page.evaluate(([o, a]) => window.__fake.answer(o, a), [operation, answer]);
  }

  async settle(operation, ok, value) {
    const found = await this.page.evaluate(([o, k, v]) => window.__fake.settle(o, k, v), [operation, ok, value]);
    if (!found) throw new Error(`no waiting ${operation}`);
    await flush(this.page);
  }

  async view() {
    return this.page.evaluate(() => {
      const byId = (id) => document.getElementById(id);
      const shown = (id) => getComputedStyle(byId(id)).display !== 'none';
      return {
        lang: document.documentElement.lang,
        dir: document.documentElement.dir,
        title: byId('title').textContent,
        context: byId('context').textContent,
        contextDir: getComputedStyle(byId('context')).direction,
        status: byId('status').textContent,
        error: byId('status').getAttribute('data-error'),
        type: byId('type').value,
        systemShown: shown('system-fields'),
        networkShown: shown('network-fields'),
        queue: [...byId('queue').options].map((option) => [option.value, option.textContent]),
        rows: [...byId('approved').children].map((item) => ({
          text: item.querySelector('.name') ? item.querySelector('.name').textContent : item.textContent,
          button: item.querySelector('button') ? item.querySelector('button').textContent : null,
          disabled: item.querySelector('button') ? item.querySelector('button').disabled : null,
          markup: item.querySelectorAll('*').length,
        })),
        approveDisabled: byId('approve').disabled,
        languageButton: byId('language').textContent,
      };
    });
  }

}
