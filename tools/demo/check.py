"""The demo's check, as a person would do it: Point of Sale opened from the
launcher, paired with a cashier connection code, the register chosen, the
printer's test page printed, a shift started, an espresso sold for cash and
its receipt printed; passed once the demo printer has drawn the receipt and
its tax QR code and barcode read back (zbarimg) as the shop's own."""

import base64
import re
import subprocess
import sys
import time

from desktop import Desktop, Failure, run, wait_for

import business

LAUNCHER_PAGE = r'^tavrenhold-app://localhost/'
POS_PAGE = r'^tavrenhold-app://localhost/pos/index\.html$'
POS_TITLE = 'Tavrenhold — Point of Sale'
# The POS's own texts (English).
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
# What is sold, and what its receipt's tax QR code must say of it: prices
# include VAT at 15 %.
SOLD = business.CATALOGUE['products'][0]
SOLD_TOTAL = f'{SOLD["price"]:.2f}'
SOLD_VAT = f'{SOLD["price"] - round(SOLD["price"] / 1.15, 2):.2f}'
SALE_NUMBER = re.compile(r'^S-\d{5}$')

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

    def scroll_to_button(self, label, timeout=60.0):
        """The enabled push button `label` of the POS page, scrolled into
        sight with the mouse wheel over the sale's side of the page (the
        receipt is taller than the window)."""
        def shown():
            window = self.window(POS_PAGE)
            found = window.find('push button', label) if window is not None else None
            if found is not None and found.showing() and found.accessible.get_state_set().contains(_enabled()):
                return found
            if window is not None:
                x, y, width, height = window.box()
                run('xdotool', 'mousemove', str(x + width // 4), str(y + height // 2), 'click', '--repeat', '3', '5')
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
                wait_for(f'the field "{label}" holding {amount}', lambda: amount in _text_of(field().accessible),
                         timeout=10)
                return
            except Failure:
                step(f'the field "{label}" did not take {amount}; typing again')
        raise Failure(f'the field "{label}" does not take {amount}')

    def shows_text(self, pattern, text):
        window = self.window(pattern)
        return window is not None and any(text in seen for seen in window.texts())


def pair_and_print(program, business, code, printer, printed):
    person = Person(program)
    person.wait('the launcher with "Open Point of Sale"',
                lambda: person.element(LAUNCHER_PAGE, 'push button', 'Open Point of Sale'), timeout=120)
    # The start-up watch may show the launcher again 4 s after start: let it pass.
    time.sleep(5)
    step('opening Point of Sale from the launcher')
    person.click(LAUNCHER_PAGE, 'push button', 'Open Point of Sale')
    person.wait('the POS window', lambda: (lambda w: w is not None and w.title == POS_TITLE)(person.window(POS_PAGE)))

    step(f'pairing with {business} and a connection code')
    person.fill(POS_PAGE, 'entry', BUSINESS_FIELD, business)
    # A code field shows a dot for each digit typed.
    person.fill(POS_PAGE, 'password text', CODE_FIELD, code, shown=lambda text: '•' * len(text))
    person.click(POS_PAGE, 'push button', CONNECT)

    step('choosing the register and starting the shift')
    choose_register(person)
    person.fill_amount(OPENING_CASH, '100')
    person.desktop.key('Return')  # the form's own "Start shift"; the top bar has one too
    person.wait_element(POS_PAGE, 'push button', MY_SHIFT)

    step('printing the test page')
    person.click(POS_PAGE, 'push button', MORE)
    person.click(POS_PAGE, 'push button', PRINTERS)
    person.wait_element(POS_PAGE, 'heading', PRINTERS)
    if not person.shows_text(POS_PAGE, printer):
        raise Failure(f'the register\'s printers do not list "{printer}": {person.state()}')
    person.click(POS_PAGE, 'push button', TEST_PRINT)

    image = printed / 'job-1.png'
    step(f'waiting for the demo printer\'s image {image}')
    person.wait(f'the demo printer drawing {image}', image.exists, timeout=60)
    step('the test page came out of the demo printer')

    step(f'selling {SOLD["name"]} for cash and printing its receipt')
    person.desktop.click(person.button_starting(HOME))
    person.desktop.click(person.button_starting(SOLD['name'], timeout=90))
    person.desktop.click(person.button_starting(TO_CHECKOUT))
    person.desktop.click(person.button_starting(TO_PAYMENT, timeout=90))
    person.fill_amount(CASH_RECEIVED, '20')
    person.desktop.click(person.button_starting(COMPLETE))
    person.wait(f'"{COMPLETED}" on the screen', lambda: person.shows_text(POS_PAGE, COMPLETED), timeout=90)
    person.desktop.click(person.scroll_to_button(PRINT))
    receipt = printed / 'job-2.png'
    person.wait(f'the demo printer drawing the receipt {receipt}', receipt.exists, timeout=90)
    read_receipt_codes(receipt)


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


def _text_of(node, depth=0):
    """The text a field holds: its own, or its inner entry's."""
    from gi.repository import Atspi  # pylint: disable=import-outside-toplevel
    if 'Text' in node.get_interfaces():
        text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ''
        if text.strip('\ufffc'):
            return text
    for index in range(node.get_child_count() if depth < 3 else 0):
        child = node.get_child_at_index(index)
        found = _text_of(child, depth + 1) if child is not None else ''
        if found:
            return found
    return ''


def _enabled():
    from gi.repository import Atspi  # pylint: disable=import-outside-toplevel
    return Atspi.StateType.ENABLED
