// Drives the real launcher page in Chromium. The shell's command bridge is
// replaced by a fake that records every call and answers as the native side
// would: some commands at once, `connect` and anything told to wait only
// when the test settles them. The page's timers run on Playwright's clock,
// so a test moves time on instead of waiting for it.
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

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

// Runs in the page before its own scripts.
function installFakes({ answers, withShell }) {
  const violations = [];
  window.__violations = violations;
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.violatedDirective, blocked: event.blockedURI });
  });
  if (!withShell) return;
  const calls = [];
  const waiting = [];
  function invoke(command, args) {
    calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)), at: Date.now() });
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
    // Settles the oldest waiting call of `command` (or the one at `index`
    // among the waiting calls of that command).
    settle(command, ok, value, index = 0) {
      const matching = waiting.filter((entry) => entry.command === command);
      const entry = matching[index];
      if (!entry) return false;
      waiting.splice(waiting.indexOf(entry), 1);
      entry.settle(ok, value);
      return true;
    },
  };
  const core = Object.freeze({ invoke });
  Object.defineProperty(window, '__TAVRENHOLD_SHELL__', { value: Object.freeze({ core }) });
}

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

// Opens the launcher in a fresh context. Options: answers (overrides of the
// default answers; `null` makes the command wait), withShell (false: no
// bridge at all), locale, storedLanguage, and context (reuse one, to keep
// its local storage across a restart of the page).
export async function openLauncher(env, options = {}) {
  const answers = { ...DEFAULT_ANSWERS, ...(options.answers ?? {}) };
  for (const [command, answer] of Object.entries(answers)) if (answer === null) delete answers[command];
  const context =
    options.context ?? (await env.browser.newContext({ locale: options.locale ?? 'en-US' }));
  // Nothing but the loopback server may be reached.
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
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0);
  await page.goto(env.server.origin + '/index.html');
  await flush(page);
  return new Launcher(page, context, problems);
}

// Lets every promise reaction that is already due run in the page.
export async function flush(page) {
  await page.evaluate(async () => {
    for (let i = 0; i < 50; i += 1) await null;
  });
}

class Launcher {
  constructor(page, context, problems) {
    this.page = page;
    this.context = context;
    this.problems = problems;
  }

  async calls(command) {
    const calls = await this.page.evaluate(() => window.__fake.calls());
    return command ? calls.filter((call) => call.command === command) : calls;
  }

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
      };
    });
  }

  async violations() {
    return this.page.evaluate(() => window.__violations.slice());
  }

  // Types into the address field as a person would, then presses Enter.
  async typeAddress(text) {
    await this.page.fill('#address', '');
    await this.page.type('#address', text);
    await this.page.press('#address', 'Enter');
    await flush(this.page);
  }

  async close() {
    await this.context.close();
  }
}
