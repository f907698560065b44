"""What the scenarios share: the program, the website and the desktop of one
test, and the steps a person takes with them (find the launcher, type an
address, wait for the workspace)."""

import re
import sys
import time

import website as business_site
from desktop import Desktop, Failure, read, run, wait_for
from program import Program, connection_file

LAUNCHER_PAGE = r'^tavrenhold-app://localhost/'
SAVED_BYTES = f'"{business_site.DASHBOARD}"'.encode()
# Every connection also asks the website for its desktop release manifest.
RELEASE_MANIFEST = '/api/public/desktop-release'

# The launcher's own texts, as a person reads them.
EN = {
    'title': 'Your workspace,\non your desktop.',
    'intro': 'Connect to your business website and sign in with your usual account.',
    'connect': 'Open workspace',
    'language': 'العربية',
    'unreachable': ('We couldn’t reach the business website. Check the address, the internet '
                    'connection and the site’s certificate, then try again.'),
    'unavailable': ('The website isn’t available right now, or it redirects to another domain. '
                    'Use its final address, or try again later.'),
    'retry': 'We’ll try again automatically in a moment.',
    'offlineSell': 'Meanwhile, Point of Sale keeps selling for cash.',
}
AR = {
    'title': 'مساحة عملك\nعلى سطح المكتب.',
    'intro': 'اتصل بموقع منشأتك وسجّل الدخول بحسابك المعتاد.',
    'connect': 'فتح مساحة العمل',
    'language': 'English',
}
MENUS_EN = ['Tavrenhold', 'Edit', 'View', 'Go', 'Workspace', 'Window']
MENUS_AR = ['Tavrenhold', 'تحرير', 'عرض', 'انتقال', 'مساحة العمل', 'النافذة']
EDIT_AR = ['تراجع', 'إعادة', 'قص', 'نسخ', 'لصق', 'تحديد الكل']


def exact(address):
    return '^' + re.escape(address) + '$'


class Session:
    def __init__(self, program_path, out, screenshots):
        self.out = out
        self.screenshots = screenshots
        self.desktop = Desktop()
        self.site = business_site.Site(out / 'server.log')
        self.program = Program(program_path, out)
        self.services = []  # started for the scenario, stopped at its end
        self.started = time.monotonic()

    def step(self, text):
        """Notes a step on standard error, so that a failure shows how far the scenario got."""
        print(f'e2e: [{time.monotonic() - self.started:6.1f} s] {text}', file=sys.stderr, flush=True)

    def start_service(self, service):
        """Starts a desktop service (an object with start() and stop()) for the rest of the scenario."""
        service.start()
        self.services.append(service)
        return service

    def close(self):
        try:
            if self.program.alive():
                self.program.stop()
        finally:
            for service in reversed(self.services):
                service.stop()
            self.site.stop()

    # ---- reading ----------------------------------------------------------------

    def state(self):
        """What a person would see, and what the website saw: for failure messages."""
        seen = self.desktop.describe(self.program.pid) if self.program.alive() else 'the program is not running'
        if self.site.running():
            seen += f' | the website saw {business_site.summary(self.site.requests())[-12:]}'
        return seen

    def wait(self, what, probe, timeout=60.0):
        def checked():
            self.program.check_alive()
            return probe()
        return wait_for(what, checked, timeout=timeout, state=self.state)

    def launcher(self, timeout=90.0):
        """The launcher window, once it is on the screen and its page has its controls."""
        def shown():
            window = self.desktop.window_showing(self.program.pid, LAUNCHER_PAGE)
            return window if window is not None and window.find('entry') is not None else None
        return self.wait('the launcher on the screen', shown, timeout)

    def launcher_gone(self, timeout=60.0):
        self.wait('the launcher off the screen',
                  lambda: self.desktop.window_showing(self.program.pid, LAUNCHER_PAGE) is None, timeout)

    def window_at(self, address_pattern, what, timeout=60.0, title=None):
        """The window showing a page whose address matches (and with that title)."""
        def shown():
            window = self.desktop.window_showing(self.program.pid, address_pattern)
            if window is None or (title is not None and window.title != title):
                return None
            return window
        return self.wait(what, shown, timeout)

    def workspace_at(self, address, title, timeout=60.0):
        return self.window_at(exact(address), f'the workspace on {address} titled "{title}"',
                              timeout, title=title)

    def launcher_status(self, expected, timeout=60.0):
        """Waits until the launcher's status line reads exactly `expected`."""
        def reads():
            window = self.desktop.window_showing(self.program.pid, LAUNCHER_PAGE)
            status = window.find('status bar') if window is not None else None
            return status is not None and status.text == expected
        self.wait(f'the launcher saying "{expected}"', reads, timeout)

    # ---- acting -------------------------------------------------------------------

    def click(self, window, role, label, what=None):
        element = window.find(role, label)
        if element is None:
            raise Failure(f'{what or f"the {role} {label!r}"} is not in {window.describe()}')
        self.desktop.click(element)

    def type_address(self, text):
        """Clicks into the launcher's address field, replaces what it holds with
        `text`, and presses Enter. Keys pressed while the page has not yet taken
        the focus are lost (a person would look and type again), so the field
        must show the focus first, and the whole text afterwards."""
        for _ in range(3):
            field = self.wait('the address field on the screen', lambda: self._launcher_element('entry'))
            self.desktop.click(field)
            self.wait('the address field taking the focus',
                      lambda: (lambda f: f is not None and f.focused())(self._launcher_element('entry')),
                      timeout=30)
            self.desktop.key('ctrl+a')
            self.desktop.type_text(text)
            try:
                wait_for('the typed address', lambda: self._field_text() == text, timeout=10)
            except Failure:
                self.step(f'the field took "{self._field_text()}" of "{text}"; typing again')
                continue
            self.step(f'typed "{text}" into the address field and pressed Enter')
            self.desktop.key('Return')
            return
        raise Failure(f'the address field does not take the typed "{text}"; it holds "{self._field_text()}"')

    def _launcher_element(self, role, label=None):
        window = self.desktop.window_showing(self.program.pid, LAUNCHER_PAGE)
        return window.find(role, label) if window is not None else None

    def _field_text(self):
        field = self._launcher_element('entry')
        return field.text if field is not None else None

    # ---- the website's side ---------------------------------------------------------

    def checks(self):
        """The program's own checks of the website seen so far (not page loads, nor
        the release manifest that every connection also asks for)."""
        return [r for r in self.site.requests()
                if not business_site.by_engine(r) and r['target'] != RELEASE_MANIFEST]

    def wait_for_check(self, path='/dashboard', after=0, timeout=60.0):
        """The next check of `path` on the business host after request number `after`."""
        return self.site.wait_for_request(
            f'the program checking {business_site.BUSINESS}{path}',
            lambda r: (r['seq'] > after and not business_site.by_engine(r) and r['method'] == 'GET'
                       and r['target'] == path and business_site.host_of(r) == business_site.BUSINESS),
            timeout)

    def windows_on_screen(self):
        return read('the windows on the screen', lambda: self.desktop.windows(self.program.pid))

    def page_loads(self, host=None, target=None):
        return [r for r in self.site.requests() if business_site.by_engine(r)
                and (host is None or business_site.host_of(r) == host)
                and (target is None or r['target'] == target)]

    # ---- steps that several scenarios take -------------------------------------------------

    def save_connection(self):
        """The file a previous run leaves after connecting to the business."""
        path = connection_file()
        path.parent.mkdir(parents=True, exist_ok=True, mode=0o700)
        path.write_bytes(SAVED_BYTES)

    def wait_saved(self, timeout=60.0):
        def saved():
            try:
                return connection_file().read_bytes() == SAVED_BYTES
            except FileNotFoundError:
                return False
        wait_for('connection.json holding exactly ' + SAVED_BYTES.decode(), saved, timeout=timeout,
                 state=lambda: repr(connection_file().read_bytes()) if connection_file().exists()
                 else 'no connection.json')

    def connect_by_typing(self):
        """First start: type the business's bare host name into the launcher."""
        self.launcher()
        self.type_address(business_site.BUSINESS)
        self.wait_for_check()
        self.wait_saved()
        window = self.workspace_at(business_site.DASHBOARD, 'Orders desk — Tavrenhold')
        self.launcher_gone()
        return window

    def screenshot(self, window, path):
        """A picture of the window once a few looks in a row show the same pixels; the
        pointer rests outside it, so that no control shows its hover state."""
        run('xdotool', 'mousemove', '1', '1')
        box = read(f'the place of the window "{window.title}"', window.box)
        self.wait(f'the window "{window.title}" standing still for a screenshot',
                  lambda: self.desktop.steady(box), timeout=30)
        self.desktop.screenshot(box, path)
