// What the launcher and the printer approvals page share: their language
// (chosen, switched and remembered under one key, so both pages agree),
// texts by language and code, the shell's command bridge, and the elements
// every page has.
//
// Each page is a classic script loaded deferred after this one, which it
// finds as `tavrenholdPageCommon`, and starts at once. Loaded where `module`
// exists (the unit tests), a page script requires this file instead and only
// hands out its functions.
(function (factory) {
  'use strict';
  const common = factory();
  if (typeof module === 'object' && module !== null && typeof module.exports === 'object') {
    module.exports = common;
  } else {
    Object.defineProperty(window, 'tavrenholdPageCommon', { value: common });
  }
})(function () {
  'use strict';

  const LANGUAGE_KEY = 'language';

  const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

  // ---- Languages and texts --------------------------------------------------

  function normalLanguage(value) {
    return value === 'ar' ? 'ar' : 'en';
  }

  // The stored choice wins; without one, the browser's language decides.
  function chooseLanguage(stored, browserLanguage) {
    if (stored !== null && stored !== undefined) return normalLanguage(stored);
    return String(browserLanguage || '').toLowerCase().startsWith('ar') ? 'ar' : 'en';
  }

  function otherLanguage(language) {
    return language === 'ar' ? 'en' : 'ar';
  }

  // A page's text lookups: `texts` and `errors` by language, `fallback` the
  // error entry that any other code (or a value that is no code) reads as.
  function textsOf(texts, errors, fallback) {
    return Object.freeze({
      text: (language, key) => texts[normalLanguage(language)][key],
      errorText(language, code) {
        const table = errors[normalLanguage(language)];
        return typeof code === 'string' && hasOwn(table, code) ? table[code] : table[fallback];
      },
    });
  }

  // ---- The page -------------------------------------------------------------

  // The shell's page-side command bridge, or null outside the application.
  function findInvoke(win) {
    const shell = win.__TAVRENHOLD_SHELL__;
    const core = shell && shell.core;
    return core && typeof core.invoke === 'function' ? core.invoke.bind(core) : null;
  }

  // A caller of commands through `invoke`: a failure always arrives as a
  // code, `failureCode` when the bridge is missing or fails without one.
  function callerOf(invoke, failureCode) {
    return (command, args) => {
      if (!invoke) return Promise.reject(failureCode);
      return new Promise((resolve) => resolve(invoke(command, args || {}))).catch((reason) => {
        throw typeof reason === 'string' ? reason : failureCode;
      });
    };
  }

  function readStoredLanguage(win) {
    try {
      return win.localStorage.getItem(LANGUAGE_KEY);
    } catch (_) {
      return null;
    }
  }

  function storeLanguage(win, language) {
    try {
      win.localStorage.setItem(LANGUAGE_KEY, language);
    } catch (_) {
      // The choice then lasts while the page lives.
    }
  }

  function initialLanguage(win) {
    return chooseLanguage(readStoredLanguage(win), win.navigator && win.navigator.language);
  }

  // The page's elements by name: the document's root, the language button,
  // the title and the intro that every page has, and `ids` (name to id).
  function elementsOf(doc, ids) {
    const elements = { root: doc.documentElement };
    const named = Object.assign({ language: 'language', title: 'title', intro: 'intro' }, ids);
    for (const name of Object.keys(named)) elements[name] = doc.getElementById(named[name]);
    return elements;
  }

  // What a page starts from: its document and elements, the shell's bridge
  // (null outside the application) and the command caller over it.
  function openPage(win, ids, failureCode) {
    const invoke = findInvoke(win);
    return {
      doc: win.document,
      ui: elementsOf(win.document, ids),
      invoke,
      call: callerOf(invoke, failureCode),
    };
  }

  // The faces of the pages' sheet, named by a Latin and an Arabic letter so
  // that both of its faces load.
  const PAGE_FONT = '16px Alexandria';
  const PAGE_FONT_SAMPLE = 'A\u0639';
  // Longest a page stays held back for its faces.
  const FONT_WAIT_MS = 1000;

  // Shows a page held back by the `fonts-pending` class on its root once its
  // faces are in (or failed, or FONT_WAIT_MS passed); answers when it is
  // shown. Laid out before, every text would be set in the sheet's fallback
  // families, and the engine looks each of those up in the system fonts at
  // every size and weight (families that a Linux desktop rarely has cost the
  // most): about a tenth of a second before the first frame, and text that
  // changes face as it appears.
  function showOnceFontsLoaded(win) {
    const fonts = win.document.fonts;
    const loaded =
      fonts && typeof fonts.load === 'function'
        ? fonts.load(PAGE_FONT, PAGE_FONT_SAMPLE).then(
            () => {},
            () => {},
          )
        : Promise.resolve();
    let timer = null;
    const waited = new Promise((resolve) => {
      timer = win.setTimeout(resolve, FONT_WAIT_MS);
    });
    return Promise.race([loaded, waited]).then(() => {
      win.clearTimeout(timer);
      win.document.documentElement.classList.remove('fonts-pending');
    });
  }

  // Shows `language`: the document's language and direction, the button
  // naming the other language in that language, and each element of `shown`
  // (element name to text key) with its text.
  function applyLanguage(ui, language, text, shown) {
    ui.root.lang = language;
    ui.root.dir = language === 'ar' ? 'rtl' : 'ltr';
    ui.language.textContent = language === 'ar' ? 'English' : 'العربية';
    ui.language.lang = otherLanguage(language);
    for (const name of Object.keys(shown)) ui[name].textContent = text(language, shown[name]);
  }

  // Each click of the language button switches `state.language` to the other
  // language, remembers it for the next start and calls `changed`.
  function listenToLanguageButton(win, ui, state, changed) {
    ui.language.addEventListener('click', () => {
      state.language = otherLanguage(state.language);
      storeLanguage(win, state.language);
      changed();
    });
  }

  return Object.freeze({
    hasOwn,
    chooseLanguage,
    textsOf,
    initialLanguage,
    openPage,
    showOnceFontsLoaded,
    applyLanguage,
    listenToLanguageButton,
  });
});
