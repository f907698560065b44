"""The desktop as a person meets it.

Windows are read through the accessibility bus (AT-SPI), as a screen reader
reads them: window titles, the text and controls of each page, the address of
the page a window shows, the menu bar. The mouse and keyboard are driven with
xdotool, and screenshots are taken from the X screen. Nothing here reaches
into the program under test.
"""

import re
import subprocess
import time

import gi

gi.require_version('Atspi', '2.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Atspi, Gdk  # noqa: E402


class Failure(Exception):
    """A check that did not hold; its text says what was expected and seen."""


def wait_for(what, probe, timeout=60.0, interval=0.25, state=None):
    """Polls probe() until it answers something true and returns that.

    A probe may raise while windows and pages change under it; that counts as
    not yet. On time-out the failure names `what` and, when given, state().
    """
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Failure:
            raise
        except Exception as error:  # pylint: disable=broad-except
            last_error = f'{type(error).__name__}: {error}'
        if time.monotonic() >= deadline:
            message = f'{what}: not seen within {timeout:.0f} s'
            if state is not None:
                try:
                    message += f'; seen: {state()}'
                except Exception as error:  # pylint: disable=broad-except
                    message += f'; the state could not be read ({error})'
            elif last_error:
                message += f'; last error: {last_error}'
            raise Failure(message)
        time.sleep(interval)


def read(what, reader, timeout=60.0):
    """reader()'s answer, asked again while the accessibility bus fails to answer in time."""
    box = []

    def attempt():
        box[:] = [reader()]
        return True
    wait_for(what, attempt, timeout=timeout)
    return box[0]


def run(*command, timeout=30):
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=False)
    if done.returncode != 0:
        raise Failure(f'{" ".join(command)} failed ({done.returncode}): {done.stderr.strip()}')
    return done.stdout


# ---- reading windows ---------------------------------------------------------

class Element:
    """One node of a window's accessible tree, read once."""

    def __init__(self, accessible, role, name, text, depth):
        self.accessible = accessible
        self.role = role
        self.name = name
        self.text = text
        self.depth = depth

    def label(self):
        return self.text or self.name

    def box(self):
        extents = self.accessible.get_extents(Atspi.CoordType.SCREEN)
        return extents.x, extents.y, extents.width, extents.height

    def showing(self):
        return self.accessible.get_state_set().contains(Atspi.StateType.SHOWING)

    def focused(self):
        return self.accessible.get_state_set().contains(Atspi.StateType.FOCUSED)

    def center(self):
        x, y, width, height = self.box()
        if width <= 0 or height <= 0:
            raise ValueError(f'the {self.role} "{self.label()}" has no area on the screen')
        return x + width // 2, y + height // 2

    def __repr__(self):
        return f'{self.role} "{self.label()}"'


class Window:
    """A top-level window of the program as the accessibility bus shows it:
    only windows on the screen are there; hidden ones are not."""

    def __init__(self, frame):
        self.frame = frame
        self.title = frame.get_name() or ''
        self.elements = []
        self.page_address = None
        self._read(frame, 0)

    def _read(self, node, depth):
        if depth > 60:
            return
        role = node.get_role_name()
        text = ''
        if role == 'document web' and self.page_address is None:
            self.page_address = _document_address(node)
        interfaces = node.get_interfaces()
        if 'Text' in interfaces:
            try:
                text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ''
            except Exception:  # pylint: disable=broad-except
                text = ''
        self.elements.append(Element(node, role, node.get_name() or '', text, depth))
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is not None:
                self._read(child, depth + 1)

    def find(self, role, label=None, pattern=None):
        """The first element of `role` whose text or name is `label` (or matches `pattern`)."""
        for element in self.elements:
            if element.role != role:
                continue
            if label is not None and label not in (element.name, element.text):
                continue
            if pattern is not None and not re.search(pattern, element.label()):
                continue
            return element
        return None

    def texts(self):
        """Every piece of text the window shows, in document order, without repeats in a row."""
        seen = []
        for element in self.elements:
            value = element.label().strip()
            if value and (not seen or seen[-1] != value):
                seen.append(value)
        return seen

    def menu_titles(self):
        """The titles of the menu bar's menus, in order."""
        bar = next((e for e in self.elements if e.role == 'menu bar'), None)
        if bar is None:
            return []
        return [e.name for e in self.elements if e.role == 'menu' and e.depth == bar.depth + 1]

    def menu_items(self, title, open_only=False):
        """The item labels of the menu bar's menu `title` (separators left out);
        with open_only, only while the menu is open on the screen."""
        bar = next((e for e in self.elements if e.role == 'menu bar'), None)
        if bar is None:
            return []
        items, inside = [], False
        for element in self.elements:
            if element.role == 'menu' and element.depth == bar.depth + 1:
                inside = element.name == title
                continue
            if inside and element.depth == bar.depth + 2 and element.role != 'separator' and element.name:
                if open_only and not element.showing():
                    continue
                items.append(element.name)
        return items

    def box(self):
        extents = self.frame.get_extents(Atspi.CoordType.SCREEN)
        return extents.x, extents.y, extents.width, extents.height

    def describe(self):
        return f'window "{self.title}" at {self.page_address}: {self.texts()[:14]}'


def field_text(node, depth=0):
    """The text a form field holds: its own, or that of an entry inside it (a
    number field is a spin button around one)."""
    if 'Text' in node.get_interfaces():
        text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ''
        if text.strip('\ufffc'):
            return text
    for index in range(node.get_child_count() if depth < 3 else 0):
        child = node.get_child_at_index(index)
        found = field_text(child, depth + 1) if child is not None else ''
        if found:
            return found
    return ''


def _document_address(node):
    try:
        return Atspi.Document.get_document_attribute_value(node, 'URI')
    except Exception:  # pylint: disable=broad-except
        return None


class Desktop:
    """The windows of one running program (found by its process id) on the X screen."""

    def __init__(self):
        # A program built with sanitizers on a loaded machine can take seconds to answer.
        Atspi.set_timeout(20000, 20000)
        Gdk.init([])

    @staticmethod
    def _application(pid):
        desktop = Atspi.get_desktop(0)
        desktop.clear_cache()
        for index in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(index)
            if application is None:
                continue
            try:
                if application.get_process_id() == pid:
                    application.clear_cache()
                    return application
            except Exception:  # pylint: disable=broad-except
                continue
        return None

    def windows(self, pid, roles=('frame',)):
        """The program's windows (of those accessible roles) that are on the screen now."""
        application = self._application(pid)
        if application is None:
            return []
        found = []
        for index in range(application.get_child_count()):
            frame = application.get_child_at_index(index)
            if frame is None or frame.get_role_name() not in roles:
                continue
            if not frame.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            found.append(Window(frame))
        return found

    def dialogs(self, pid):
        """The program's message dialogs that are on the screen now."""
        return self.windows(pid, roles=('alert', 'dialog'))

    def window_showing(self, pid, address_pattern):
        """The window on the screen whose page address matches, or None."""
        for window in self.windows(pid):
            if window.page_address and re.search(address_pattern, window.page_address):
                return window
        return None

    def describe(self, pid):
        shown = self.windows(pid)
        return '; '.join(w.describe() for w in shown) if shown else 'no window of the program on the screen'

    # ---- acting: mouse and keyboard ------------------------------------------

    @staticmethod
    def click(element):
        x, y = read(f'the place of {element} on the screen', element.center)
        # No --sync: it waits for a motion that never comes when the pointer is already there.
        run('xdotool', 'mousemove', str(x), str(y), 'click', '1')

    @staticmethod
    def type_text(text):
        run('xdotool', 'type', '--delay', '40', '--', text)

    @staticmethod
    def key(*keys):
        run('xdotool', 'key', '--delay', '60', *keys)

    @staticmethod
    def focused_window_name():
        try:
            return run('xdotool', 'getwindowfocus', 'getwindowname').strip()
        except Failure:
            return ''

    # ---- the X screen ----------------------------------------------------------

    @staticmethod
    def viewable_x_windows(name_pattern):
        """Ids of the mapped X windows whose title matches (xdotool's regular expression)."""
        done = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', name_pattern],
                              capture_output=True, text=True, timeout=30, check=False)
        return [line for line in done.stdout.split() if line]

    @staticmethod
    def icon_sizes(window):
        """The sides of the images in the X window's icon (_NET_WM_ICON), in order."""
        done = subprocess.run(['xprop', '-len', '1000000', '-id', window, '-notype', '_NET_WM_ICON'],
                              capture_output=True, text=True, timeout=30, check=False)
        return [int(side) for side in re.findall(r'Icon \((\d+) x \d+\):', done.stdout)]

    @staticmethod
    def _picture(box):
        x, y, width, height = box
        root = Gdk.get_default_root_window()
        x, y = max(0, x), max(0, y)
        width, height = min(width, root.get_width() - x), min(height, root.get_height() - y)
        picture = Gdk.pixbuf_get_from_window(root, x, y, width, height)
        if picture is None:
            raise Failure(f'could not read the screen at {box}')
        return picture

    def steady(self, box, looks=4, apart=0.25, colours=64):
        """True when the box shows a painted page (at least `colours` colours: a
        window whose page is not drawn yet is a flat field) and `looks` pictures
        of it, `apart` seconds apart, are the same."""
        picture = self._picture(box)
        first = picture.get_pixels()
        step = picture.get_n_channels()
        if len({first[i:i + 3] for i in range(0, len(first), step)}) < colours:
            return False
        for _ in range(looks - 1):
            time.sleep(apart)
            if self._picture(box).get_pixels() != first:
                return False
        return True

    def screenshot(self, box, path):
        self._picture(box).savev(str(path), 'png', [], [])

    def screenshot_screen(self, path):
        root = Gdk.get_default_root_window()
        self.screenshot((0, 0, root.get_width(), root.get_height()), path)
