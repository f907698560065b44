// The POS page in a real Chromium, for the screen tests: dist/pos served as
// the shell serves it (the application-wide policy with every script hash,
// in a header), the desktop configuration and a fake command bridge
// installed before the page's own scripts. The fake records every call and
// answers from a table; a command without an answer waits until the test
// settles it. Policy violations, page errors and console errors are
// collected, and `expectClean` fails the test on any of them.
import { chromium } from 'playwright-core';
import { startServer } from '../../../tests/launcher/support/server.mjs';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export const POS_PAGE = '/pos/index.html';

// Runs in the page before its own scripts.
function installFakes({ answers, desktop }) {
  const violations = [];
  window.__violations = violations;
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.violatedDirective, blocked: event.blockedURI });
  });
  if (desktop !== undefined) {
    Object.defineProperty(window, '__TAVRENHOLD_DESKTOP_POS__', { value: Object.freeze(desktop) });
  }
  const calls = [];
  const waiting = [];
  function invoke(command, args) {
    calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)) });
    return new Promise((resolve, reject) => {
      const answer = Object.prototype.hasOwnProperty.call(answers, command) ? answers[command] : null;
      if (answer) {
        if (answer.ok) resolve(answer.value);
        else reject(answer.value);
        return;
      }
      waiting.push({ command, settle: (ok, value) => (ok ? resolve(value) : reject(value)) });
    });
  }
  window.__fake = {
    calls: () => calls.slice(),
    waiting: () => waiting.map((entry) => entry.command),
    settle(command, ok, value) {
      const entry = waiting.find((each) => each.command === command);
      if (!entry) return false;
      waiting.splice(waiting.indexOf(entry), 1);
      entry.settle(ok, value);
      return true;
    },
  };
  const core = Object.freeze({ invoke });
  Object.defineProperty(window, '__TAVRENHOLD_SHELL__', { value: Object.freeze({ core }) });
}

/** One Chromium and the loopback server for a test file. */
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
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

/** An answer the fake gives at once. */
export const resolves = (value = null) => ({ ok: true, value });
export const rejects = (error) => ({ ok: false, value: error });

/**
 * Opens the POS page in a fresh context. Options: answers ({ command:
 * resolves(v) | rejects(e) }; others wait), desktop (the configuration the
 * native side would define; undefined: none), locale, viewport.
 */
export async function openPos(env, options = {}) {
  const context = await env.browser.newContext({
    locale: options.locale ?? 'en-US',
    viewport: options.viewport ?? { width: 1360, height: 900 },
  });
  const problems = [];
  // Nothing but the loopback server may be reached.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(env.server.origin + '/')) return route.continue();
    problems.push(`request outside the application: ${url}`);
    return route.abort();
  });
  const page = await context.newPage();
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
  });
  const desktop = 'desktop' in options ? options.desktop : { business: null, language: 'en', version: '0.3.0' };
  await page.addInitScript(installFakes, { answers: options.answers ?? {}, desktop });
  await page.goto(env.server.origin + POS_PAGE);
  await page.waitForSelector('#app > *');
  return new PosPage(page, context, problems);
}

export class PosPage {
  constructor(page, context, problems) {
    this.page = page;
    this.context = context;
    this.problems = problems;
  }

  async calls(command) {
    const calls = await this.page.evaluate(() => window.__fake.calls());
    return command ? calls.filter((call) => call.command === command) : calls;
  }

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

  async violations() {
    return this.page.evaluate(() => window.__violations.slice());
  }

  /** Every policy violation, page error and console error so far. */
  async trouble() {
    return [...(await this.violations()).map((v) => `policy: ${v.directive} ${v.blocked}`), ...this.problems];
  }

  async close() {
    await this.context.close();
  }
}
