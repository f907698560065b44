// The launcher page: asks for the business website address, connects to the
// saved one by itself, retries while the site cannot be reached and offers
// the Point of Sale. Every word the user reads about connecting lives here;
// the native side answers with short codes.
//
// Loaded after page-common.js, as that file describes. Text from the native
// side, the network or the user is only ever set as text (textContent,
// value), never parsed as markup.
(function (factory) {
  'use strict';
  if (typeof module === 'object' && module !== null && typeof module.exports === 'object') {
    module.exports = factory(require('./page-common.js'));
  } else {
    factory(window.tavrenholdPageCommon).start(window);
  }
})(function (common) {
  'use strict';

  const RETRY_DELAY_MS = 15000;
  const AUTOMATIC_SHOW_DELAY_MS = 900;
  const TYPED_SHOW_DELAY_MS = 0;
  const RETRIED_CODES = Object.freeze(['unreachable', 'unavailable']);
  const EXAMPLE_DOMAIN = 'shop.example.com';

  // `title` holds its two heading lines separated by "\n".
  const TEXTS = Object.freeze({
    en: Object.freeze({
      title: 'Your workspace,\non your desktop.',
      intro: 'Connect to your business website and sign in with your usual account.',
      label: 'Business website address',
      hint: 'Use the same website address you open in your browser.',
      connect: 'Open workspace',
      cancel: 'Cancel',
      footer: 'Your live system needs an internet connection. Point of Sale also sells offline.',
      connecting: 'Connecting to {host}…',
      opened: 'Opening your workspace…',
      retry: 'We’ll try again automatically in a moment.',
      offlineSell: 'Meanwhile, Point of Sale keeps selling for cash.',
      posTitle: 'Point of Sale',
      posText: 'Keeps selling for cash when the internet is down. Sales sync when the connection returns.',
      openPos: 'Open Point of Sale',
      posPending: 'Waiting to sync: {count}. Open Point of Sale while connected to send them.',
      native: 'Open the installed Tavrenhold application to connect.',
      prefill: 'A link asked to connect to {host}. Check the address, then choose Open workspace.',
      replaces: ' This replaces {saved}.',
    }),
    ar: Object.freeze({
      title: 'مساحة عملك\nعلى سطح المكتب.',
      intro: 'اتصل بموقع منشأتك وسجّل الدخول بحسابك المعتاد.',
      label: 'عنوان موقع المنشأة',
      hint: 'استخدم نفس العنوان اللي تفتحه في المتصفح.',
      connect: 'فتح مساحة العمل',
      cancel: 'إلغاء',
      footer: 'نظامك المباشر يحتاج اتصال بالإنترنت، ونقطة البيع تبيع حتى بدون اتصال.',
      connecting: 'جاري الاتصال بـ {host}…',
      opened: 'جاري فتح مساحة العمل…',
      retry: 'بنحاول مرة ثانية تلقائيًا بعد شوي.',
      offlineSell: 'وبالوقت هذا، نقطة البيع تكمّل البيع النقدي.',
      posTitle: 'نقطة البيع',
      posText: 'تكمّل البيع النقدي لما ينقطع الإنترنت، وتتزامن المبيعات لما يرجع الاتصال.',
      openPos: 'فتح نقطة البيع',
      posPending: 'بانتظار المزامنة: {count}. افتح نقطة البيع وأنت متصل عشان تُرسلها.',
      native: 'افتح تطبيق Tavrenhold المثبّت عشان تتصل.',
      prefill: 'رابط طلب الاتصال بـ {host}. تأكد من العنوان، وبعدها اختر «فتح مساحة العمل».',
      replaces: ' هذا بيحل محل {saved}.',
    }),
  });

  const SETTINGS_TEXT_EN =
    'We couldn’t save the connection settings. Check this computer’s storage and permissions.';
  const SETTINGS_TEXT_AR = 'ما قدرنا نحفظ إعدادات الاتصال. تحقق من مساحة التخزين والصلاحيات في جهازك.';

  // Texts by the codes the commands fail with; `failed` stands for any other code.
  const ERRORS = Object.freeze({
    en: Object.freeze({
      'address-empty': 'Enter your business website address.',
      'address-invalid': 'That isn’t a valid website address.',
      'address-https': 'Use the business’s secure address, starting with https://.',
      'address-parameters': 'Remove passwords, “?” parameters and “#” parts from the address.',
      'address-path':
        'Enter only the website’s domain (for example ' + EXAMPLE_DOMAIN + ') or its dashboard address.',
      'saved-unreadable':
        'We couldn’t read the saved address. Enter your business website address again.',
      'settings-unavailable': SETTINGS_TEXT_EN,
      'settings-save': SETTINGS_TEXT_EN,
      'workspace-open': 'Another business is open. Close its windows first, then connect.',
      'documents-open': 'Close the open document windows first, then connect.',
      'connection-init': 'We couldn’t start a secure connection on this computer.',
      unreachable:
        'We couldn’t reach the business website. Check the address, the internet connection and the site’s certificate, then try again.',
      unavailable:
        'The website isn’t available right now, or it redirects to another domain. Use its final address, or try again later.',
      'print-boundary': 'We couldn’t prepare printing for this business. Restart Tavrenhold and try again.',
      'window-failed': 'We couldn’t open the workspace window. Close it and try again.',
      'pos-failed': 'We couldn’t open Point of Sale. Restart Tavrenhold and try again.',
      failed: 'We couldn’t connect. Check the website address and internet connection, then try again.',
    }),
    ar: Object.freeze({
      'address-empty': 'اكتب عنوان موقع منشأتك.',
      'address-invalid': 'هذا مو عنوان موقع صحيح.',
      'address-https': 'استخدم العنوان الآمن للمنشأة، اللي يبدأ بـ https://.',
      'address-parameters': 'احذف كلمات المرور والمعاملات (?) والأجزاء (#) من العنوان.',
      'address-path': 'اكتب نطاق الموقع بس (مثل ' + EXAMPLE_DOMAIN + ') أو عنوان لوحة التحكم.',
      'saved-unreadable': 'ما قدرنا نقرأ العنوان المحفوظ. اكتب عنوان موقع منشأتك مرة ثانية.',
      'settings-unavailable': SETTINGS_TEXT_AR,
      'settings-save': SETTINGS_TEXT_AR,
      'workspace-open': 'فيه منشأة ثانية مفتوحة. أغلق نوافذها أول، وبعدها اتصل.',
      'documents-open': 'أغلق نوافذ المستندات المفتوحة أول، وبعدها اتصل.',
      'connection-init': 'ما قدرنا نبدأ اتصال آمن على هذا الجهاز.',
      unreachable:
        'ما قدرنا نوصل لموقع المنشأة. تحقق من العنوان والاتصال بالإنترنت وشهادة الموقع، وجرّب مرة ثانية.',
      unavailable: 'الموقع مو متاح الحين، أو يحوّلك لنطاق ثاني. استخدم عنوانه النهائي أو جرّب بعدين.',
      'print-boundary': 'ما قدرنا نجهز الطباعة لهذي المنشأة. أعد تشغيل Tavrenhold وجرّب مرة ثانية.',
      'window-failed': 'ما قدرنا نفتح نافذة مساحة العمل. أغلقها وجرّب مرة ثانية.',
      'pos-failed': 'ما قدرنا نفتح نقطة البيع. أعد تشغيل Tavrenhold وجرّب مرة ثانية.',
      failed: 'ما قدرنا نتصل. تحقق من عنوان الموقع والاتصال بالإنترنت، وجرّب مرة ثانية.',
    }),
  });

  const { hasOwn, chooseLanguage } = common;
  const { text, errorText } = common.textsOf(TEXTS, ERRORS, 'failed');

  // ---- Pure text rules -----------------------------------------------------

  // Replaces each {name} by the value of that name; a missing value gives "".
  function fillTemplate(template, values) {
    return String(template).replace(/\{([A-Za-z0-9_]+)\}/g, (_, name) => {
      const value = values && hasOwn(values, name) ? values[name] : undefined;
      return value === undefined || value === null ? '' : String(value);
    });
  }

  // The host (with a non-default port) of an address text, read as an
  // absolute address with "https://" in front when it has no "://"; white
  // space around it is dropped, as the native side drops it. A text that
  // does not parse, or names no host, is shown as it is.
  function hostOf(addressText) {
    const text = String(addressText);
    const trimmed = text.trim();
    const absolute = trimmed.includes('://') ? trimmed : 'https://' + trimmed;
    try {
      const host = new URL(absolute).host;
      return host === '' ? text : host;
    } catch (_) {
      return text;
    }
  }

  // A count from a reply or an event counts only as a whole number above 0.
  function pendingCountFrom(value) {
    return typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : 0;
  }

  function isRetriedCode(code) {
    return RETRIED_CODES.includes(code);
  }

  // What a failed attempt of the current number does: whether the launcher
  // is brought forward, whether a retry is scheduled, and the message (a
  // producer of text by language, so it follows a change of language).
  function failureOutcome(code, automatic, posOpen) {
    const retried = isRetriedCode(code);
    if (posOpen) {
      return { show: false, retry: false, message: (language) => errorText(language, code) };
    }
    if (automatic && retried) {
      return {
        show: true,
        retry: true,
        message: (language) =>
          errorText(language, code) + ' ' + text(language, 'retry') + ' ' + text(language, 'offlineSell'),
      };
    }
    return {
      show: true,
      retry: false,
      message: (language) =>
        retried ? errorText(language, code) + ' ' + text(language, 'offlineSell') : errorText(language, code),
    };
  }

  function hasAddress(value) {
    return typeof value === 'string' && value.trim() !== '';
  }

  // The message of a prefill: the new host, and the replaced one when it differs.
  function prefillMessage(newAddress, replacedAddress) {
    const host = hostOf(newAddress);
    const replacedHost = hasAddress(replacedAddress) ? hostOf(replacedAddress) : null;
    return (language) => {
      let message = fillTemplate(text(language, 'prefill'), { host });
      if (replacedHost !== null && replacedHost !== host) {
        message += fillTemplate(text(language, 'replaces'), { saved: replacedHost });
      }
      return message;
    };
  }

  // ---- The page --------------------------------------------------------------

  // The launcher's own elements by name, besides those of every page.
  const ELEMENT_IDS = Object.freeze({
    form: 'connection',
    label: 'address-label',
    address: 'address',
    hint: 'hint',
    connect: 'connect',
    connecting: 'connecting',
    connectingText: 'connecting-text',
    cancel: 'cancel',
    status: 'status',
    posTitle: 'pos-title',
    posText: 'pos-text',
    posPending: 'pos-pending',
    openPos: 'open-pos',
    footer: 'footer',
  });

  // The elements that show a text of TEXTS, by its key (the title, in two
  // lines, is drawn apart).
  const SHOWN_TEXTS = Object.freeze({
    intro: 'intro',
    hint: 'hint',
    footer: 'footer',
    connect: 'connect',
    cancel: 'cancel',
    posTitle: 'posTitle',
    posText: 'posText',
    openPos: 'openPos',
    label: 'label',
  });

  function start(win) {
    // Every native call goes through `call`; a failure always arrives as a code.
    const { doc, ui, invoke, call } = common.openPage(win, ELEMENT_IDS, 'failed');
    // The page is laid out once its faces are in; what needs it shown waits.
    const shown = common.showOnceFontsLoaded(win);
    const state = {
      language: common.initialLanguage(win),
      attempt: 0,
      retryTimer: null,
      showTimer: null,
      lastStatus: null, // { message: language => text, error: boolean }
      posOpen: false,
      pending: 0,
      connectingAddress: null,
      // The attempt whose `connect` succeeded: its connecting view stays
      // until the launcher is hidden, and is left when the launcher is shown again.
      opened: false,
    };

    function callIgnoringFailure(command, args) {
      if (invoke) call(command, args).catch(() => {});
    }

    // A field of a page not laid out yet takes no focus.
    function focusAddress() {
      if (!ui.root.classList.contains('fonts-pending')) ui.address.focus();
      else shown.then(() => ui.address.focus());
    }

    // ---- status line

    function paintStatus() {
      const shown = state.lastStatus;
      ui.status.textContent = shown ? shown.message(state.language) : '';
      ui.status.setAttribute('data-error', shown && shown.error ? 'true' : 'false');
    }

    function setStatus(message, error) {
      state.lastStatus = message ? { message, error: Boolean(error) } : null;
      paintStatus();
    }

    function clearStatus() {
      setStatus(null, false);
    }

    const nativeMessage = (language) => text(language, 'native');
    const codeMessage = (code) => (language) => errorText(language, code);

    // ---- rendering

    function renderTitle() {
      const lines = text(state.language, 'title').split('\n');
      ui.title.replaceChildren();
      lines.forEach((line, index) => {
        if (index > 0) ui.title.appendChild(doc.createElement('br'));
        ui.title.appendChild(doc.createTextNode(line));
      });
    }

    function renderPending() {
      const visible = state.pending > 0;
      ui.posPending.hidden = !visible;
      ui.posPending.textContent = visible
        ? fillTemplate(text(state.language, 'posPending'), { count: state.pending })
        : '';
    }

    function renderConnectingText() {
      if (ui.connecting.hidden || state.connectingAddress === null) return;
      ui.connectingText.textContent = fillTemplate(text(state.language, 'connecting'), {
        host: hostOf(state.connectingAddress),
      });
    }

    function render() {
      const language = state.language;
      common.applyLanguage(ui, language, text, SHOWN_TEXTS);
      renderTitle();
      renderPending();
      renderConnectingText();
      paintStatus();
      callIgnoringFailure('set_language', { language });
    }

    function setPending(value) {
      state.pending = pendingCountFrom(value);
      renderPending();
    }

    // ---- views and timers

    function enterConnectingView(address) {
      state.connectingAddress = address;
      state.opened = false;
      ui.form.hidden = true;
      ui.address.disabled = true;
      ui.connect.disabled = true;
      ui.connecting.hidden = false;
      renderConnectingText();
      ui.cancel.focus({ preventScroll: true });
    }

    function leaveConnectingView() {
      state.connectingAddress = null;
      state.opened = false;
      ui.connecting.hidden = true;
      ui.connectingText.textContent = '';
      ui.address.disabled = false;
      ui.connect.disabled = false;
      ui.form.hidden = false;
    }

    function clearRetry() {
      if (state.retryTimer !== null) win.clearTimeout(state.retryTimer);
      state.retryTimer = null;
    }

    function clearShow() {
      if (state.showTimer !== null) win.clearTimeout(state.showTimer);
      state.showTimer = null;
    }

    function scheduleShow(delay) {
      clearShow();
      state.showTimer = win.setTimeout(() => {
        state.showTimer = null;
        callIgnoringFailure('show_launcher');
      }, delay);
    }

    function scheduleRetry(address) {
      clearRetry();
      state.retryTimer = win.setTimeout(() => {
        state.retryTimer = null;
        attemptConnection(address, true);
      }, RETRY_DELAY_MS);
    }

    // ---- connecting

    function attemptConnection(address, automatic) {
      if (!invoke) {
        setStatus(nativeMessage, true);
        return;
      }
      const attempt = ++state.attempt;
      clearRetry();
      clearStatus();
      enterConnectingView(address);
      scheduleShow(automatic ? AUTOMATIC_SHOW_DELAY_MS : TYPED_SHOW_DELAY_MS);
      call('connect', { address }).then(
        () => {
          if (attempt !== state.attempt) return;
          // An automatic attempt that succeeds in time never shows the launcher;
          // the native side hides it once the workspace has loaded.
          clearShow();
          state.opened = true;
          setStatus((language) => text(language, 'opened'), false);
        },
        (code) => {
          if (attempt !== state.attempt || code === 'cancelled') return;
          leaveConnectingView();
          const outcome = failureOutcome(code, automatic, state.posOpen);
          // The failure shows the launcher now (or, with the POS open, not at
          // all): a show still scheduled would only raise it a second time.
          clearShow();
          if (outcome.show) callIgnoringFailure('show_launcher');
          setStatus(outcome.message, true);
          if (outcome.retry) scheduleRetry(address);
        },
      );
    }

    function cancel() {
      state.attempt += 1;
      clearRetry();
      callIgnoringFailure('cancel_connect');
      leaveConnectingView();
      clearStatus();
      focusAddress();
    }

    function applyPrefill(newAddress, replacedAddress) {
      cancel();
      ui.address.value = newAddress;
      setStatus(prefillMessage(newAddress, replacedAddress), false);
      focusAddress();
    }

    // ---- start-up

    function handleSavedConnection(reply) {
      const saved = reply && typeof reply === 'object' ? reply : {};
      const address = typeof saved.address === 'string' ? saved.address : null;
      const prefill = typeof saved.prefill === 'string' ? saved.prefill : null;
      setPending(saved.posPending);
      if (prefill !== null) {
        if (address !== null) ui.address.value = address;
        applyPrefill(prefill, address);
        callIgnoringFailure('show_launcher');
      } else if (address !== null) {
        ui.address.value = address;
        attemptConnection(address, true);
      } else {
        callIgnoringFailure('show_launcher');
        focusAddress();
      }
    }

    // Shown again after a connection that finished (Connection Settings…):
    // the form, with the address as it was saved.
    function showFormAfterConnection() {
      state.attempt += 1;
      leaveConnectingView();
      clearStatus();
      const attempt = state.attempt;
      call('saved_connection').then(
        (reply) => {
          if (attempt !== state.attempt) return;
          const saved = reply && typeof reply === 'object' ? reply : {};
          if (typeof saved.address === 'string') ui.address.value = saved.address;
          if (typeof saved.prefill === 'string') applyPrefill(saved.prefill, ui.address.value);
        },
        () => {},
      );
      focusAddress();
    }

    function loadSavedConnection() {
      // A prefill event or a cancel that came while the reply was on its way
      // is newer than the reply: the reply then starts nothing.
      const startAttempt = state.attempt;
      // The launcher shows, and its field takes focus, once the page is laid out.
      Promise.all([call('saved_connection'), shown]).then(
        ([reply]) => {
          if (state.attempt === startAttempt) handleSavedConnection(reply);
        },
        (code) => {
          if (state.attempt !== startAttempt) return;
          callIgnoringFailure('show_launcher');
          setStatus(codeMessage(code), true);
        },
      );
    }

    function listen() {
      common.listenToLanguageButton(win, ui, state, render);
      ui.form.addEventListener('submit', (event) => {
        event.preventDefault();
        attemptConnection(ui.address.value, false);
      });
      ui.address.addEventListener('input', clearRetry);
      ui.cancel.addEventListener('click', cancel);
      ui.openPos.addEventListener('click', () => {
        if (!invoke) {
          setStatus(nativeMessage, true);
          return;
        }
        call('open_pos').catch((code) => setStatus(codeMessage(code), true));
      });
    }

    // Events that the native side dispatches into the page.
    function listenToShell() {
      win.addEventListener('connection-shown', (event) => {
        if (state.opened) showFormAfterConnection();
        else if (ui.connecting.hidden) clearStatus();
        const detail = event.detail;
        setPending(detail && typeof detail === 'object' ? detail.posPending : 0);
      });
      win.addEventListener('connection-prefill', (event) => {
        if (typeof event.detail !== 'string') return;
        applyPrefill(event.detail, ui.address.value);
      });
      win.addEventListener('pos-opened', () => {
        state.posOpen = true;
        clearRetry();
        clearShow();
      });
      win.addEventListener('pos-closed', () => {
        state.posOpen = false;
      });
    }

    render();
    listen();
    if (!invoke) {
      setStatus(nativeMessage, true);
      return;
    }
    listenToShell();
    loadSavedConnection();
  }

  return Object.freeze({
    RETRY_DELAY_MS,
    AUTOMATIC_SHOW_DELAY_MS,
    TEXTS,
    ERRORS,
    fillTemplate,
    hostOf,
    chooseLanguage,
    errorText,
    pendingCountFrom,
    failureOutcome,
    prefillMessage,
    start,
  });
});
