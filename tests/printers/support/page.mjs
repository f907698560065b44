// Drives the real printer approvals page in Chromium, served the way the
// shell serves it (the launcher tests' server). The shell's command bridge is
// replaced by a fake that records every printer_preferences request and
// answers by operation: at once when the test gave an answer for it, or
// later, when the test settles the waiting call.
import { launchBrowser } from '../../launcher/support/browser.mjs';

export { launchBrowser };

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

function installFakes({ answers, withShell }) {
  const violations = [];
  window.__violations = violations;
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.violatedDirective, blocked: event.blockedURI });
  });
  if (!withShell) return;
  const calls = [];
  const waiting = [];
  const current = JSON.parse(JSON.stringify(answers));
  function invoke(command, args) {
    const request = args && args.request;
    calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)) });
    return new Promise((resolve, reject) => {
      const operation = request && request.operation;
      const answer = command === 'printer_preferences' ? current[operation] : { ok: false, value: 'unknown' };
      if (answer) {
        if (answer.ok) resolve(JSON.parse(JSON.stringify(answer.value)));
        else reject(answer.value);
        return;
      }
      waiting.push({ operation, settle: (ok, value) => (ok ? resolve(value) : reject(value)) });
    });
  }
  window.__fake = {
    calls: () => calls.slice(),
    waiting: () => waiting.map((entry) => entry.operation),
    answer(operation, answer) {
      if (answer === null) delete current[operation];
      else current[operation] = answer;
    },
    settle(operation, ok, value) {
      const entry = waiting.find((candidate) => candidate.operation === operation);
      if (!entry) return false;
      waiting.splice(waiting.indexOf(entry), 1);
      entry.settle(ok, value);
      return true;
    },
  };
  const core = Object.freeze({ invoke });
  Object.defineProperty(window, '__TAVRENHOLD_SHELL__', { value: Object.freeze({ core }) });
}

// Options: answers (by operation; null makes that operation wait), withShell,
// locale, storedLanguage, context (reuse one: its local storage stays).
export async function openPrinters(env, options = {}) {
  const answers = { ...DEFAULT_ANSWERS, ...(options.answers ?? {}) };
  for (const [operation, answer] of Object.entries(answers)) if (answer === null) delete answers[operation];
  const context =
    options.context ?? (await env.browser.newContext({ locale: options.locale ?? 'en-US' }));
  await context.route('**/*', (route) =>
    route.request().url().startsWith(env.server.origin + '/') ? route.continue() : route.abort(),
  );
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
  });
  if (options.storedLanguage !== undefined) {
    await page.addInitScript((value) => {
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('language', value);
      }
    }, options.storedLanguage);
  }
  await page.addInitScript(installFakes, { answers, withShell: options.withShell !== false });
  await page.goto(env.server.origin + '/printers.html');
  await flush(page);
  return new PrintersPage(page, context, problems);
}

export async function flush(page) {
  await page.evaluate(async () => {
    for (let i = 0; i < 50; i += 1) await null;
  });
}

class PrintersPage {
  constructor(page, context, problems) {
    this.page = page;
    this.context = context;
    this.problems = problems;
  }

  // The requests the page sent, in order.
  async requests() {
    const calls = await this.page.evaluate(() => window.__fake.calls());
    return calls.map((call) => {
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

  async violations() {
    return this.page.evaluate(() => window.__violations.slice());
  }

  async close() {
    await this.context.close();
  }
}
