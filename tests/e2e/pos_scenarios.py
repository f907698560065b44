"""The Point of Sale against the test business: each scenario runs with a
network the web engine believes in (the sandbox's --online) and checks it
before it starts."""

import hashlib
import json
import sqlite3

import pos
from desktop import Failure
from program import data_dir
from pos_selling import pos_selling, pos_selling_ar
from pos import AR, EN, SHOP
from session import Session

DEVICE_PASSWORD = 'counter-7-unlock'


def check(condition, message):
    if not condition:
        raise Failure(message)


def start_pos_business(s: Session):
    """The website with the shop's POS API, a credential store on the desktop
    and a network the web engine reports as up; then the program."""
    shop = pos.serve_shop(s.site)
    s.site.start()
    s.start_service(pos.Keyring())
    pos.expect_online()
    s.program.start()
    return shop


def open_shift(s: Session, shop, opening='150'):
    """The start-only register screen: a shift schedule, the opening count, "Start shift"."""
    pos.showing_text(s, EN['startShift'])
    pos.choose(s, 'Shift schedule', SHOP['shift'])
    pos.fill(s, EN['opening'], opening)
    pos.press(s, EN['startShift'], last=True)
    # The top bar's shortcut to the register screen turns from "Start shift" into "My shift".
    pos.element(s, 'push button', EN['myShift'])
    sessions = shop.state().get('sessions', {})
    check(sessions.get('r1', {}).get('status') == 'OPEN',
          f'the business has no open cash session on the register: {sessions}')
    check(sessions['r1']['openingBalance'] == float(opening) and sessions['r1']['posShiftId'] == 'sh1',
          f'the shift was opened with {sessions["r1"]}')
    s.step(f'the shift is open with {opening} in the drawer')


def close_shift(s: Session, shop, counted='150', screenshot=None):
    """The register screen: "Close shift", the counted cash handed to the
    treasury's only safe, the review, and its confirmation once it has armed."""
    pos.press(s, EN['myShift'])
    pos.showing_text(s, f'{SHOP["register"]} · {EN["shiftOpen"]}')
    pos.press(s, EN['closeShift'])
    pos.fill(s, EN['counted'], counted)
    s.wait(f'the recipient "{SHOP["safe"]}" chosen',
           lambda: pos.selected(pos.element(s, 'combo box', EN['recipient'])) == SHOP['safe'], timeout=30)
    pos.press(s, EN['review'])
    if screenshot is not None:
        s.screenshot(pos.pos_window(s), screenshot)
    # The confirmation arms 600 ms after the review shows; press waits for it.
    pos.press(s, EN['confirmClose'])
    pos.showing_text(s, EN['shiftClosed'])
    closed = shop.state().get('closedSessions', [])
    check(len(closed) == 1 and closed[0]['actualClosing'] == float(counted)
          and closed[0]['closeToSafeId'] == 'safe-1' and closed[0]['discrepancy'] == 0,
          f'the business recorded the closing as {closed}')
    s.step('the shift is closed: counted cash handed to the safe, no difference')


def close_business_day(s: Session, shop, reason='End of the trading day'):
    """The business-day section: ready, a reason, then the two-step close."""
    pos.press(s, EN['startShift'])
    pos.showing_text(s, EN['myShift'])
    pos.showing_text(s, EN['businessDay'])
    pos.fill(s, EN['reason'], reason, role='entry')
    pos.press(s, EN['closeDay'])
    pos.showing_text(s, EN['closeDayWarning'])
    check(not shop.state().get('businessDays'), 'the first press closed the business day')
    pos.press(s, EN['confirmCloseDay'])
    s.wait('the business day closed at the business',
           lambda: shop.state().get('businessDays'), timeout=60)
    day = shop.state()['businessDays'][0]
    check(day['locationId'] == 'b1' and day['reason'] == reason, f'the business day was closed as {day}')
    s.step('the business day is closed')


def pos_register(s: Session):
    """Pairs with a connection code and a device password, chooses the
    register, opens and closes a shift; after a restart unlocks the
    remembered session with the device password and closes the business day."""
    shop = start_pos_business(s)
    pos.open_pos(s)
    s.screenshot(pos.pos_window(s), s.screenshots / 'pos-sign-in-en.png')
    pos.pair(s, shop.code, device_password=DEVICE_PASSWORD)
    grants = [entry['grant'] for entry in shop.tokens().get('grants', [])]
    check(grants == ['pos_connection_code'], f'the pairing asked for the tokens {grants}')
    pos.choose_register(s, SHOP['register'])
    open_shift(s, shop)
    close_shift(s, shop, screenshot=s.screenshots / 'pos-register-en.png')

    s.step('restarting the program')
    s.program.stop()
    s.program.start()
    pos.open_pos(s)
    pos.unlock(s, DEVICE_PASSWORD)
    grants = [entry['grant'] for entry in shop.tokens().get('grants', [])]
    check(grants == ['pos_connection_code'],
          f'unlocking asked for new tokens instead of using the saved session: {grants}')
    close_business_day(s, shop)


def pos_db():
    return data_dir() / 'pos.db'


def stored_scopes():
    with sqlite3.connect(pos_db()) as db:
        return [row[0] for row in db.execute('SELECT DISTINCT scope FROM pos_records')]


def keep_as_earlier_build():
    """pos.db as the earlier build kept it: the same records without the mark
    of their business, and none of the device's own."""
    with sqlite3.connect(pos_db()) as db:
        db.execute("DELETE FROM pos_records WHERE scope = 'pos-store'")
        db.execute("UPDATE pos_records SET scope = substr(scope, 34) "
                   "WHERE substr(scope, 33, 1) = '/' AND substr(scope, 1, 32) NOT GLOB '*[^0-9a-f]*'")
        return sorted(row[0] for row in db.execute('SELECT DISTINCT scope FROM pos_records'))


def pos_after_update(s: Session):
    """Pairs with a device password and chooses the register; then, as after
    an update from the build that kept records without their business, the
    unlock of the saved session gives them to its business: the remembered
    register comes back without being chosen, and pos.db names the owner."""
    shop = start_pos_business(s)
    pos.open_pos(s)
    pos.pair(s, shop.code, device_password=DEVICE_PASSWORD)
    pos.choose_register(s, SHOP['register'])
    s.wait('the register remembered in pos.db', lambda: any(
        scope.endswith('/terminal:t1:m1') for scope in stored_scopes()), timeout=60)

    s.step("restarting the program on the earlier build's records")
    s.program.stop()
    earlier = keep_as_earlier_build()
    check('terminal:t1:m1' in earlier, f'no remembered register among the records: {earlier}')
    s.program.start()
    pos.open_pos(s)
    pos.unlock(s, DEVICE_PASSWORD)
    # The remembered register is back: its start-only screen, not the register setup.
    open_shift(s, shop)

    origin = f'https://{pos.business_site.BUSINESS}'
    mark = hashlib.sha256(origin.encode()).hexdigest()[:32]
    with sqlite3.connect(pos_db()) as db:
        rows = dict(db.execute("SELECT key, value FROM pos_records WHERE scope = 'pos-store'").fetchall())
    scopes = set(stored_scopes())
    settled = json.loads(rows.get('earlier-records', 'null'))
    check(settled == {'owner': mark, 'origin': origin, 'done': True}, f'the earlier records were settled as {settled}')
    check('unmarked-records-business' not in rows, f'a claim was taken: {rows}')
    check(all(scope in scopes for scope in earlier), f'an earlier record was removed: {sorted(scopes)}')
    check(all(f'{mark}/{scope}' in scopes for scope in earlier),
          f'an earlier record was not given to {origin}: {sorted(scopes)}')
    s.step('the earlier records are the business\'s, and kept as they were')


def pos_arabic(s: Session):
    """The sign-in screen in Arabic: its language button switches it, the
    texts read in Arabic and the layout runs right to left."""
    start_pos_business(s)
    window = pos.open_pos(s)
    check(pos.button_side(window, 'push button', EN['language']) == 'right',
          'the English sign-in screen is not laid out left to right: its language button is not on the right')
    pos.press(s, EN['language'])
    window = pos.sign_in_screen(s, AR['connectTitle'])
    texts = pos.page_texts(s)
    for key in ('connectTitle', 'connectHelp', 'address', 'code', 'remember'):
        check(any(AR[key] in text for text in texts), f'the Arabic sign-in screen does not show "{AR[key]}": {texts}')
    check(window.find('push button', AR['connect']) is not None, f'no Arabic connect button: {texts}')
    check(pos.button_side(window, 'push button', AR['language']) == 'left',
          'the Arabic sign-in screen is not laid out right to left: its language button is not on the left')
    s.screenshot(window, s.screenshots / 'pos-sign-in-ar.png')


def salvage_record(store):
    """The record the store wrote when it salvaged the file, read beside the program."""
    with sqlite3.connect(f'file:{store}?mode=ro', uri=True) as db:
        row = db.execute("SELECT value FROM pos_records WHERE scope='pos-store' AND key='salvaged'").fetchone()
    return json.loads(row[0]) if row else None


def pos_damaged_store(s: Session):
    """pos.db cut in half while the program was closed: at the next start what
    can still be read of it is moved into a new file and the damaged file is
    kept beside it; after unlocking, the cashier is told so, once."""
    shop = start_pos_business(s)
    pos.open_pos(s)
    pos.pair(s, shop.code, device_password=DEVICE_PASSWORD)
    pos.choose_register(s, SHOP['register'])
    s.step('stopping the program and cutting its pos.db in half')
    s.program.stop()
    store = data_dir() / 'pos.db'
    pages = store.stat().st_size // 4096
    check(pages >= 3, f'pos.db holds only {pages} pages')
    with open(store, 'r+b') as file:
        file.truncate(pages // 2 * 4096)
    damaged = store.read_bytes()

    s.program.start()
    pos.open_pos(s)
    pos.unlock(s, DEVICE_PASSWORD)
    kept = sorted(path for path in data_dir().glob('pos.db.damaged-*') if not path.name.endswith(('-wal', '-shm')))
    check(len(kept) == 1 and kept[0].read_bytes() == damaged, f'the damaged file was not kept as it was: {kept}')
    pos.showing_text(s, 'The saved data on this device was damaged. ')
    pos.showing_text(s, f'the damaged file was kept as {kept[0].name}.')
    s.step(f'the cashier is told that the store was salvaged, and {kept[0].name} is kept')
    s.wait('the salvage marked as told', lambda: (salvage_record(store) or {}).get('shownAt'), timeout=30)


SCENARIOS = {
    'pos_damaged_store': pos_damaged_store,
    'pos_register': pos_register,
    'pos_after_update': pos_after_update,
    'pos_arabic': pos_arabic,
    'pos_selling': pos_selling,
    'pos_selling_ar': pos_selling_ar,
}
