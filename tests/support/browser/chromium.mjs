// The application's own pages in a real Chromium, for the page tests (the
// launcher, the printer approvals page, the POS): one browser and the
// loopback server that serves dist/ as the shell does, and a page opened in a
// fresh context with a fake of the shell's command bridge installed before
// the page's own scripts. The fake records every call and answers from a
// table; a call without an answer waits until the test settles it. Policy
// violations, page errors and console errors are collected.
import { chromium } from 'playwright-core';
import { startServer } from '../../launcher/support/server.mjs';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** One Chromium and the loopback server for a test file. */
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const server = await startServer();
  return {
    browser,
    server,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Runs in the page before its own scripts. `answers` are keyed by command, or,
// for the command named `byOperation`, by its request's operation (other
// commands then fail with "unknown"). `timed` stamps each call with the
// page's clock; `desktop` is the POS page's configuration global.
function installFakes({ answers, withShell, desktop, byOperation, timed }) {
  const violations = [];
  window.__violations = violations;
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.violatedDirective, blocked: event.blockedURI });
  });
  if (desktop !== undefined) {
    Object.defineProperty(window, '__TAVRENHOLD_DESKTOP_POS__', { value: Object.freeze(desktop) });
  }
  if (!withShell) return;
  const calls = [];
  const waiting = [];
  const current = JSON.parse(JSON.stringify(answers));
  const copy = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
  function invoke(command, args) {
    const call = { command, args: JSON.parse(JSON.stringify(args ?? null)) };
    if (timed) call.at = Date.now();
    calls.push(call);
    return new Promise((resolve, reject) => {
      let key = command;
      let answer = Object.prototype.hasOwnProperty.call(current, command) ? current[command] : null;
      if (byOperation) {
        key = args && args.request && args.request.operation;
        answer = command === byOperation ? current[key] : { ok: false, value: 'unknown' };
      }
      if (answer) {
        if (answer.ok) resolve(copy(answer.value));
        else reject(answer.value);
        return;
      }
      waiting.push({ key, settle: (ok, value) => (ok ? resolve(value) : reject(value)) });
    });
  }
  window.__fake = {
    calls: () => calls.slice(),
    waiting: () => waiting.map((entry) => entry.key),
    // From now on answers `key` with `answer`; null makes it wait.
    answer(key, answer) {
      if (answer === null) delete current[key];
      else current[key] = answer;
    },
    // Settles the oldest waiting call of `key` (or the one at `index` among
    // the waiting calls of that key).
    settle(key, ok, value, index = 0) {
      const entry = waiting.filter((candidate) => candidate.key === key)[index];
      if (!entry) return false;
      waiting.splice(waiting.indexOf(entry), 1);
      entry.settle(ok, value);
      return true;
    },
  };
  const core = Object.freeze({ invoke });
  Object.defineProperty(window, '__TAVRENHOLD_SHELL__', { value: Object.freeze({ core }) });
}

/**
 * Opens `path` of the loopback server in a fresh context (or `context`, to
 * keep its local storage) and answers { page, context, problems }. Options:
 * locale, viewport, context, storedLanguage (seeded once into local storage),
 * reportOutside (a request outside the server is a problem, not only
 * refused), beforeLoad (async, with the page, before it loads), waitUntil
 * (the load state goto waits for; 'load' unless told), and for the fake:
 * answers, withShell (false: no bridge at all), desktop, byOperation, timed.
 */
export async function openPage(env, path, options = {}) {
  const context =
    options.context ??
    (await env.browser.newContext({
      locale: options.locale ?? 'en-US',
      ...(options.viewport ? { viewport: options.viewport } : {}),
    }));
  const problems = [];
  // Nothing but the loopback server may be reached.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(env.server.origin + '/')) return route.continue();
    if (options.reportOutside) problems.push(`request outside the application: ${url}`);
    return route.abort();
  });
  const page = await context.newPage();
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
  await page.addInitScript(installFakes, {
    answers: options.answers ?? {},
    withShell: options.withShell !== false,
    desktop: options.desktop,
    byOperation: options.byOperation ?? null,
    timed: Boolean(options.timed),
  });
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(env.server.origin + path, { waitUntil: options.waitUntil ?? 'load' });
  return { page, context, problems };
}

// Lets every promise reaction that is already due run in the page.
export async function flush(page) {
  await page.evaluate(async () => {
    for (let i = 0; i < 50; i += 1) await null;
  });
}

/** What every driven page offers: its calls, its violations, closing. */
export class FakeShellPage {
  constructor({ page, context, problems }) {
    this.page = page;
    this.context = context;
    this.problems = problems;
  }

  async calls(command) {
    const calls = await this.page.evaluate(() => window.__fake.calls());
    return command ? calls.filter((call) => call.command === command) : calls;
  }

  async violations() {
    return this.page.evaluate(() => window.__violations.slice());
  }

  async close() {
    await this.context.close();
  }
}
