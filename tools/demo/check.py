"""The demo's check, as a person would do it: Point of Sale opened from the
launcher, paired with a cashier connection code, the register chosen, the
printer's test page printed; passed once the demo printer has drawn it."""

import sys
import time

from desktop import Desktop, Failure, wait_for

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

    step('choosing the register')
    choose_register(person)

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
