"""The scenarios: each starts from a fresh desktop session and a fresh website
and acts as a person would, with the mouse and the keyboard."""

import json
import time

from gi.repository import Gio, GLib

import pos
import website as business_site
from desktop import Failure, read, run, wait_for
from pos import LAUNCHER_ONLY, POS_PAGE
from program import preferences_file
from session import AR, EDIT_AR, EN, MENUS_AR, MENUS_EN, SAVED_BYTES, Session, connection_file

DASHBOARD = business_site.DASHBOARD
ORIGIN = business_site.ORIGIN
SIGN_IN = f'{ORIGIN}/auth/login?redirect=%2Fdashboard'
RETRY_SECONDS = 15


def check(condition, message):
    if not condition:
        raise Failure(message)


def first_start(s: Session):
    """The launcher shows; the address typed and Enter; the website sees the
    check; connection.json holds the address; the workspace shows the
    dashboard; the launcher hides."""
    s.site.serve(business_site.business_routes())
    s.site.start()
    s.program.start()
    launcher = s.launcher()
    s.step('the launcher is on the screen')
    check(EN['intro'] in launcher.texts(), f'the launcher does not greet in English: {launcher.describe()}')
    field = launcher.find('entry')
    check(field.text == '', f'the address field of a first start is not empty: "{field.text}"')
    check(not connection_file().exists(), 'connection.json exists before anything was typed')
    shown_launchers = s.wait('the launcher mapped on the X screen',
                             lambda: s.desktop.viewable_x_windows('^Tavrenhold$'))

    s.type_address(business_site.BUSINESS)

    checked = s.wait_for_check()
    s.wait_saved()
    s.workspace_at(DASHBOARD, 'Orders desk — Tavrenhold')
    loads = s.page_loads(business_site.BUSINESS, '/dashboard')
    check(loads and loads[0]['seq'] > checked['seq'],
          f'the dashboard was not loaded after the check: {business_site.summary(s.site.requests())}')
    # Every window carries the program's icon, the ones made after start-up too.
    workspaces = s.desktop.viewable_x_windows('^Orders desk — Tavrenhold$')
    check(workspaces, 'the workspace window is not mapped on the X screen')
    for window in shown_launchers + workspaces:
        sizes = s.desktop.icon_sizes(window)
        check(sizes == [16, 24, 32, 48, 64, 256], f'the window {window} has the icon sizes {sizes}')
    s.launcher_gone()
    for window in shown_launchers:
        check(window not in s.desktop.viewable_x_windows('^Tavrenhold$'),
              f'the launcher window {window} is still mapped on the X screen')
    check(len(s.checks()) == 1,
          f'one connection made more than one check: {business_site.summary(s.checks())}')


def restart_and_retry(s: Session):
    """A restart connects by itself; with the website down the launcher says
    so and tries again every 15 s, and connects once the website is back."""
    s.site.serve(business_site.business_routes())
    s.site.start()
    s.program.start()
    s.connect_by_typing()
    s.step('connected by typing; quitting')
    s.program.stop()

    # A restart: no typing; the saved address is checked and the dashboard opens.
    s.site.forget()
    s.program.start()
    s.wait_for_check()
    s.workspace_at(DASHBOARD, 'Orders desk — Tavrenhold', timeout=90)
    s.launcher_gone()
    s.step('the restart connected by itself; quitting, and taking the website down')
    s.program.stop()

    # The website is down: nothing listens at its address.
    s.site.stop()
    s.program.start()
    s.launcher(timeout=90)
    s.launcher_status(f'{EN["unreachable"]} {EN["retry"]} {EN["offlineSell"]}')

    # It answers again, but "not available" (503): that is retried too.
    unavailable = {'path': '/dashboard', 'status': 503, 'headers': business_site.HTML,
                   'body': business_site.page('Down for maintenance', '')}
    s.site.serve([unavailable])
    s.step('the launcher says the website cannot be reached; bringing it back answering 503')
    s.site.start()
    first = s.wait_for_check(timeout=RETRY_SECONDS * 4)
    seen_at = [time.monotonic()]
    s.launcher_status(f'{EN["unavailable"]} {EN["retry"]} {EN["offlineSell"]}')
    second = s.wait_for_check(after=first['seq'], timeout=RETRY_SECONDS * 4)
    seen_at.append(time.monotonic())
    check(not s.page_loads(), f'a page was loaded while the website failed: {s.site.requests()}')

    # Back for good: the next retry connects.
    s.step('two checks answered 503; the website answers again')
    s.site.replace_routes(business_site.business_routes())
    s.wait_for_check(after=second['seq'], timeout=RETRY_SECONDS * 4)
    seen_at.append(time.monotonic())
    for gap in (seen_at[1] - seen_at[0], seen_at[2] - seen_at[1]):
        # The retry waits its 15 s after the failed answer; this side sees the
        # requests a little late, so allow a little less, and a loaded machine more.
        check(RETRY_SECONDS - 2 <= gap <= RETRY_SECONDS * 4,
              f'a retry came {gap:.1f} s after the attempt before it, not about {RETRY_SECONDS} s')
    s.workspace_at(DASHBOARD, 'Orders desk — Tavrenhold')
    s.launcher_gone()
    check(connection_file().read_bytes() == SAVED_BYTES,
          f'connection.json changed: {connection_file().read_bytes()!r}')


def hop_routes(hops, final_title):
    """/dashboard redirects `hops` times within the business's origin, then a page answers."""
    paths = ['/dashboard'] + [f'/dashboard/hop/{n}' for n in range(1, hops + 1)]
    routes = [{'path': paths[i], 'status': 302, 'redirect': paths[i + 1]} for i in range(hops)]
    routes.append(business_site.html_route(paths[-1], business_site.page(final_title, '')))
    return routes


def redirects(s: Session):
    """An 8th redirect fails as unreachable and a redirect to another origin as
    unavailable, each said by the launcher; 7 same-origin redirects connect."""
    s.site.serve(business_site.business_routes())
    s.site.start()
    s.program.start()
    s.launcher()

    # Eight redirects: the eighth is not followed.
    s.step('eight redirects')
    s.site.serve(hop_routes(8, 'Too far'))
    s.type_address(business_site.BUSINESS)
    s.launcher_status(f'{EN["unreachable"]} {EN["offlineSell"]}')
    asked = [r['target'] for r in s.checks()]
    check(asked == ['/dashboard'] + [f'/dashboard/hop/{n}' for n in range(1, 8)],
          f'the check did not stop at the eighth redirect: it asked for {asked}')
    check(not connection_file().exists(), 'a failed connection wrote connection.json')

    # A redirect to another origin is not followed; the answer counts as "unavailable".
    s.step('a redirect to another origin')
    s.site.forget()
    s.site.serve([{'path': '/dashboard', 'status': 302,
                   'redirect': f'https://{business_site.OTHER_BUSINESS}/dashboard'}])
    s.type_address(business_site.BUSINESS)
    s.wait_for_check()
    s.launcher_status(f'{EN["unavailable"]} {EN["offlineSell"]}')
    elsewhere = [r for r in s.site.requests() if business_site.host_of(r) == business_site.OTHER_BUSINESS]
    check(not elsewhere, f'the redirect to another origin was followed: {business_site.summary(elsewhere)}')
    check(not connection_file().exists(), 'a failed connection wrote connection.json')

    # Seven redirects within the origin: connected.
    s.step('seven redirects')
    s.site.forget()
    s.site.serve(hop_routes(7, 'Seventh hop'))
    s.type_address(business_site.BUSINESS)
    s.wait_saved()
    s.workspace_at(f'{ORIGIN}/dashboard/hop/7', 'Seventh hop — Tavrenhold')
    s.launcher_gone()
    asked = [r['target'] for r in s.checks()]
    check(asked == ['/dashboard'] + [f'/dashboard/hop/{n}' for n in range(1, 8)],
          f'the check of seven redirects asked for {asked}')


def deep_link(s: Session):
    """A link of the first start opens its page when the saved business
    connects; links handed to second starts open theirs in the running program."""
    s.site.serve(business_site.business_routes())
    s.site.start()
    s.save_connection()
    s.program.start('tavrenhold://open?path=/dashboard/orders')
    s.workspace_at(f'{DASHBOARD}/orders', 'Open orders — Tavrenhold', timeout=90)
    s.launcher_gone()
    first_pid = s.program.pid
    s.step('the link of the first start opened its page; a second start with another link')

    status, output = s.program.second_start('tavrenhold://open?path=/dashboard/orders/7')
    check(status == 0, f'the second start ended with status {status}: {output}')
    s.workspace_at(f'{DASHBOARD}/orders/7', 'Order 7 — Tavrenhold')
    check(s.program.pid == first_pid and s.program.alive(), 'the running program did not keep running')

    # A path outside the dashboard is refused; the next link, opened the way any
    # other program opens a link (the desktop's handler of the scheme), shows
    # that the refused one was handled before it.
    status, output = s.program.second_start('tavrenhold://open?path=/pricing')
    check(status == 0, f'the second start with a refused path ended with status {status}: {output}')
    open_through_desktop('tavrenhold://open?path=/dashboard/orders')
    s.workspace_at(f'{DASHBOARD}/orders', 'Open orders — Tavrenhold')
    check(not s.page_loads(target='/pricing'),
          f'a link opened a page outside the dashboard: {business_site.summary(s.site.requests())}')
    windows = s.windows_on_screen()
    check(len(windows) == 1, f'the links left other windows on the screen: {s.desktop.describe(s.program.pid)}')


def open_through_desktop(link):
    """Opens a link as a browser or a mail program would: with the desktop's
    default handler of its scheme, which the program registered for itself."""
    try:
        Gio.AppInfo.launch_default_for_uri(link, None)
    except GLib.Error as error:
        raise Failure(f'the desktop has no handler for {link}: {error.message}') from error


def navigation(s: Session):
    """In the workspace: a marketing page turns into the sign-in page (a link
    the page script catches, and a navigation it does not see); a payment
    provider's page opens in the window; an outside page goes to the system
    opener and the workspace stays where it was."""
    s.site.serve(business_site.business_routes())
    s.site.start()
    s.save_connection()
    s.program.start()
    desk = s.workspace_at(DASHBOARD, 'Orders desk — Tavrenhold', timeout=90)
    s.launcher_gone()

    s.step('the workspace shows the dashboard; following the link to the pricing page')
    s.click(desk, 'link', 'See our pricing')
    sign_in = s.workspace_at(SIGN_IN, 'Sign in — Tavrenhold')
    s.click(sign_in, 'link', 'Back to the desk')
    desk = s.workspace_at(DASHBOARD, 'Orders desk — Tavrenhold')
    s.step('a script of the page going to a marketing page')
    s.click(desk, 'push button', 'Take the tour')
    sign_in = s.workspace_at(SIGN_IN, 'Sign in — Tavrenhold')
    marketing = [r for r in s.page_loads() if r['target'] in ('/pricing', '/features/pos')]
    check(not marketing, f'a marketing page was loaded: {business_site.summary(marketing)}')
    check(len(s.page_loads(business_site.BUSINESS, '/auth/login?redirect=%2Fdashboard')) == 2,
          f'the sign-in page was not loaded twice: {business_site.summary(s.site.requests())}')

    s.click(sign_in, 'link', 'Back to the desk')
    desk = s.workspace_at(DASHBOARD, 'Orders desk — Tavrenhold')
    s.step('the payment provider\'s page')
    s.click(desk, 'link', 'Pay the invoice')
    provider = s.workspace_at(f'https://{business_site.PROVIDER}/c/pay/cs_test_7',
                              f'Stripe checkout — {business_site.PROVIDER}')
    s.click(provider, 'link', 'Return to the shop')
    desk = s.workspace_at(DASHBOARD, 'Orders desk — Tavrenhold')

    s.step('an outside page')
    s.click(desk, 'link', 'Read the industry news')
    outside = f'https://{business_site.OUTSIDE}/news?id=7'
    wait_for(f'the system opener handed {outside}', lambda: s.program.opener.opened() == [outside],
             timeout=60, state=lambda: f'it was handed {s.program.opener.opened()}')
    s.workspace_at(DASHBOARD, 'Orders desk — Tavrenhold', timeout=5)
    loaded_outside = s.page_loads(business_site.OUTSIDE)
    check(not loaded_outside, f'the outside page loaded in the program: {business_site.summary(loaded_outside)}')
    windows = s.windows_on_screen()
    check(len(windows) == 1, f'an outside link opened a window: {s.desktop.describe(s.program.pid)}')


def saved_language():
    try:
        return json.loads(preferences_file().read_text()).get('language')
    except (FileNotFoundError, ValueError):
        return None


def launcher_in(s: Session, texts, what, timeout=60.0):
    """The launcher once it shows the heading, the connect button, the language
    button and the introduction of one language."""
    def shown():
        window = s.launcher()
        heading = window.find('heading', pattern=r'.')
        if (heading is not None and heading.label() == texts['title']
                and window.find('push button', texts['connect'])
                and window.find('push button', texts['language']) and texts['intro'] in window.texts()):
            return window
        return None
    return s.wait(what, shown, timeout)


def button_side(window, label):
    """Which half of the window the button is in: the header puts the language
    button at the end of the line, so it is on the right left to right."""
    button = window.find('push button', label)
    x, _, width, _ = read('the place of the launcher', window.box)
    button_x = read(f'the place of the button "{label}"', button.center)[0]
    return 'left' if button_x < x + width // 2 else 'right'


def expect_menus(s: Session, titles, what, timeout=60.0):
    """The launcher's menu bar with these menu titles, in this order."""
    seen = []

    def shown():
        seen[:] = s.launcher().menu_titles()
        return seen == titles
    wait_for(f'{what}: the menus {titles}', shown, timeout=timeout,
             state=lambda: f'the menu bar holds {seen}' if seen else 'no menu bar in the launcher')


def language(s: Session):
    """The language button switches the launcher and the menus to Arabic, and
    the choice survives a restart; a screenshot of each language is kept."""
    s.site.serve(business_site.business_routes())
    s.site.start()
    s.program.start()
    launcher_in(s, EN, 'the launcher in English')
    check(button_side(s.launcher(), EN['language']) == 'right',
          'the English launcher is not laid out left to right: its language button is not on the right')
    expect_menus(s, MENUS_EN, 'the menus in English')
    s.screenshot(s.launcher(), s.screenshots / 'launcher-en.png')

    s.step('English launcher and menus seen; switching to Arabic')
    s.click(s.launcher(), 'push button', EN['language'], 'the language button')
    launcher_in(s, AR, 'the launcher in Arabic')
    check(button_side(s.launcher(), AR['language']) == 'left',
          'the Arabic launcher is not laid out right to left: its language button is not on the left')
    wait_for('preferences.json with the language "ar"', lambda: saved_language() == 'ar', timeout=30,
             state=lambda: f'language {saved_language()!r}')
    expect_menus(s, MENUS_AR, 'the menus in Arabic')
    s.screenshot(s.launcher(), s.screenshots / 'launcher-ar.png')
    # Opened with the mouse, the Edit menu reads in Arabic too.
    s.click(s.launcher(), 'menu', MENUS_AR[1], 'the Edit menu')
    s.wait(f'the Edit menu open with the items {EDIT_AR}',
           lambda: s.launcher().menu_items(MENUS_AR[1], open_only=True) == EDIT_AR, timeout=30)
    s.desktop.key('Escape')

    s.step('Arabic launcher and menus seen; restarting')
    s.program.stop()
    s.program.start()
    launcher_in(s, AR, 'the launcher in Arabic after a restart', timeout=90)
    expect_menus(s, MENUS_AR, 'the menus in Arabic after a restart')


POS_TITLE = 'Tavrenhold — Point of Sale'
POS_WAITING = 'Waiting to sync with your business: 3 (sales and register operations).'


def guard_dialog(s: Session):
    for dialog in s.desktop.dialogs(s.program.pid):
        if any(POS_WAITING in text for text in dialog.texts()):
            return dialog
    return None


def close_pos_window(s: Session):
    """Asks the window manager to close the POS window, as its close button does."""
    windows = s.wait('the POS window mapped on the X screen',
                     lambda: s.desktop.viewable_x_windows('Point of Sale$'))
    run('xdotool', 'windowactivate', '--sync', windows[0], 'key', '--clearmodifiers', 'alt+F4')


def pos_close_guard(s: Session):
    """With 3 sales waiting, closing the POS asks first: "Keep Open" keeps it,
    "Close" closes it, and the launcher comes back with the waiting count."""
    preferences_file().parent.mkdir(parents=True, exist_ok=True, mode=0o700)
    preferences_file().write_text(json.dumps({'posPending': 3}))
    s.program.start()
    pos.open_pos(s)
    s.window_at(POS_PAGE, 'the POS window', title=POS_TITLE)

    close_pos_window(s)
    dialog = s.wait('the close guard asking about 3 waiting sales', lambda: guard_dialog(s))
    s.step('the close guard asks; keeping the POS open')
    s.click(dialog, 'push button', 'Keep Open')
    s.wait('the close guard gone', lambda: guard_dialog(s) is None)
    time.sleep(1)
    check(s.desktop.window_showing(s.program.pid, POS_PAGE) is not None,
          f'"Keep Open" did not keep the POS window: {s.state()}')
    check(s.desktop.window_showing(s.program.pid, LAUNCHER_ONLY) is None,
          f'the launcher came back while the POS stayed open: {s.state()}')

    close_pos_window(s)
    dialog = s.wait('the close guard asking again', lambda: guard_dialog(s))
    s.step('the close guard asks again; closing')
    s.click(dialog, 'push button', 'Close')
    s.wait('the POS window closed', lambda: s.desktop.window_showing(s.program.pid, POS_PAGE) is None)
    s.launcher()
    s.wait('the launcher showing the waiting count',
           lambda: any('Waiting to sync: 3.' in text for text in s.launcher().texts()))


SCENARIOS = {
    'first_start': first_start,
    'restart_and_retry': restart_and_retry,
    'redirects': redirects,
    'deep_link': deep_link,
    'navigation': navigation,
    'language': language,
    'pos_close_guard': pos_close_guard,
}
