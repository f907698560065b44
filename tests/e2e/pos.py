"""The Point of Sale as a cashier meets it, for every scenario that sells or
runs the register (and for demonstrations that pair a register): the test
business's POS API on the website, opening the POS window, pairing with a
connection code, unlocking the remembered session, and reading and filling
the POS page's controls by their visible labels.

    import pos
    shop = pos.serve_shop(s.site)          # before the site and the program start
    s.start_service(pos.Keyring())         # where a remembered session keeps its key
    pos.expect_online()                    # the sandbox's --online, as the engine sees it
    window = pos.open_pos(s)               # from the launcher
    pos.pair(s, shop.code, device_password='counter-7-key')
    pos.choose_register(s, pos.SHOP['register'])

Every step acts with the mouse and the keyboard and waits for what a person
would look for; a step that does not come true fails naming what was seen."""

import subprocess
import time

import website as business_site
from desktop import Failure, read, run, wait_for
from gi.repository import Atspi, Gio, GLib  # noqa: E402  (after desktop, which picks the versions)

POS_PAGE = r'^tavrenhold-app://localhost/pos/index\.html$'
LAUNCHER_ONLY = r'^tavrenhold-app://localhost/(index\.html)?$'

# The test business's shop: one branch, one register, a shift schedule, a safe
# and a staff member to hand the cash to.
SHOP = {
    'business': 'Test shop',
    'branch': 'Main branch',
    'register': 'Front counter',
    'shift': 'Morning',
    'safe': 'Main safe',
    'staff': 'Huda Saleh',
}

# The POS page's own texts, as a cashier reads them.
EN = {
    'connectTitle': 'Connect to your business',
    'protectTitle': 'Protect this device',
    'unlockTitle': 'Unlock saved session',
    'address': 'Business URL or app domain',
    'code': 'Cashier connection code',
    'remember': 'Keep this device connected',
    'continue': 'Continue',
    'connect': 'Connect',
    'connectDevice': 'Connect this device',
    'devicePassword': 'Device unlock password',
    'confirmPassword': 'Confirm device password',
    'unlock': 'Unlock saved session',
    'language': 'العربية',
    'chooseRegister': 'Choose this terminal’s register',
    'useRegister': 'Use this cash register',
    'connected': 'Connected',
    'startShift': 'Start shift',
    'opening': 'Opening cash',
    'myShift': 'My shift',
    'shiftOpen': 'Shift open',
    'closeShift': 'Close shift',
    'counted': 'Counted cash',
    'recipient': 'Cash recipient',
    'review': 'Review shift closing',
    'confirmClose': 'Confirm and close shift',
    'shiftClosed': 'Cash shift closed',
    'businessDay': 'Business day',
    'reason': 'Reason',
    'closeDay': 'Close business day',
    'confirmCloseDay': 'Confirm and close business day',
    'closeDayWarning': ('Closing the business day locks it for this branch. '
                        'Confirm only when all orders and shifts are finished.'),
}
AR = {
    'connectTitle': 'الاتصال بنشاطك التجاري',
    'connectHelp': 'أدخل عنوان نشاطك التجاري ورمز ربط الكاشير المكوّن من 12 رقمًا من التطبيق.',
    'address': 'رابط النشاط التجاري أو نطاق التطبيق',
    'code': 'رمز ربط الكاشير',
    'remember': 'إبقاء هذا الجهاز متصلاً',
    'connect': 'اتصال',
    'language': 'English',
}

# ---- the business's side ---------------------------------------------------------


class Shop:
    """The POS API of the test business, on its website: the token endpoint
    with the connection codes it has issued, and the shop's data."""

    def __init__(self, site, codes):
        self.site = site
        self.codes = list(codes)

    @property
    def code(self):
        """The next unused connection code, written as the main app shows it."""
        digits = self.codes.pop(0)
        return f'{digits[0:4]} {digits[4:8]} {digits[8:12]}'

    def state(self):
        return self.site.state('pos-shop')

    def tokens(self):
        return self.site.state('pos-api')

    def writes(self, path):
        """The register writes the business carried out at `path` (replays not counted)."""
        return [entry for entry in self.state().get('actions', []) if entry['path'] == path]


def shop_state():
    """The shop the POS loads: the member's scopes include the cash register and
    the business-day close, and the branch's configuration grants closing it."""
    return {
        'principal': {
            'kind': 'member',
            'member': {'id': 'm1', 'name': 'Amal Saleh',
                       'user': {'firstName': 'Amal', 'lastName': 'Saleh', 'email': 'amal@example.test'}},
            'tenant': {'id': 't1', 'timezone': 'Asia/Riyadh'},
            'scopes': ['sales:create', 'sales:view', 'cashRegister:manage', 'catalogue:view',
                       'restaurantOps:businessDay:close'],
        },
        'bootstrap': {'tenant': {'id': 't1', 'name': SHOP['business'], 'currency': 'SAR', 'timezone': 'Asia/Riyadh'},
                      'locations': [{'id': 'b1', 'name': SHOP['branch']}]},
        'devices': {'b1': [{'id': 'r1', 'name': SHOP['register'], 'isActive': True}]},
        'configuration': {'profile': 'RETAIL', 'configurationRevision': 'rev-1',
                          'capabilities': {'offlineCarts': True, 'holdAndRecall': True, 'businessDayClose': True}},
        'shifts': [{'id': 'sh1', 'name': SHOP['shift'], 'isActive': True}],
        'closingOptions': {'safe': [{'id': 'safe-1', 'name': SHOP['safe']}],
                           'member': [{'id': 'm2', 'name': SHOP['staff']}]},
        'catalogue': {'products': [], 'categories': []},
    }


def serve_shop(site, codes=('482193650174', '730915468202')):
    """The website's POS API: the token endpoint issues tokens for `codes`
    (each once); every other call answers from the shop's state."""
    site.serve([
        {'path': '/api/v1/', 'prefix': True, 'handler': 'pos-shop'},
        {'path': '/api/v1/auth/token', 'method': 'POST', 'handler': 'pos-api', 'options': {'op': 'token'}},
        {'path': '/api/v1/auth/revoke', 'method': 'POST', 'handler': 'pos-api', 'options': {'op': 'revoke'}},
    ])
    site.set_state('pos-api', {'codes': list(codes)})
    site.set_state('pos-shop', shop_state())
    return Shop(site, codes)


# ---- the desktop's side ------------------------------------------------------------


class Keyring:
    """The desktop's credential store (gnome-keyring's Secret Service, unlocked)
    on the session bus of the test's desktop, where a remembered POS session
    keeps its device key. Stopped by its own process id."""

    def __init__(self):
        self.process = None

    def start(self):
        self.process = subprocess.Popen(  # pylint: disable=consider-using-with
            ['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.process.stdin.write(b'keyring-password-of-the-test')
        self.process.stdin.close()
        wait_for('the Secret Service on the session bus', self._owned, timeout=30)

    @staticmethod
    def _owned():
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        answer = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                               'NameHasOwner', GLib.Variant('(s)', ('org.freedesktop.secrets',)), None,
                               Gio.DBusCallFlags.NONE, 5000, None)
        return answer.unpack()[0]

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None


def expect_online():
    """The network as the web engine sees it: WebKitGTK takes navigator.onLine
    from GIO's network monitor, which reports a network here only because the
    sandbox routes everything over loopback (--online)."""
    routes = run('ip', 'route', 'show', 'default')
    if 'dev lo' not in routes:
        raise Failure(f'no default route over loopback in this namespace (run the test with --online): {routes!r}')
    monitor = Gio.NetworkMonitor.get_default()
    wait_for('GIO\'s network monitor reporting a network', monitor.get_network_available, timeout=30)


# ---- reading and acting on the POS page ------------------------------------------------


def pos_window(s, timeout=60.0):
    return s.window_at(POS_PAGE, 'the POS window', timeout)


def element(s, role, label, timeout=60.0, last=False):
    """The POS page's control of `role` labelled `label`, once it is on the
    screen: the first in the page, or with `last` the last (the top bar's
    shortcut to a screen comes before that screen's own button)."""
    def shown():
        window = s.desktop.window_showing(s.program.pid, POS_PAGE)
        if window is None:
            return None
        found = [e for e in window.elements if e.role == role and label in (e.name, e.text) and e.showing()]
        return (found[-1] if last else found[0]) if found else None
    def named():
        window = s.desktop.window_showing(s.program.pid, POS_PAGE)
        seen = [f'{e.role} "{e.label()}"' for e in window.elements if label in (e.name, e.text)] if window else []
        return f'elements so named: {seen}' if seen else s.state()
    return wait_for(f'the {role} "{label}" in the POS window', lambda: (s.program.check_alive(), shown())[1],
                    timeout=timeout, state=named)


def showing_text(s, text, timeout=60.0):
    """Waits until the POS window shows `text` (within the text of one element)."""
    def shown():
        window = s.desktop.window_showing(s.program.pid, POS_PAGE)
        return window is not None and any(text in seen for seen in window.texts())
    return wait_for(f'the POS window showing "{text}"', lambda: (s.program.check_alive(), shown())[1],
                    timeout=timeout, state=lambda: page_texts(s))


def page_texts(s):
    """The texts of the POS page (not of the window's menu bar), for failure messages."""
    window = s.desktop.window_showing(s.program.pid, POS_PAGE)
    if window is None:
        return s.state()
    document = next((e for e in window.elements if e.role == 'document web'), None)
    if document is None:
        return window.describe()
    inside = window.elements[window.elements.index(document):]
    return [e.label().strip() for e in inside if e.label().strip()][:60]


def press(s, label, role='push button', timeout=60.0, last=False):
    """Clicks the control once it is enabled."""
    def enabled():
        found = element(s, role, label, timeout, last)
        return found if found.accessible.get_state_set().contains(Atspi.StateType.ENABLED) else None
    s.desktop.click(s.wait(f'the {role} "{label}" enabled', enabled, timeout))


def fill(s, label, text, role='entry', element=element):
    """Clicks into the field labelled `label`, replaces what it holds with
    `text` and checks that the field took all of it (a masked field shows as
    many bullets as characters). `element` finds the field (a scenario's
    own finder may be given)."""
    for _ in range(3):
        field = element(s, role, label)
        s.desktop.click(field)
        s.wait(f'the field "{label}" taking the focus', lambda: element(s, role, label).focused(), timeout=30)
        s.desktop.key('ctrl+a', 'BackSpace')
        s.desktop.type_text(text)
        try:
            wait_for(f'the field "{label}" holding what was typed',
                     lambda: len(element(s, role, label).text) == len(text), timeout=10)
            return
        except Failure:
            s.step(f'the field "{label}" took {len(element(s, role, label).text)} of {len(text)} characters; '
                   'typing again')
    raise Failure(f'the field "{label}" does not take the typed text')


def choose(s, label, option):
    """Picks `option` in the choice list labelled `label` with the keyboard, as
    a person who knows the name types it: a click gives the list the focus
    (the menu it opens is closed again) and the typed name selects the entry.
    Only the name's first word is typed: a space would open the menu again."""
    for _ in range(3):
        s.desktop.click(element(s, 'combo box', label))
        time.sleep(0.7)
        s.desktop.key('Escape')
        time.sleep(0.3)
        s.desktop.type_text(option.split(' ')[0])
        try:
            wait_for(f'the list "{label}" showing "{option}"',
                     lambda: selected(element(s, 'combo box', label)) == option, timeout=10)
            return
        except Failure:
            s.step(f'the list "{label}" shows "{selected(element(s, "combo box", label))}"; choosing again')
    raise Failure(f'the list "{label}" does not take "{option}"')


def selected(combo):
    """The entry a choice list shows: its selected menu item."""
    def walk(node, depth):
        for index in range(node.get_child_count() if depth < 3 else 0):
            child = node.get_child_at_index(index)
            if child is None:
                continue
            if child.get_role_name() == 'menu item' and child.get_state_set().contains(Atspi.StateType.SELECTED):
                return child.get_name()
            found = walk(child, depth + 1)
            if found is not None:
                return found
        return None
    return walk(combo.accessible, 0)


def tick(s, label, element=element):
    box = element(s, 'check box', label)
    if not _checked(box):
        s.desktop.click(box)
    s.wait(f'the tick box "{label}" ticked', lambda: _checked(element(s, 'check box', label)), timeout=30)


def _checked(found):
    return found.accessible.get_state_set().contains(Atspi.StateType.CHECKED)


# ---- the steps of a cashier ------------------------------------------------------------


def open_pos(s, heading=EN['connectTitle'], timeout=90.0):
    """From the launcher: "Open Point of Sale", then the POS window with its
    first screen; the launcher steps aside."""
    launcher = s.launcher(timeout)
    # The start-up watch may show the launcher again 4 s after start: let it pass.
    time.sleep(5)
    launcher = s.launcher()
    s.step('the launcher is on the screen; opening Point of Sale')
    s.click(launcher, 'push button', 'Open Point of Sale')
    s.wait('the launcher off the screen',
           lambda: s.desktop.window_showing(s.program.pid, LAUNCHER_ONLY) is None)
    return sign_in_screen(s, heading, timeout)


def sign_in_screen(s, heading=EN['connectTitle'], timeout=60.0):
    """The POS window once its sign-in screen shows `heading` (or one of several)."""
    headings = (heading,) if isinstance(heading, str) else tuple(heading)

    def shown():
        window = s.desktop.window_showing(s.program.pid, POS_PAGE)
        if window is None or not any(window.find('heading', each) is not None for each in headings):
            return None
        return window
    named = f'"{heading}"' if isinstance(heading, str) else str(headings)
    return s.wait(f'the POS sign-in screen {named}', shown, timeout)


def pair(s, code, device_password=None, address=business_site.BUSINESS):
    """Pairs the register with a cashier connection code. With a device
    password, "Keep this device connected" is ticked and the protection step
    protects the saved session with it."""
    sign_in_screen(s)
    fill(s, EN['address'], address)
    fill(s, EN['code'], code, role='password text')
    if device_password is None:
        s.step('pairing with a connection code')
        press(s, EN['connect'])
    else:
        tick(s, EN['remember'])
        press(s, EN['continue'])
        sign_in_screen(s, EN['protectTitle'])
        s.step('the protection step; choosing the device password')
        fill(s, EN['devicePassword'], device_password, role='password text')
        fill(s, EN['confirmPassword'], device_password, role='password text')
        press(s, EN['connectDevice'])
    signed_in(s)


def unlock(s, device_password):
    """Opens the remembered session with its device password."""
    sign_in_screen(s)
    press(s, EN['unlock'])
    sign_in_screen(s, EN['unlockTitle'])
    fill(s, EN['devicePassword'], device_password, role='password text')
    s.step('unlocking the saved session')
    press(s, EN['unlock'])
    signed_in(s)


def signed_in(s, timeout=90.0):
    """The sign-in screen gives way to the shell, whose top bar says "Connected"."""
    showing_text(s, EN['connected'], timeout)
    s.step('signed in: the top bar says "Connected"')


def choose_register(s, name):
    """Register setup: picks the register and uses it."""
    showing_text(s, EN['chooseRegister'])
    choose(s, 'Register', name)
    press(s, EN['useRegister'])
    s.step(f'the register "{name}" is chosen')


def button_side(window, role, label):
    """Which half of the window the control is in."""
    found = window.find(role, label)
    if found is None:
        raise Failure(f'the {role} "{label}" is not in {window.describe()}')
    x, _, width, _ = read('the place of the POS window', window.box)
    return 'left' if read(f'the place of "{label}"', found.center)[0] < x + width // 2 else 'right'
