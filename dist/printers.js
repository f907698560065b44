// The printer approvals page: lists, approves and revokes the thermal
// printers of the business that the dashboard verified last, on this
// computer. The page names no business of its own: the native side works for
// the verified one, and the context of the last list only proves to it that
// the page still shows that business.
//
// Loaded after page-common.js, as that file describes. Names from the server
// or the print system are only ever set as text (textContent, option
// values), never parsed as markup.
(function (factory) {
  'use strict';
  if (typeof module === 'object' && module !== null && typeof module.exports === 'object') {
    module.exports = factory(require('./page-common.js'));
  } else {
    factory(window.tavrenholdPageCommon).start(window);
  }
})(function (common) {
  'use strict';

  const COMMAND = 'printer_preferences';
  const WIDTH_LABELS = Object.freeze({ '80mm': '80 mm', '58mm': '58 mm' });

  const TEXTS = Object.freeze({
    en: Object.freeze({
      title: 'Thermal printer approvals',
      intro:
        'Approve only receipt printers you trust. These permissions apply to this business on this computer.',
      type: 'Connection',
      system: 'Installed printer',
      network: 'Network printer',
      queue: 'Installed RAW ESC/POS printer',
      host: 'Private printer IP address',
      port: 'Port',
      width: 'Paper width',
      drawer: 'Allow this printer to open a connected cash drawer',
      approve: 'Approve printer',
      approved: 'Approved printers',
      refresh: 'Refresh printers',
      remove: 'Revoke approval',
      empty: 'No printers approved.',
    }),
    ar: Object.freeze({
      title: 'اعتماد الطابعات الحرارية',
      intro: 'اعتمد طابعات الإيصالات اللي تثق فيها بس. الاعتماد يسري على هذي المنشأة في هذا الجهاز.',
      type: 'طريقة الاتصال',
      system: 'طابعة مثبّتة',
      network: 'طابعة شبكة',
      queue: 'طابعة ESC/POS مثبّتة تدعم الطباعة الخام',
      host: 'عنوان IP الخاص بالطابعة',
      port: 'المنفذ',
      width: 'عرض الورق',
      drawer: 'السماح لهذي الطابعة بفتح درج النقد المتصل فيها',
      approve: 'اعتماد الطابعة',
      approved: 'الطابعات المعتمدة',
      refresh: 'تحديث قائمة الطابعات',
      remove: 'إلغاء الاعتماد',
      empty: 'ما فيه طابعات معتمدة.',
    }),
  });

  // Texts by the codes the command fails with; `failure` stands for any other.
  const ERRORS = Object.freeze({
    en: Object.freeze({
      'printer-context':
        'Open this screen from the signed-in business’s receipt printer settings (Desktop printer approvals), then try again.',
      'printer-business-changed':
        'The business changed. Reopen printer approvals from its printer settings before making changes.',
      'printer-select': 'Choose a printer first.',
      'printer-width': 'Choose 58 mm or 80 mm paper.',
      'printer-destination':
        'Choose an installed printer, or enter a private numeric IP address with port 9100–9199 or 515.',
      'printer-list': 'We couldn’t list this computer’s printers. Check the printer setup, then refresh.',
      'printer-storage':
        'Printer approvals are unavailable on this computer right now. Restart Tavrenhold and try again.',
      failure:
        'We couldn’t update printer approvals. Open this screen from the signed-in business printer settings and try again.',
    }),
    ar: Object.freeze({
      'printer-context':
        'افتح هذي الشاشة من إعدادات طابعة الإيصالات في المنشأة بعد تسجيل الدخول (اعتماد طابعات سطح المكتب)، وجرّب مرة ثانية.',
      'printer-business-changed':
        'تغيّرت المنشأة. افتح اعتماد الطابعات من إعدادات الطباعة فيها مرة ثانية قبل أي تعديل.',
      'printer-select': 'اختر طابعة أول.',
      'printer-width': 'اختر ورق 58 مم أو 80 مم.',
      'printer-destination': 'اختر طابعة مثبّتة، أو اكتب عنوان IP خاص بالأرقام مع المنفذ 9100–9199 أو 515.',
      'printer-list': 'ما قدرنا نعرض طابعات هذا الجهاز. تحقق من إعداد الطابعة، وبعدها حدّث القائمة.',
      'printer-storage': 'اعتماد الطابعات مو متاح على هذا الجهاز الحين. أعد تشغيل Tavrenhold وجرّب مرة ثانية.',
      failure:
        'ما قدرنا نحدّث اعتماد الطابعات. افتح هذي الشاشة من إعدادات الطباعة في المنشأة بعد تسجيل الدخول، وجرّب مرة ثانية.',
    }),
  });

  const { hasOwn, chooseLanguage } = common;
  const { text, errorText } = common.textsOf(TEXTS, ERRORS, 'failure');

  // ---- Pure rules ------------------------------------------------------------

  // "origin · name", the name left out when empty; "" without a context.
  function contextLine(context) {
    if (!context || typeof context !== 'object') return '';
    const origin = typeof context.origin === 'string' ? context.origin : '';
    const name = typeof context.tenantName === 'string' ? context.tenantName : '';
    return [origin, name].filter((part) => part !== '').join(' · ');
  }

  // What a row calls its printer; null when the stored destination cannot
  // be read as one.
  function destinationName(destination) {
    if (!destination || typeof destination !== 'object') return null;
    if (destination.connectionType === 'SYSTEM' && typeof destination.systemName === 'string') {
      return destination.systemName;
    }
    if (
      destination.connectionType === 'NETWORK' &&
      typeof destination.host === 'string' &&
      Number.isInteger(destination.port)
    ) {
      return destination.host + ':' + destination.port;
    }
    return null;
  }

  function widthLabel(width) {
    return typeof width === 'string' && hasOwn(WIDTH_LABELS, width) ? WIDTH_LABELS[width] : String(width);
  }

  // The text of one approval row in `language`.
  function approvalLine(language, approval) {
    const name = destinationName(approval && approval.destination);
    const parts = [name === null ? '—' : name, widthLabel(approval && approval.width)];
    if (approval && approval.drawer === true) parts.push(text(language, 'drawer'));
    return parts.join(' · ');
  }

  // The request that approves what the form holds; `context` is that of the
  // last list (its origin and tenant are left out when none has arrived).
  function approveRequest(context, form) {
    const destination =
      form.type === 'NETWORK'
        ? { connectionType: 'NETWORK', host: String(form.host).trim(), port: Number(form.port) }
        : { connectionType: 'SYSTEM', systemName: String(form.queue) };
    const request = { operation: 'APPROVE' };
    if (context) {
      request.origin = context.origin;
      request.tenantId = context.tenantId;
    }
    request.destination = destination;
    request.width = form.width;
    request.drawer = Boolean(form.drawer);
    return request;
  }

  function removeRequest(context, destination) {
    return {
      operation: 'REMOVE',
      origin: context.origin,
      tenantId: context.tenantId,
      destination,
    };
  }

  // ---- The page ----------------------------------------------------------------

  // The page's own elements by name, besides those of every page.
  const ELEMENT_IDS = Object.freeze({
    context: 'context',
    form: 'printer-form',
    typeLabel: 'type-label',
    type: 'type',
    typeSystem: 'type-system',
    typeNetwork: 'type-network',
    systemFields: 'system-fields',
    queueLabel: 'queue-label',
    queue: 'queue',
    refresh: 'refresh',
    networkFields: 'network-fields',
    hostLabel: 'host-label',
    host: 'host',
    portLabel: 'port-label',
    port: 'port',
    widthLabel: 'width-label',
    width: 'width',
    drawer: 'drawer',
    drawerLabel: 'drawer-label',
    approve: 'approve',
    status: 'status',
    approvedTitle: 'approved-title',
    approved: 'approved',
  });

  // The elements that show a text of TEXTS, by its key.
  const SHOWN_TEXTS = Object.freeze({
    title: 'title',
    intro: 'intro',
    typeLabel: 'type',
    typeSystem: 'system',
    typeNetwork: 'network',
    queueLabel: 'queue',
    refresh: 'refresh',
    hostLabel: 'host',
    portLabel: 'port',
    widthLabel: 'width',
    drawerLabel: 'drawer',
    approve: 'approve',
    approvedTitle: 'approved',
  });

  function start(win) {
    const { doc, ui, call: callCommand } = common.openPage(win, ELEMENT_IDS, 'failure');
    // Laid out once its faces are in, as the launcher is.
    common.showOnceFontsLoaded(win);
    const state = {
      language: common.initialLanguage(win),
      context: null, // of the last list that arrived
      approvals: [],
      failure: null, // the code of the failure on show, or null
      listing: 0, // number of the latest LIST, so an older answer draws nothing
      typeChosen: false, // the connection was chosen by the user, not by the page
      queuesFailed: false, // the last listing of the installed printers failed
    };

    function call(request) {
      return callCommand(COMMAND, { request });
    }

    // ---- status line

    function paintStatus() {
      ui.status.textContent = state.failure === null ? '' : errorText(state.language, state.failure);
    }

    function showFailure(code) {
      state.failure = typeof code === 'string' ? code : 'failure';
      ui.status.setAttribute('data-error', 'true');
      paintStatus();
    }

    function clearStatus() {
      state.failure = null;
      paintStatus();
    }

    // ---- rendering

    function renderApprovals() {
      const rows = state.approvals.map((approval) => {
        const item = doc.createElement('li');
        const name = doc.createElement('span');
        name.className = 'name';
        name.textContent = approvalLine(state.language, approval);
        const remove = doc.createElement('button');
        remove.type = 'button';
        remove.className = 'outline remove';
        remove.textContent = text(state.language, 'remove');
        const context = state.context;
        if (destinationName(approval.destination) === null || !context) {
          remove.disabled = true; // nothing the native side could be asked to revoke
        } else {
          remove.addEventListener('click', () => revoke(context, approval.destination, remove));
        }
        item.append(name, remove);
        return item;
      });
      if (rows.length === 0) {
        const empty = doc.createElement('li');
        empty.className = 'empty';
        empty.textContent = text(state.language, 'empty');
        rows.push(empty);
      }
      ui.approved.replaceChildren(...rows);
    }

    function render() {
      common.applyLanguage(ui, state.language, text, SHOWN_TEXTS);
      ui.context.textContent = contextLine(state.context);
      renderApprovals();
      paintStatus();
    }

    function showType() {
      const network = ui.type.value === 'NETWORK';
      ui.systemFields.hidden = network;
      ui.networkFields.hidden = !network;
    }

    // The installed printers' failure belongs to that connection: it goes
    // when the user turns to a network printer, and shows again when they
    // come back to a list that could not be made.
    function chooseType() {
      state.typeChosen = true;
      showType();
      if (state.failure === 'printer-list') clearStatus();
      if (ui.type.value === 'SYSTEM' && state.queuesFailed) showFailure('printer-list');
    }

    // ---- answers

    function takeList(reply) {
      const answer = reply && typeof reply === 'object' ? reply : {};
      state.context = answer.context && typeof answer.context === 'object' ? answer.context : null;
      state.approvals = Array.isArray(answer.approvals)
        ? answer.approvals.filter((approval) => approval && typeof approval === 'object')
        : [];
      ui.context.textContent = contextLine(state.context);
      renderApprovals();
    }

    function list() {
      const number = ++state.listing;
      return call({ operation: 'LIST' }).then(
        (reply) => {
          if (number === state.listing) takeList(reply);
        },
        (code) => {
          if (number === state.listing) showFailure(code);
        },
      );
    }

    function takePrinters(reply) {
      const names = Array.isArray(reply) ? reply.filter((name) => typeof name === 'string') : [];
      const options = names.map((name) => {
        const option = doc.createElement('option');
        option.value = name;
        option.textContent = name;
        return option;
      });
      ui.queue.replaceChildren(...options);
    }

    // A computer without installed printers (or whose print system does not
    // answer) opens on the network printer, with nothing said: the user asked
    // for no list yet. A list asked for with `refresh`, or one that fails
    // while the user has the installed printer chosen, says why it is empty.
    function listPrinters({ asked }) {
      return call({ operation: 'SYSTEM_PRINTERS' }).then(
        (reply) => {
          state.queuesFailed = false;
          if (state.failure === 'printer-list') clearStatus();
          takePrinters(reply);
          if (!asked && ui.queue.options.length === 0) openOnNetwork();
        },
        (code) => {
          state.queuesFailed = code === 'printer-list';
          takePrinters([]);
          if (asked || (state.typeChosen && ui.type.value === 'SYSTEM')) showFailure(code);
          else openOnNetwork();
        },
      );
    }

    function openOnNetwork() {
      if (state.typeChosen) return;
      ui.type.value = 'NETWORK';
      showType();
    }

    function revoke(context, destination, button) {
      button.disabled = true;
      call(removeRequest(context, destination)).then(
        () => list(),
        (code) => {
          button.disabled = false;
          showFailure(code);
        },
      );
    }

    function submit() {
      ui.approve.disabled = true;
      const request = approveRequest(state.context, {
        type: ui.type.value,
        queue: ui.queue.value,
        host: ui.host.value,
        port: ui.port.value,
        width: ui.width.value,
        drawer: ui.drawer.checked,
      });
      return call(request)
        .then(
          () => {
            clearStatus();
            return list();
          },
          showFailure,
        )
        .finally(() => {
          ui.approve.disabled = false;
        });
    }

    function listen() {
      common.listenToLanguageButton(win, ui, state, () => {
        render();
        list();
      });
      ui.type.addEventListener('change', chooseType);
      ui.refresh.addEventListener('click', () => listPrinters({ asked: true }));
      ui.form.addEventListener('submit', (event) => {
        event.preventDefault();
        submit();
      });
      // The window was raised again: the verified business may have changed.
      win.addEventListener('printer-settings-shown', () => list());
    }

    render();
    showType();
    listen();
    list();
    listPrinters({ asked: false });
  }

  return Object.freeze({
    TEXTS,
    ERRORS,
    chooseLanguage,
    errorText,
    contextLine,
    destinationName,
    approvalLine,
    approveRequest,
    removeRequest,
    start,
  });
});
