"""The Point of Sale's selling day, walked in the real program: pair a register
with a connection code and a device password, start a shift, add a network
printer (a printer peer on a private address), prepare offline sales, sell
online in cash and by card and print each receipt, sell for cash while the
business stops answering with the network up (its default route kept), then
while the network is down too, survive a SIGKILL with the sale waiting, sync it
when the business is back, and retry a checkout whose answer was lost. The
banners and the offline receipt are read over the accessibility bus, as a
screen reader reads them.

The printer peer and the ESC/POS check are the build's own programs, named
by TAV_PRINTER_PEER and TAV_ESCPOS_CHECK; the peer listens on PEER_ADDRESS,
which the sandbox puts on this namespace's loopback (--addr)."""

import json
import os
import pathlib
import re
import signal
import subprocess
import threading
import time

from gi.repository import Atspi

import website as business_site
from desktop import Failure, field_text, read, run, wait_for
import pos
from pos import Keyring, expect_online, open_pos, selected, showing_text, sign_in_screen
from program import preferences_file

POS_PAGE = r'^tavrenhold-app://localhost/pos/index\.html$'
LAUNCHER_ONLY = r'^tavrenhold-app://localhost/(index\.html)?$'
PEER_ADDRESS = '10.77.0.9'
PEER_PORT = 9100
PAPER = '80mm'
DEVICE_PASSWORD = 'counter-7-key'
CODES = ('482193650174', '730915468202')

TEA = {'id': 'p1', 'name': 'Tea', 'price': 20, 'taxRate': 0, 'barcode': '111', 'kind': 'PRODUCT'}
SOAP = {'id': 'p2', 'name': 'Soap', 'price': 5, 'taxRate': 0, 'barcode': '555', 'kind': 'PRODUCT'}
CASH_RECEIVED = '50'
CHANGE = '30.00'  # cash received minus Tea's 20.00

# The POS page's own texts, as a cashier reads them.
EN = {
    'connectTitle': 'Connect to your business',
    'protectTitle': 'Protect this device',
    'unlockTitle': 'Unlock saved session',
    'address': 'Business URL or app domain',
    'code': 'Cashier connection code',
    'remember': 'Keep this device connected',
    'continue': 'Continue',
    'connectDevice': 'Connect this device',
    'devicePassword': 'Device unlock password',
    'confirmPassword': 'Confirm device password',
    'unlock': 'Unlock saved session',
    'connected': 'Connected',
    'offline': 'Offline',
    'chooseRegister': 'Choose this terminal’s register',
    'register': 'Register',
    'useRegister': 'Use this cash register',
    'startShift': 'Start shift',
    'myShift': 'My shift',
    'opening': 'Opening cash',
    'shiftStarted': 'Your cash shift is open. You can start selling.',
    'prepare': 'Prepare for offline sales',
    'more': 'More',
    'printers': 'Printers',
    'printerName': 'Printer name',
    'printerAddress': 'Printer address',
    'save': 'Save',
    'toCheckout': 'Proceed to checkout',
    'toPayment': 'Proceed to payment',
    'method': 'Payment method',
    'cash': 'Cash',
    'card': 'Card',
    'cashReceived': 'Cash received',
    'change': 'Change',
    'complete': 'Complete sale',
    'completed': 'Sale completed',
    'offlineSaved': 'Offline cash sale saved',
    'print': 'Print',
    'printed': 'Sent to printer · check the paper',
    'newSale': 'New sale',
    'recovery': 'Pending operations',
    'waiting': 'Waiting to sync',
    'uncertain': 'Check outcome before retrying',
    'retry': 'Retry original operation',
    'noPending': 'No pending operations. You can continue selling.',
    'home': 'Home',
    'reconnect': 'Reconnect',
    'offlineReceipt': 'Cash received · pending server sync · not a tax invoice',
    'subtotal': 'Subtotal',
    'tax': 'Tax',
    'total': 'Total',
}
# Notices with a count in them, by the POS's language.
PREPARED = {'en': 'Offline register prepared with 2 products.',
            'ar': 'جُهّز الصندوق للعمل دون اتصال بعدد 2 من المنتجات.'}
OFFLINE_SAVED = 'saved on this device. It will be sent to the server when the connection returns.'
NO_ANSWER = 'Connection failed. A submitted operation may have reached the server; reconcile before creating another.'
# What a read that got no answer says instead: it could have created nothing.
NOTHING_SENT = "The server didn't answer, so nothing was sent. Check the connection and try again."
POS_TEXTS = pathlib.Path(__file__).resolve().parents[2] / 'pos' / 'web' / 'src' / 'texts' / 'interface-texts.js'
# The texts of the POS's current language, which the helpers below look for.
TEXTS = dict(EN)


def arabic_texts():
    """EN's texts in Arabic, as the POS's own text table gives them."""
    table = {}
    for english, arabic in re.findall(r"^\s*\w+: \['((?:[^'\\]|\\.)*)', '((?:[^'\\]|\\.)*)'\]",
                                      POS_TEXTS.read_text(), re.M):
        table.setdefault(english, arabic)
    missing = [text for text in EN.values() if text not in table]
    if missing:
        raise Failure(f'the POS text table has no Arabic for {missing}')
    return {name: table[text] for name, text in EN.items()}

# ---- the business's side ---------------------------------------------------------


def shop_state():
    """A RETAIL shop with one branch and one register, offline carts, printing
    and hold and recall, and two products with barcodes."""
    return {
        'principal': {
            'kind': 'member',
            'member': {'id': 'm1', 'name': 'Amal Saleh',
                       'user': {'firstName': 'Amal', 'lastName': 'Saleh', 'email': 'amal@example.test'}},
            'tenant': {'id': 't1', 'timezone': 'Asia/Riyadh'},
            'scopes': ['sales:create', 'sales:view', 'cashRegister:manage', 'catalogue:view'],
        },
        'bootstrap': {'tenant': {'id': 't1', 'name': 'Test shop', 'currency': 'SAR', 'timezone': 'Asia/Riyadh'},
                      'locations': [{'id': 'b1', 'name': 'Main branch'}]},
        'devices': {'b1': [{'id': 'r1', 'name': 'Front counter', 'isActive': True}]},
        'configuration': {'profile': 'RETAIL', 'configurationRevision': 'rev-1',
                          'capabilities': {'offlineCarts': True, 'printing': True, 'holdAndRecall': True}},
        'shifts': [{'id': 'sh1', 'name': 'Morning', 'isActive': True}],
        'catalogue': {'products': [TEA, SOAP], 'categories': []},
    }


class Shop:
    """The test business's POS API on its website: the token endpoint with the
    connection codes it issued, and the selling side answering from its state."""

    def __init__(self, site):
        self.site = site

    def serve(self):
        self.site.serve([
            {'path': '/api/v1/', 'prefix': True, 'handler': 'pos-shop'},
            {'path': '/api/v1/auth/token', 'method': 'POST', 'handler': 'pos-api', 'options': {'op': 'token'}},
            {'path': '/api/v1/auth/revoke', 'method': 'POST', 'handler': 'pos-api', 'options': {'op': 'revoke'}},
        ])
        self._call('PUT', '/state/pos-api', {'codes': list(CODES)})
        self._call('PUT', '/state/pos-shop', shop_state())

    def _call(self, method, path, body=None):
        return self.site._call(method, path, body)  # pylint: disable=protected-access

    def state(self):
        return self._call('GET', '/state/pos-shop')

    def change(self, **members):
        state = self.state()
        state.update(members)
        self._call('PUT', '/state/pos-shop', state)

    def executed_checkouts(self):
        return self.state()['executed']['checkout']

    def checkout_keys(self):
        """The idempotency key of every checkout the business received, in order."""
        keys = []
        for request in self.site.requests():
            if request['method'] == 'POST' and request['target'] == '/api/v1/pos/checkout':
                keys.append(business_site.header(request, 'X-Idempotency-Key'))
        return keys

    def unreachable(self):
        """Every answer dropped before its head, as a business out of reach."""
        self.change(faults=[{'drop': 'before_head'}])

    def reachable(self, faults=()):
        self.change(faults=list(faults))

    def silent(self, drop):
        """An outage of the business alone: every connection to it is cut while
        the network (and the namespace's default route) stays up."""
        self._call('PUT', '/connections', {'drop': drop})


def code_as_shown(digits):
    return f'{digits[0:4]} {digits[4:8]} {digits[8:12]}'


# ---- the desktop's side ------------------------------------------------------------


class PrinterPeer:
    """A network printer on PEER_ADDRESS:PEER_PORT that keeps every job it
    receives; each job is checked against the ESC/POS raster grammar."""

    def __init__(self, folder):
        self.file = folder / 'printer-peer.bin'
        self.process = None
        self.jobs = []  # byte counts of the finished connections, in order
        self.listening = threading.Event()

    def start(self):
        self.file.write_bytes(b'')
        self.process = subprocess.Popen(  # pylint: disable=consider-using-with
            [os.environ['TAV_PRINTER_PEER'], '--listen', f'{PEER_ADDRESS}:{PEER_PORT}', '--out', str(self.file)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        if not self.listening.wait(30):
            raise Failure(f'the printer peer did not listen on {PEER_ADDRESS}:{PEER_PORT}')

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            if words[:1] == ['listening']:
                self.listening.set()
            elif words[:1] == ['done'] and len(words) == 3:
                self.jobs.append(int(words[2]))

    def wait_for_job(self, number, timeout=90.0):
        """The bytes of job `number` (1 for the first), once the peer has them."""
        wait_for(f'the printer peer receiving job {number}', lambda: len(self.jobs) >= number, timeout=timeout,
                 state=lambda: f'{len(self.jobs)} jobs')
        start = sum(self.jobs[:number - 1])
        return self.file.read_bytes()[start:start + self.jobs[number - 1]]

    def stop(self):
        stop_process(self.process)
        self.process = None


def stop_process(process):
    if process is None:
        return
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def check_raster(job, folder, name):
    path = folder / name
    path.write_bytes(job)
    done = subprocess.run([os.environ['TAV_ESCPOS_CHECK'], str(path), PAPER], capture_output=True, text=True,
                          timeout=60, check=False)
    if done.returncode != 0:
        raise Failure(f'the printed job {name} fails the ESC/POS check: {done.stderr.strip()}')


def default_route(present):
    """The namespace's default route over loopback: with it, GIO's network
    monitor (and the web engine with it) counts the desktop as online."""
    routes = run('ip', 'route', 'show', 'default')
    if present and 'dev lo' not in routes:
        run('ip', 'route', 'add', 'default', 'dev', 'lo')
    if not present and 'dev lo' in routes:
        run('ip', 'route', 'del', 'default', 'dev', 'lo')


def saved_pending():
    try:
        return json.loads(preferences_file().read_text()).get('posPending')
    except (FileNotFoundError, ValueError):
        return None


# ---- reading and acting on the POS page ------------------------------------------------


def pos_window(s):
    return s.desktop.window_showing(s.program.pid, POS_PAGE)


def element(s, role, label, timeout=60.0):
    """The POS page's control of `role` (one role or several) named `label`, once it shows."""
    roles = (role,) if isinstance(role, str) else role

    def shown():
        window = pos_window(s)
        if window is None:
            return None
        for each in roles:
            found = window.find(each, label) or named_starting(window, each, label)
            if found is not None and found.showing():
                return found
        return None
    return s.wait(f'the {"/".join(roles)} "{label}" in the POS window', shown, timeout)


def named_starting(window, role, label):
    """A field inside its label is named by the label's text and its own value after it."""
    return next((e for e in window.elements if e.role == role and e.name.startswith(label)), None)


def button_starting(s, text, timeout=60.0):
    """A push button whose name starts with `text` (a catalogue tile names its item, then its price)."""
    def shown():
        window = pos_window(s)
        if window is None:
            return None
        for found in window.elements:
            if found.role == 'push button' and found.label().startswith(text) and found.showing():
                return found
        return None
    return s.wait(f'a button "{text}…" in the POS window', shown, timeout)


def page_texts(s):
    """What the POS page shows (not the menu bar): for failure messages."""
    window = pos_window(s)
    if window is None:
        return s.state()
    page = next((i for i, e in enumerate(window.elements) if e.role == 'document web'), 0)
    texts = [f'{e.role}: {e.label()[:80]}' for e in window.elements[page:] if e.label().strip()]
    return f'the POS page shows {texts[:160]}'


def text_after(s, label, timeout=30.0):
    """The text that follows `label` in the POS window (a totals row's value)."""
    def found():
        window = pos_window(s)
        texts = window.texts() if window is not None else []
        return texts[texts.index(label) + 1] if label in texts[:-1] else None
    return s.wait(f'the value after "{label}" in the POS window', found, timeout)


def row_values(window, label):
    """The values of the rows headed `label`: the text after the label, or
    the rest of a row read as one text (a receipt line)."""
    texts = window.texts()
    values = [texts[i + 1] for i, text in enumerate(texts[:-1]) if text == label]
    return values + [text[len(label):].strip() for text in texts if text.startswith(label) and text != label]


def enabled(found):
    return found.accessible.get_state_set().contains(Atspi.StateType.ENABLED)


def press(s, label, role='push button', timeout=60.0):
    """Clicks the control once it is enabled."""
    s.desktop.click(s.wait(f'the {role} "{label}" enabled',
                           lambda: (lambda f: f if enabled(f) else None)(element(s, role, label, timeout)),
                           timeout))


def press_starting(s, text, timeout=60.0):
    """Clicks the enabled button whose name starts with `text`."""
    s.desktop.click(s.wait(f'the button "{text}…" enabled',
                           lambda: (lambda f: f if enabled(f) else None)(button_starting(s, text, timeout)),
                           timeout))


def fill(s, label, text, role='entry'):
    pos.fill(s, label, text, role, element=element)


def amount_of(found):
    """The text a number field holds: its own, or its inner entry's."""
    return field_text(found.accessible)


def fill_amount(s, label, amount):
    """Types `amount` into the number field labelled `label` (its spin button
    shows the focus on a part of its own, so the value is what is checked)."""
    roles = ('spin button', 'entry')
    for _ in range(3):
        s.desktop.click(element(s, roles, label))
        time.sleep(0.5)  # the click's focus reaching the page
        s.desktop.key('ctrl+a', 'BackSpace')
        s.desktop.type_text(amount)
        try:
            wait_for(f'the field "{label}" holding {amount}',
                     lambda: amount_of(element(s, roles, label)) == amount, timeout=10)
            return
        except Failure:
            s.step(f'the field "{label}" holds "{amount_of(element(s, roles, label))}"; typing again')
    found = element(s, roles, label)
    raise Failure(f'the field "{label}" does not take {amount}: {found.role} with {found.accessible.get_interfaces()}')


def options_of(combo):
    """The entries of a choice list, in order."""
    names = []

    def walk(node, depth):
        for index in range(node.get_child_count() if depth < 3 else 0):
            child = node.get_child_at_index(index)
            if child is None:
                continue
            if child.get_role_name() == 'menu item':
                names.append(child.get_name())
            walk(child, depth + 1)
    walk(combo.accessible, 0)
    return names


def choose(s, label, option):
    """Picks `option` in the choice list with the keyboard, as a person who
    knows the name types it (the menu the click opens is closed first)."""
    for _ in range(3):
        s.desktop.click(element(s, 'combo box', label))
        time.sleep(1)  # the menu the click opens, closed again before typing
        s.desktop.key('Escape')
        try:
            wait_for(f'the list "{label}" taking the focus', lambda: element(s, 'combo box', label).focused(),
                     timeout=15)
            break
        except Failure:
            s.step(f'the list "{label}" did not take the focus; clicking again')
    if option.isascii():
        s.desktop.type_text(option.split(' ')[0])
    else:  # typed-ahead Arabic does not reach the list: step to it with the arrow keys
        for _ in options_of(element(s, 'combo box', label)):
            if selected(element(s, 'combo box', label)) == option:
                break
            s.desktop.key('Down')
            time.sleep(0.3)
    s.wait(f'the list "{label}" showing "{option}"', lambda: selected(element(s, 'combo box', label)) == option,
           timeout=30)


def tick(s, label):
    pos.tick(s, label, element=element)


# ---- a cashier's steps ------------------------------------------------------------------


def pair_remembered(s, code):
    """Pairs with a connection code, "Keep this device connected" ticked, and
    protects the saved session with the device password."""
    fill(s, TEXTS['address'], business_site.BUSINESS)
    fill(s, TEXTS['code'], code, role='password text')
    tick(s, TEXTS['remember'])
    press(s, TEXTS['continue'])
    sign_in_screen(s, TEXTS['protectTitle'])
    s.step('the protection step; choosing the device password')
    fill(s, TEXTS['devicePassword'], DEVICE_PASSWORD, role='password text')
    fill(s, TEXTS['confirmPassword'], DEVICE_PASSWORD, role='password text')
    press(s, TEXTS['connectDevice'])


def unlock(s):
    sign_in_screen(s, TEXTS['unlockTitle'])
    fill(s, TEXTS['devicePassword'], DEVICE_PASSWORD, role='password text')
    s.step('unlocking the saved session')
    press(s, TEXTS['unlock'])


def top_bar_reads(s, text, timeout=90.0):
    showing_text(s, text, timeout)
    s.step(f'the top bar reads "{text}"')


def choose_register_and_start_shift(s):
    showing_text(s, TEXTS['chooseRegister'])
    choose(s, TEXTS['register'], 'Front counter')
    press(s, TEXTS['useRegister'])
    s.step('the register is chosen; starting the shift')
    fill_amount(s, TEXTS['opening'], '100')
    s.desktop.key('Return')  # the form's own "Start shift"; the top bar has one too
    element(s, 'push button', TEXTS['myShift'])
    button_starting(s, TEA['name'])


def open_view(s, label):
    """A view from the top bar's "More" menu."""
    press(s, TEXTS['more'])
    s.desktop.click(button_starting(s, label))


def add_network_printer(s):
    open_view(s, TEXTS['printers'])
    fill(s, TEXTS['printerName'], 'Counter printer')
    fill(s, TEXTS['printerAddress'], PEER_ADDRESS)
    press(s, TEXTS['save'])
    showing_text(s, 'Counter printer')
    s.step(f'the network printer at {PEER_ADDRESS}:{PEER_PORT} is added')


def prepare_offline_sales(s):
    press(s, TEXTS['myShift'])
    asked = len(s.site.requests())
    press(s, TEXTS['prepare'])
    # The preparation is done once its last read (the categories) is answered,
    # the page is no longer busy and the notice banner says so; the screen is
    # kept to show the notice.
    s.site.wait_for_request('the preparation reading the categories',
                            lambda r: r['seq'] > asked and r['target'] == '/api/v1/catalogue/categories', 90)
    s.wait('the register no longer busy', lambda: enabled(element(s, 'push button', TEXTS['prepare'])), 90)
    banner_reads(s, 'status bar', PREPARED['en' if TEXTS['connected'] == EN['connected'] else 'ar'])
    s.desktop.screenshot_screen(s.out / 'offline-prepared.png')
    s.step('offline sales prepared')
    s.desktop.click(button_starting(s, TEXTS['home']))


def banner_texts(window, role):
    """What each region of accessible `role` says, as a screen reader reads it:
    its own text and the texts inside it (the error banner is a "notification",
    the notice banner a "status bar")."""
    regions = []
    for index, region in enumerate(window.elements):
        if region.role != role:
            continue
        inside = [region]
        for element_in in window.elements[index + 1:]:
            if element_in.depth <= region.depth:
                break
            inside.append(element_in)
        regions.append(' '.join(e.label().replace('\ufffc', '').strip() for e in inside if e.label().strip()))
    return regions


def banner_reads(s, role, text, timeout=60.0):
    def reads():
        window = pos_window(s)
        return window is not None and any(text in region for region in banner_texts(window, role))
    wait_for(f'the {role} banner reading "{text}" over the accessibility bus', reads, timeout,
             state=lambda: f'{role} regions {banner_texts(pos_window(s), role)}; {page_texts(s)}')
    s.step(f'the {role} banner reads "{text}"')


def banner_gone(s, role, text, timeout=60.0):
    """No region of `role` says `text` any more: the state it told has ended."""
    def gone():
        window = pos_window(s)
        return window is not None and not any(text in region for region in banner_texts(window, role))
    wait_for(f'the {role} banner no longer reading "{text}"', gone, timeout,
             state=lambda: f'{role} regions {banner_texts(pos_window(s), role)}; {page_texts(s)}')
    s.step(f'the {role} banner no longer reads "{text}"')


def expect_offline_receipt(s, rows):
    """The offline receipt's rows, read after its "pending server sync" line:
    each label followed by its amount."""
    def read_rows():
        window = pos_window(s)
        texts = window.texts() if window is not None else []
        if TEXTS['offlineReceipt'] not in texts:
            return None
        after = texts[texts.index(TEXTS['offlineReceipt']) + 1:]
        found = {label: after[after.index(label) + 1] for label, _ in rows if label in after[:-1]}
        return found if all(amount in found.get(label, '') for label, amount in rows) else None
    wait_for(f'the offline receipt reading {rows} over the accessibility bus', read_rows, 30,
             state=lambda: page_texts(s))
    s.step('the offline receipt\'s item, totals, cash received and change read over the accessibility bus')


def to_payment(s, item, screenshot=None):
    """From the catalogue: one item (the selling screen kept as `screenshot`),
    checkout, then the payment screen."""
    s.desktop.click(button_starting(s, item['name']))
    if screenshot is not None:
        s.wait('the item in the cart', lambda: enabled(button_starting(s, TEXTS['toCheckout'])))
        s.screenshot(pos_window(s), screenshot)
    press_starting(s, TEXTS['toCheckout'])
    press_starting(s, TEXTS['toPayment'], timeout=90)
    element(s, 'push button', TEXTS['complete'])


def pay_cash(s, received):
    fill_amount(s, TEXTS['cashReceived'], received)
    change = text_after(s, TEXTS['change'])
    if CHANGE not in change:
        raise Failure(f'the payment screen shows the change "{change}", not {CHANGE}')


def complete_and_print(s, peer, job, out):
    press(s, TEXTS['complete'])
    showing_text(s, TEXTS['completed'], timeout=90)
    press(s, TEXTS['print'])
    check_raster(peer.wait_for_job(job), out, f'receipt-{job}.bin')
    s.step(f'receipt {job} printed and passes the ESC/POS check')


def new_sale(s):
    press(s, TEXTS['newSale'])
    button_starting(s, TEA['name'])


# ---- the scenario ---------------------------------------------------------------------


def start_services(s, services):
    for service in services:
        service.start()


def pos_selling(s):
    """The selling day end to end (see the module's header)."""
    expect_online()
    s.site.start()
    shop = Shop(s.site)
    shop.serve()
    keyring, peer = Keyring(), PrinterPeer(s.out)
    try:
        start_services(s, (keyring, peer))
        sell_online_day(s, shop, peer)
    finally:
        peer.stop()
        keyring.stop()


def sell_online_day(s, shop, peer):
    s.program.start()
    open_pos(s, TEXTS['connectTitle'])
    sell_online(s, shop, peer, s.screenshots, 'en')
    sell_through_outage(s, shop)
    sell_offline(s, shop)
    restart_offline(s)
    sync_when_back(s, shop)
    retry_uncertain_checkout(s, shop)


def pos_selling_ar(s):
    """Pairing and the two online sales with the POS in Arabic, right to left."""
    expect_online()
    s.site.start()
    shop = Shop(s.site)
    shop.serve()
    keyring, peer = Keyring(), PrinterPeer(s.out)
    try:
        start_services(s, (keyring, peer))
        s.program.start()
        open_pos(s, EN['connectTitle'])
        press(s, 'العربية')
        TEXTS.update(arabic_texts())
        sign_in_screen(s, TEXTS['connectTitle'])
        s.step('the POS speaks Arabic')
        sell_online(s, shop, peer, s.out, 'ar')
        expect_right_to_left(s)
    finally:
        TEXTS.update(EN)
        peer.stop()
        keyring.stop()


def expect_right_to_left(s):
    """The top bar's "More" button sits at the end of the line: on the left, right to left."""
    more = element(s, 'push button', TEXTS['more'])
    x, _, width, _ = read('the place of the POS window', pos_window(s).box)
    if read(f'the place of "{TEXTS["more"]}"', more.center)[0] >= x + width // 2:
        raise Failure('the Arabic POS is not laid out right to left: its "More" button is not on the left')


def sell_online(s, shop, peer, screenshots, language):
    # 1. Pair, register, shift, printer, offline preparation.
    pair_remembered(s, code_as_shown(CODES[0]))
    top_bar_reads(s, TEXTS['connected'])
    choose_register_and_start_shift(s)
    add_network_printer(s)
    prepare_offline_sales(s)

    # 2. Two online sales, each receipt printed.
    s.step('selling online for cash')
    to_payment(s, TEA)
    pay_cash(s, CASH_RECEIVED)
    s.screenshot(pos_window(s), screenshots / f'pos-payment-{language}.png')
    complete_and_print(s, peer, 1, s.out)
    # The receipt is in the document's language, which need not be the POS's.
    window = pos_window(s)
    receipt_change = row_values(window, TEXTS['change']) + row_values(window, EN['change'])
    if not any(CHANGE in text for text in receipt_change):
        raise Failure(f'the receipt shows the change {receipt_change}, not {CHANGE}; {page_texts(s)}')
    new_sale(s)

    s.step('selling online by card')
    to_payment(s, TEA, screenshot=screenshots / f'pos-selling-{language}.png')
    choose(s, TEXTS['method'], TEXTS['card'])
    complete_and_print(s, peer, 2, s.out)
    new_sale(s)
    if shop.executed_checkouts() != 2:
        raise Failure(f'the business executed {shop.executed_checkouts()} checkouts, not 2')


def connection_reads(s, text, timeout=90.0):
    """The top bar's connection line reads `text` ("Connected" or "Offline")."""
    def reads():
        window = pos_window(s)
        return window is not None and any(e.role == 'paragraph' and e.label().strip() == text
                                          for e in window.elements)
    wait_for(f'the top bar reading "{text}"', lambda: s.program.check_alive() or reads(), timeout,
             state=lambda: page_texts(s))
    s.step(f'the top bar reads "{text}"')


def pending_reads(s, count, timeout=90.0):
    """The top bar's pending button shows `count` (none at 0)."""
    label = f'{TEXTS["recovery"]}: {count}'

    def reads():
        window = pos_window(s)
        if window is None:
            return False
        shown = [e for e in window.elements if e.role == 'push button' and e.name.startswith(f'{TEXTS["recovery"]}:')]
        return (not shown) if count == 0 else any(e.name == label for e in shown)
    wait_for(f'the top bar showing {count} pending', lambda: s.program.check_alive() or reads(), timeout,
             state=lambda: page_texts(s))


def go_offline(s, shop):
    shop.unreachable()
    default_route(False)
    connection_reads(s, TEXTS['offline'])


def come_back(s, shop, faults=()):
    shop.reachable(faults)
    default_route(True)


def sell_for_cash_offline(s):
    """Tea for cash from the catalogue while offline: the total offers cash alone."""
    to_payment(s, TEA)
    offered = options_of(element(s, 'combo box', TEXTS['method']))
    if offered != [TEXTS['cash']]:
        raise Failure(f'an offline total offers {offered}, not cash alone')
    pay_cash(s, CASH_RECEIVED)
    press(s, TEXTS['complete'])
    showing_text(s, TEXTS['offlineSaved'], timeout=90)


def sell_through_outage(s, shop):
    # 3a. The business stops answering; the network and its default route stay,
    # so the web engine still reports a network: the POS finds out by itself.
    route = run('ip', 'route', 'show', 'default')
    executed = shop.executed_checkouts()
    s.step('the business stops answering; the default route stays')
    shop.silent(True)
    began = time.monotonic()
    connection_reads(s, TEXTS['offline'], timeout=35)
    s.step(f'"{TEXTS["offline"]}" {time.monotonic() - began:.1f} s after the business stopped answering')
    sell_for_cash_offline(s)
    banner_reads(s, 'status bar', OFFLINE_SAVED)
    expect_offline_receipt(s, [(f'1 × {TEA["name"]}', '20.00'), (TEXTS['subtotal'], '20.00'), (TEXTS['tax'], '0.00'),
                               (TEXTS['total'], '20.00'), (TEXTS['cashReceived'], '50.00'), (TEXTS['change'], CHANGE)])
    pending_reads(s, 1)
    # The cashier's own try while the business is still silent fails aloud.
    press(s, f'{TEXTS["recovery"]}: 1')
    press(s, TEXTS['reconnect'])
    banner_reads(s, 'notification', NOTHING_SENT)
    s.step('the business answers again; the next tick reconnects and syncs')
    shop.silent(False)
    back = time.monotonic()
    pending_reads(s, 0, timeout=45)
    connection_reads(s, TEXTS['connected'], timeout=15)
    s.step(f'synced {time.monotonic() - back:.1f} s after the business answered again')
    offline_sales = [sale for sale in shop.state()['sales'] if sale.get('offline')]
    keys = shop.checkout_keys()
    if len(offline_sales) != 1 or keys.count(offline_sales[0]['checkoutKey']) != 1 \
            or shop.executed_checkouts() != executed + 1:
        raise Failure(f'the outage sale did not sync exactly once: {offline_sales}, checkout keys {keys}')
    if run('ip', 'route', 'show', 'default') != route:
        raise Failure('the default route changed during the outage')
    s.step('the outage sale synced exactly once; the default route never changed')
    s.desktop.click(button_starting(s, TEXTS['home']))
    new_sale(s)


def sell_offline(s, shop):
    # 3b. Offline, the network down too: cash only, saved on the device, one pending.
    s.step('going offline')
    go_offline(s, shop)
    sell_for_cash_offline(s)
    pending_reads(s, 1)
    s.step('the offline cash sale is saved; one pending')


def restart_offline(s):
    # 4. SIGKILL once the count is saved; the restart still offline.
    wait_for('preferences.json holding posPending 1', lambda: saved_pending() == 1, timeout=60,
             state=lambda: f'posPending {saved_pending()!r}')
    os.kill(s.program.pid, signal.SIGKILL)
    s.program.process.wait()
    s.program.process = None
    s.step('killed with SIGKILL; starting again offline')
    s.program.start()
    s.wait('the launcher showing the waiting count',
           lambda: any('Waiting to sync: 1.' in text for text in s.launcher(90).texts()), timeout=90)
    first = open_pos(s, (TEXTS['connectTitle'], TEXTS['unlockTitle']))
    if first.find('heading', TEXTS['unlockTitle']) is None:
        press(s, TEXTS['unlock'])
    unlock(s)
    connection_reads(s, TEXTS['offline'])
    button_starting(s, TEA['name'])
    pending_reads(s, 1)
    press(s, f'{TEXTS["recovery"]}: 1')
    showing_text(s, TEXTS['waiting'])
    s.step('the register came back offline; the sale waits to sync')


def sync_when_back(s, shop):
    # 5. Back online: the engine's online event runs the sync.
    s.step('the business answers again and the route is back')
    come_back(s, shop)
    pending_reads(s, 0, timeout=120)
    showing_text(s, TEXTS['noPending'])
    sales = shop.state()['sales']
    offline_sales = [sale for sale in sales if sale.get('offline')]
    if len(offline_sales) != 2:  # the outage's and this one
        raise Failure(f'the business recorded {len(offline_sales)} offline sales: {offline_sales}')
    under_key = [sale for sale in sales if sale['checkoutKey'] == offline_sales[-1]['checkoutKey']]
    if len(under_key) != 1 or shop.executed_checkouts() != 4:
        raise Failure(f'the business executed {shop.executed_checkouts()} checkouts, not 4')
    s.step('the offline sale synced: executed once')


def retry_uncertain_checkout(s, shop):
    # 6. A checkout recorded whose answer is lost: uncertain, and the POS
    # offline at once; /me stays silent, so it waits through the close guard;
    # once the business answers, the sync resends it with the same key.
    # Cut after the head: a connection cut before it, when reused, is retried by
    # the HTTP client on a fresh one, and that retry would get the answer.
    shop.reachable([{'op': 'checkout', 'record': True, 'drop': 'after_head', 'times': 1},
                    {'op': 'me', 'drop': 'before_head'}])
    s.desktop.click(button_starting(s, TEXTS['home']))
    to_payment(s, TEA)
    pay_cash(s, CASH_RECEIVED)
    press(s, TEXTS['complete'])
    pending_reads(s, 1, timeout=120)
    banner_reads(s, 'notification', NO_ANSWER)
    connection_reads(s, TEXTS['offline'], timeout=15)
    s.step('the checkout answer was lost: one pending, offline at once; closing the POS')
    close_pos(s)
    dialog = s.wait('the close guard asking about 1 waiting sale', lambda: guard_dialog(s, 1))
    s.click(dialog, 'push button', 'Keep Open')
    s.wait('the close guard gone', lambda: guard_dialog(s, 1) is None)
    if pos_window(s) is None:
        raise Failure(f'"Keep Open" did not keep the POS window: {s.state()}')
    press(s, f'{TEXTS["recovery"]}: 1')
    showing_text(s, TEXTS['uncertain'])
    shop.reachable()
    pending_reads(s, 0, timeout=60)
    expect_resent(shop, 5)
    # The doubt the banner told of ended with the replay, and the banner with it.
    banner_gone(s, 'notification', NO_ANSWER, timeout=15)
    s.step('the lost answer was replayed by the sync once the business answered')

    # A checkout the server still holds in flight: uncertain while online, and
    # the cashier's "Retry original operation" replays it.
    shop.reachable([{'op': 'checkout', 'record': True, 'inFlight': True, 'times': 1}])
    s.desktop.click(button_starting(s, TEXTS['home']))
    new_sale(s)
    to_payment(s, TEA)
    pay_cash(s, CASH_RECEIVED)
    press(s, TEXTS['complete'])
    pending_reads(s, 1, timeout=120)
    press(s, f'{TEXTS["recovery"]}: 1')
    showing_text(s, TEXTS['uncertain'])
    press(s, TEXTS['retry'])
    pending_reads(s, 0, timeout=120)
    expect_resent(shop, 6)
    s.step('the retry was replayed; nothing pending; closing the POS')
    close_pos(s)
    s.wait('the POS window closed', lambda: pos_window(s) is None)
    if s.desktop.dialogs(s.program.pid):
        raise Failure(f'closing with nothing pending asked: {s.state()}')


def expect_resent(shop, executed):
    keys = shop.checkout_keys()
    if len(keys) < 2 or keys[-1] != keys[-2]:
        raise Failure(f'the resend did not use the same key: {keys}')
    if shop.executed_checkouts() != executed:
        raise Failure(f'the business executed {shop.executed_checkouts()} checkouts, not {executed} '
                      '(the resend was executed)')


def guard_dialog(s, count):
    wanted = f'Waiting to sync with your business: {count} (sales and register operations).'
    for dialog in s.desktop.dialogs(s.program.pid):
        if any(wanted in text for text in dialog.texts()):
            return dialog
    return None


def close_pos(s):
    """Asks the window manager to close the POS window, as its close button does."""
    windows = s.wait('the POS window mapped on the X screen',
                     lambda: s.desktop.viewable_x_windows('Point of Sale$'))
    run('xdotool', 'windowactivate', '--sync', windows[0], 'key', '--clearmodifiers', 'alt+F4')
