"""The demo's check, as a person would do it: the workspace opened from the
launcher and an order's receipt printed from the dashboard (refused until the
demo printer is approved, then sent); Point of Sale opened from the menu,
paired with a cashier connection code, the register chosen, the
printer's test page printed, a shift started, an espresso sold for cash, its
receipt printed and its tax QR code and barcode read back (zbarimg) as the
shop's own; the same in Arabic; then the shift closed with the float and both
sales expected and the cash handed to the treasury."""

import base64
import pathlib
import re
import subprocess
import sys
import time

from desktop import Desktop, Failure, field_text, run, wait_for

import business

LAUNCHER_PAGE = r'^tavrenhold-app://localhost/'
DASHBOARD_PAGE = r'^https://demo\.tavrenhold\.test/dashboard'
APPROVALS_PAGE = r'^tavrenhold-app://localhost/printers\.html$'
POS_PAGE = r'^tavrenhold-app://localhost/pos/index\.html$'
POS_TITLE = 'Tavrenhold — Point of Sale'
# The launcher's, the menu's and the printer approvals' texts (English).
ADDRESS_FIELD = 'Business website address'
OPEN_WORKSPACE = 'Open workspace'
WORKSPACE_MENU = 'Workspace'
APPROVALS_ITEM = 'Thermal Printer Approvals…'
POS_ITEM = 'Point of Sale'
PRINTER_HOST = 'Private printer IP address'
APPROVE = 'Approve printer'
# The demo dashboard's.
PRINT_RECEIPT = 'Print receipt'
NOT_APPROVED = 'Approve this printer in Desktop printer approvals first.'
SENT = 'Sent to the printer'
# The POS's own texts (English); SELLING also in Arabic, from the POS's table.
BUSINESS_FIELD = 'Business URL or app domain'
CODE_FIELD = 'Cashier connection code'
CONNECT = 'Connect'
CHOOSE_REGISTER = 'Choose this terminal’s register'
USE_REGISTER = 'Use this cash register'
MORE = 'More'
PRINTERS = 'Printers'
TEST_PRINT = 'Test print'
OPENING_CASH = 'Opening cash'
MY_SHIFT = 'My shift'
TO_CHECKOUT = 'Proceed to checkout'
TO_PAYMENT = 'Proceed to payment'
CASH_RECEIVED = 'Cash received'
COMPLETE = 'Complete sale'
COMPLETED = 'Sale completed'
PRINT = 'Print'
HOME = 'Home'
EXPECTED_CASH = 'Expected cash:'
CLOSE_SHIFT = 'Close shift'
COUNTED = 'Counted cash'
REVIEW_CLOSE = 'Review shift closing'
CONFIRM_CLOSE = 'Confirm and close shift'
SHIFT_CLOSED = 'Cash shift closed'
OPENING = 100
# What is sold, and what its receipt's tax QR code must say of it: prices
# include VAT at 15 %.
SOLD = business.CATALOGUE['products'][0]
SOLD_TOTAL = f'{SOLD["price"]:.2f}'
SOLD_VAT = f'{SOLD["price"] - round(SOLD["price"] / 1.15, 2):.2f}'
SALE_NUMBER = re.compile(r'^S-\d{5}$')
# What a cash sale and its receipt take, by the POS's language.
SELLING = {'toCheckout': TO_CHECKOUT, 'toPayment': TO_PAYMENT, 'cashReceived': CASH_RECEIVED,
           'complete': COMPLETE, 'completed': COMPLETED, 'print': PRINT, 'newSale': 'New sale', 'more': MORE}
POS_TEXTS = pathlib.Path(__file__).resolve().parents[2] / 'pos' / 'web' / 'src' / 'texts' / 'interface-texts.js'


def arabic(texts):
    """The same texts in Arabic, as the POS's own text table gives them."""
    table = {}
    for english, arabic_text in re.findall(r"^\s*\w+: \['((?:[^'\\]|\\.)*)', '((?:[^'\\]|\\.)*)'\]",
                                           POS_TEXTS.read_text(encoding='utf-8'), re.M):
        table.setdefault(english, arabic_text)
    missing = [text for text in texts.values() if text not in table]
    if missing:
        raise Failure(f'the POS text table has no Arabic for {missing}')
    return {name: table[text] for name, text in texts.items()}

started = time.monotonic()


def step(text):
    print(f'demo check: [{time.monotonic() - started:6.1f} s] {text}', file=sys.stderr, flush=True)


class Person:
    def __init__(self, program):
        self.program = program
        self.desktop = Desktop()

    def state(self):
        """What the program's windows show, their pages' texts past the menu bar."""
        shown = []
        for window in self.desktop.windows(self.program.pid):
            page = next((i for i, e in enumerate(window.elements) if e.role == 'document web'), 0)
            texts = [e.label().strip() for e in window.elements[page:] if e.label().strip()]
            shown.append(f'window "{window.title}" at {window.page_address}: {texts[:60]}')
        return '; '.join(shown) or 'no window of the program on the screen'

    def wait(self, what, probe, timeout=60.0):
        def checked():
            self.program.check_alive()
            return probe()
        return wait_for(what, checked, timeout=timeout, state=self.state)

    def window(self, pattern):
        return self.desktop.window_showing(self.program.pid, pattern)

    def element(self, pattern, role, label):
        window = self.window(pattern)
        return window.find(role, label) if window is not None else None

    def wait_element(self, pattern, role, label, timeout=60.0):
        return self.wait(f'the {role} "{label}"', lambda: self.element(pattern, role, label), timeout)

    def click(self, pattern, role, label, timeout=60.0):
        self.desktop.click(self.wait_element(pattern, role, label, timeout))

    def fill(self, pattern, role, label, text, shown=None):
        """Types text into a field, once it shows the focus; again when keys were lost."""
        for _ in range(3):
            self.click(pattern, role, label)
            self.wait(f'the field "{label}" taking the focus',
                      lambda: (lambda f: f is not None and f.focused())(self.element(pattern, role, label)),
                      timeout=30)
            self.desktop.key('ctrl+a')
            self.desktop.type_text(text)
            expected = shown(text) if shown else text
            try:
                wait_for(f'the typed "{label}"', lambda: self.element(pattern, role, label).text == expected,
                         timeout=10)
                return
            except Failure:
                step(f'the field "{label}" did not take the whole text; typing again')
        raise Failure(f'the field "{label}" does not take the typed text')

    def button_starting(self, text, timeout=60.0):
        """The POS page's push button whose name starts with `text` (a
        catalogue tile names its item, then its price), once it is enabled."""
        def enabled():
            window = self.window(POS_PAGE)
            for found in window.elements if window is not None else []:
                if found.role == 'push button' and found.label().startswith(text) and found.showing() \
                        and found.accessible.get_state_set().contains(_enabled()):
                    return found
            return None
        return self.wait(f'the button "{text}…" enabled', enabled, timeout)

    def scroll_to_button(self, label, timeout=60.0, rtl=False):
        """The enabled push button `label` of the POS page, scrolled into
        sight with the mouse wheel over the sale's side of the page (the
        receipt is taller than the window; in Arabic the page is mirrored)."""
        def shown():
            window = self.window(POS_PAGE)
            found = window.find('push button', label) if window is not None else None
            if found is not None and found.showing() and found.accessible.get_state_set().contains(_enabled()):
                return found
            if window is not None:
                x, y, width, height = window.box()
                across = width * 3 // 4 if rtl else width // 4
                run('xdotool', 'mousemove', str(x + across), str(y + height // 2), 'click', '--repeat', '3', '5')
            return None
        return self.wait(f'the button "{label}" enabled, in sight', shown, timeout)

    def fill_amount(self, label, amount):
        """Types an amount into a number field (a spin button, whose text is read
        from its inner entry)."""
        def field():
            window = self.window(POS_PAGE)
            if window is None:
                return None
            # Named by its label; its text is the value typed.
            return next((e for e in window.elements if e.role in ('spin button', 'entry')
                         and e.name.startswith(label) and e.showing()), None)
        for _ in range(3):
            self.desktop.click(self.wait(f'the field "{label}"', field))
            time.sleep(0.5)  # the click's focus reaching the page
            self.desktop.key('ctrl+a', 'BackSpace')
            self.desktop.type_text(amount)
            try:
                wait_for(f'the field "{label}" holding {amount}', lambda: amount in field_text(field().accessible),
                         timeout=10)
                return
            except Failure:
                step(f'the field "{label}" did not take {amount}; typing again')
        raise Failure(f'the field "{label}" does not take {amount}')

    def menu_item(self, pattern, menu, item):
        """Chooses `item` of the menu bar's `menu` in the window showing `pattern`."""
        self.click(pattern, 'menu', menu)
        def shown():
            window = self.window(pattern)
            found = window.find('menu item', item) if window is not None else None
            return found if found is not None and found.showing() else None
        self.desktop.click(self.wait(f'the menu item "{item}"', shown, timeout=30))

    def shows_line(self, pattern, start, value):
        """A text that starts with `start` and holds `value` (an amount after its currency sign)."""
        window = self.window(pattern)
        return window is not None and any(seen.startswith(start) and value in seen for seen in window.texts())

    def shows_text(self, pattern, text):
        window = self.window(pattern)
        return window is not None and any(text in seen for seen in window.texts())


def walk_through(program, address, code, printer, printed):
    """The dashboard's receipt printed, then Point of Sale's road."""
    person = Person(program)
    person.wait('the launcher with "Open Point of Sale"',
                lambda: person.element(LAUNCHER_PAGE, 'push button', 'Open Point of Sale'), timeout=120)
    # The start-up watch may show the launcher again 4 s after start: let it pass.
    time.sleep(5)
    print_from_dashboard(person, address, printed)
    step('opening Point of Sale from the menu (the launcher has gone)')
    person.menu_item(DASHBOARD_PAGE, WORKSPACE_MENU, POS_ITEM)
    person.wait('the POS window', lambda: (lambda w: w is not None and w.title == POS_TITLE)(person.window(POS_PAGE)))
    pair_and_sell(person, address, code, printer, printed)


def print_from_dashboard(person, address, printed):
    """The workspace opened on the dashboard; an order's receipt refused for
    a printer not approved, the printer approved, the receipt printed."""
    step(f'opening the workspace of {address}')
    person.fill(LAUNCHER_PAGE, 'entry', ADDRESS_FIELD, address)
    person.click(LAUNCHER_PAGE, 'push button', OPEN_WORKSPACE)
    person.wait_element(DASHBOARD_PAGE, 'push button', PRINT_RECEIPT, timeout=90)
    step('printing an order\'s receipt before the printer is approved')
    person.click(DASHBOARD_PAGE, 'push button', PRINT_RECEIPT)
    person.wait(f'the order saying "{NOT_APPROVED}"', lambda: person.shows_text(DASHBOARD_PAGE, NOT_APPROVED))

    step('approving the demo printer')
    person.menu_item(DASHBOARD_PAGE, WORKSPACE_MENU, APPROVALS_ITEM)
    person.wait_element(APPROVALS_PAGE, 'push button', APPROVE)
    for _ in range(3):  # the connection list: its second choice, the network printer
        person.desktop.click(person.wait_element(APPROVALS_PAGE, 'combo box', None))
        time.sleep(0.5)
        person.desktop.key('Down', 'Return')
        if person.element(APPROVALS_PAGE, 'entry', PRINTER_HOST) is not None:
            break
    person.fill(APPROVALS_PAGE, 'entry', PRINTER_HOST, business.PRINTER_ADDRESS)
    person.click(APPROVALS_PAGE, 'push button', APPROVE)
    approved = f'{business.PRINTER_ADDRESS}:{business.PRINTER_PORT}'
    person.wait(f'{approved} among the approved printers', lambda: person.shows_text(APPROVALS_PAGE, approved))

    step('printing the order\'s receipt again')
    job = next_job(printed)
    person.click(DASHBOARD_PAGE, 'push button', PRINT_RECEIPT)
    person.wait(f'the order saying "{SENT}"', lambda: person.shows_text(DASHBOARD_PAGE, SENT), timeout=90)
    person.wait(f'the demo printer drawing {job}', job.exists, timeout=60)
    step('the order\'s receipt came out of the demo printer')


def next_job(printed):
    """The picture the demo printer will draw of the next job."""
    return printed / f'job-{len(list(printed.glob("job-*.bin"))) + 1}.png'


def pair_and_sell(person, address, code, printer, printed):
    step(f'pairing with {address} and a connection code')
    person.fill(POS_PAGE, 'entry', BUSINESS_FIELD, address)
    # A code field shows a dot for each digit typed.
    person.fill(POS_PAGE, 'password text', CODE_FIELD, code, shown=lambda text: '•' * len(text))
    person.click(POS_PAGE, 'push button', CONNECT)

    step('choosing the register and starting the shift')
    choose_register(person)
    person.fill_amount(OPENING_CASH, str(OPENING))
    person.desktop.key('Return')  # the form's own "Start shift"; the top bar has one too
    person.wait_element(POS_PAGE, 'push button', MY_SHIFT)

    step('printing the test page')
    person.click(POS_PAGE, 'push button', MORE)
    person.click(POS_PAGE, 'push button', PRINTERS)
    person.wait_element(POS_PAGE, 'heading', PRINTERS)
    if not person.shows_text(POS_PAGE, printer):
        raise Failure(f'the register\'s printers do not list "{printer}": {person.state()}')
    image = next_job(printed)
    # Beneath the form that adds a printer: scrolled into sight, as a person would.
    person.desktop.click(person.scroll_to_button(TEST_PRINT))

    step(f'waiting for the demo printer\'s image {image}')
    person.wait(f'the demo printer drawing {image}', image.exists, timeout=60)
    step('the test page came out of the demo printer')

    step(f'selling {SOLD["name"]} for cash and printing its receipt')
    person.desktop.click(person.button_starting(HOME))
    sell_and_print(person, printed, SELLING, SOLD['name'])
    in_arabic = arabic(SELLING)
    step(f'in Arabic: selling {SOLD["nameAr"]} for cash and printing its receipt')
    switch_language(person, SELLING, 'العربية', in_arabic)
    sell_and_print(person, printed, in_arabic, SOLD['nameAr'], rtl=True)
    switch_language(person, in_arabic, 'English', SELLING)

    expected = f'{OPENING + 2 * SOLD["price"]:.2f}'
    step(f'closing the shift: {expected} expected (the float and both sales), handed to the treasury')
    person.click(POS_PAGE, 'push button', MY_SHIFT)
    person.wait(f'the expected cash of {expected} (the float and both sales)',
                lambda: person.shows_line(POS_PAGE, EXPECTED_CASH, expected))
    person.desktop.click(person.scroll_to_button(CLOSE_SHIFT))
    person.fill_amount(COUNTED, expected)
    person.wait(f'the treasury "{business.SAFE_NAME}" offered to take the cash',
                lambda: person.shows_text(POS_PAGE, business.SAFE_NAME))
    person.desktop.click(person.scroll_to_button(REVIEW_CLOSE))
    person.desktop.click(person.scroll_to_button(CONFIRM_CLOSE))
    person.wait(f'"{SHIFT_CLOSED}" on the screen', lambda: person.shows_text(POS_PAGE, SHIFT_CLOSED), timeout=90)
    step('the shift is closed')


def sell_and_print(person, printed, texts, name, rtl=False):
    """One `name` sold for cash from the catalogue in the POS's language
    (`texts`), its receipt printed and its codes read back, then a new sale."""
    person.desktop.click(person.button_starting(name, timeout=90))
    person.desktop.click(person.button_starting(texts['toCheckout']))
    person.desktop.click(person.button_starting(texts['toPayment'], timeout=90))
    person.fill_amount(texts['cashReceived'], '20')
    person.desktop.click(person.button_starting(texts['complete']))
    person.wait(f'"{texts["completed"]}" on the screen', lambda: person.shows_text(POS_PAGE, texts['completed']),
                timeout=90)
    receipt = next_job(printed)
    person.desktop.click(person.scroll_to_button(texts['print'], rtl=rtl))
    person.wait(f'the demo printer drawing the receipt {receipt}', receipt.exists, timeout=90)
    read_receipt_codes(receipt)
    person.desktop.click(person.button_starting(texts['newSale']))


def switch_language(person, texts, language_button, then):
    """The POS switched from its More menu (named in `texts`) to the other
    language, whose texts are `then`."""
    person.click(POS_PAGE, 'push button', texts['more'])
    person.click(POS_PAGE, 'push button', language_button)
    person.wait_element(POS_PAGE, 'push button', then['more'])


def read_receipt_codes(picture):
    """The printed receipt's QR code holds the shop's tax payload for the sale,
    and its barcode the sale number."""
    read = subprocess.run(['zbarimg', '-q', str(picture)], capture_output=True, text=True, check=False, timeout=60)
    symbols = dict(line.split(':', 1) for line in read.stdout.splitlines() if ':' in line)
    if 'QR-Code' not in symbols or 'CODE-128' not in symbols:
        raise Failure(f'the receipt\'s codes do not read back from {picture}: zbarimg found {symbols or "nothing"} '
                      f'({read.stderr.strip()})')
    fields = tax_fields(symbols['QR-Code'])
    wanted = {1: business.SHOP_NAME, 2: business.VAT_NUMBER, 4: SOLD_TOTAL, 5: SOLD_VAT}
    if any(fields.get(tag) != value for tag, value in wanted.items()) or not re.match(r'^\d{4}-\d\d-\d\dT', fields.get(3, '')):
        raise Failure(f'the receipt\'s QR code holds {fields}, not the shop\'s tax payload {wanted} with the time')
    if not SALE_NUMBER.match(symbols['CODE-128']):
        raise Failure(f'the receipt\'s barcode reads {symbols["CODE-128"]!r}, not a sale number')
    step(f'the receipt\'s QR code reads {fields}; its barcode {symbols["CODE-128"]}')


def tax_fields(payload):
    """The TLV fields of a tax QR payload, by tag."""
    try:
        data = base64.b64decode(payload, validate=True)
    except ValueError as error:
        raise Failure(f'the receipt\'s QR code is not Base64: {payload!r}') from error
    fields, at = {}, 0
    while at + 2 <= len(data):
        tag, length = data[at], data[at + 1]
        fields[tag] = data[at + 2:at + 2 + length].decode(errors='replace')
        at += 2 + length
    return fields


def choose_register(person):
    """The register list of the set-up panel (the page's last drop-down; the
    header has the branch and register ones): opened with the mouse, its one
    register chosen with the keyboard."""
    def panel_list():
        window = person.window(POS_PAGE)
        found = [e for e in window.elements if e.role == 'combo box'] if window is not None else []
        return found[-1] if found and person.element(POS_PAGE, 'heading', CHOOSE_REGISTER) else None
    for _ in range(3):
        person.desktop.click(person.wait('the register list', panel_list, timeout=90))
        time.sleep(0.5)
        person.desktop.key('Down', 'Return')
        button = person.wait_element(POS_PAGE, 'push button', USE_REGISTER)
        if button.accessible.get_state_set().contains(_enabled()):
            person.desktop.click(button)
            person.wait('the register chosen', lambda: person.element(POS_PAGE, 'heading', CHOOSE_REGISTER) is None,
                        timeout=60)
            return
        step('the register was not taken; choosing again')
    raise Failure(f'the register cannot be chosen: {person.state()}')


def _enabled():
    from gi.repository import Atspi  # pylint: disable=import-outside-toplevel
    return Atspi.StateType.ENABLED
