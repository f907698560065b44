"""The demo business: the test business server's routes and handler state for a
small shop with a VAT number, one branch, one register whose printer is the
demo printer, a treasury and a colleague who take the cash at the end of a
shift, and a short catalogue."""

import secrets

NAME = 'demo.tavrenhold.test'
ADDRESS = '10.77.0.10'
PRINTER_ADDRESS = '10.77.0.20'
PRINTER_PORT = 9100
PRINTER_NAME = 'Demo receipt printer'
REGISTER_NAME = 'Front till'

TENANT = 't-demo'
SHOP_NAME = 'Tavrenhold demo shop'
# The form of a real VAT registration number: 15 digits, first and last 3.
VAT_NUMBER = '310122393500003'
SESSION_COOKIE = 'tav_session'


def dashboard_print_request(payload):
    """What the dashboard page's Print receipt button sends through the desktop's
    print bridge: `payload` (Base64 ESC/POS raster) to the demo printer."""
    return {'operation': 'SEND', 'tenantId': TENANT, 'documentKind': 'RECEIPT', 'payload': payload,
            'destination': {'connectionType': 'NETWORK', 'host': PRINTER_ADDRESS, 'port': PRINTER_PORT}}


def routes(session, payload):
    """The demo website. Newest first wins: the POS API's catch-all goes in
    before its token endpoints. `session` is the dashboard's signed-in session
    token, `payload` what its page prints."""
    page = {'cookies': [f'{SESSION_COOKIE}={session}; Path=/; Secure; HttpOnly; SameSite=Lax'],
            'request': dashboard_print_request(payload)}
    return [
        {'path': '/dashboard', 'prefix': True, 'handler': 'dashboard', 'options': page},
        {'path': '/dashboard-assets/', 'prefix': True, 'handler': 'dashboard'},
        {'path': '/api/_auth/session', 'handler': 'auth-session'},
        # Nothing newer than the program to offer.
        {'path': '/api/public/desktop-release', 'handler': 'desktop-release',
         'options': {'version': '0.0.1', 'platforms': {}}},
        {'path': '/api/v1/', 'prefix': True, 'handler': 'pos-shop'},
        {'path': '/api/v1/auth/token', 'method': 'POST', 'handler': 'pos-api', 'options': {'op': 'token'}},
        {'path': '/api/v1/auth/revoke', 'method': 'POST', 'handler': 'pos-api', 'options': {'op': 'revoke'}},
    ]


def dashboard_session(session):
    """The dashboard account signed in with `session`: staff of the demo shop who may print."""
    return {'cookie': SESSION_COOKIE, 'sessions': {session: {
        'user': {'id': 'u-demo'},
        'tenants': [{'id': TENANT, 'name': SHOP_NAME, 'role': 'STAFF', 'permissions': ['sales:create']}],
    }}}


def _product(number, name, name_ar, price, category, barcode):
    return {'id': f'p{number}', 'kind': 'PRODUCT', 'name': name, 'nameAr': name_ar, 'price': price,
            'taxRate': 15, 'categoryId': category, 'barcode': barcode, 'isActive': True}


CATALOGUE = {
    'categories': [{'id': 'c-coffee', 'name': 'Coffee', 'nameAr': 'قهوة'},
                   {'id': 'c-bakery', 'name': 'Bakery', 'nameAr': 'مخبوزات'}],
    'products': [
        _product(1, 'Espresso', 'إسبريسو', 9, 'c-coffee', '6281000000011'),
        _product(2, 'Flat white', 'فلات وايت', 16, 'c-coffee', '6281000000028'),
        _product(3, 'Iced latte', 'لاتيه مثلج', 18, 'c-coffee', '6281000000035'),
        _product(4, 'Croissant', 'كرواسون', 8, 'c-bakery', '6281000000042'),
        _product(5, 'Date cake', 'كعكة التمر', 14, 'c-bakery', '6281000000059'),
    ],
}

PRINTER = {
    'id': 'demo-printer', 'name': PRINTER_NAME, 'connectionType': 'NETWORK', 'host': PRINTER_ADDRESS,
    'port': PRINTER_PORT, 'systemName': '', 'width': '80mm', 'kickDrawer': False, 'copyCount': 1, 'orderTypes': [],
}

SHOP = {
    'principal': {
        'kind': 'member',
        'member': {'id': 'm1', 'name': 'Demo cashier',
                   'user': {'firstName': 'Demo', 'lastName': 'Cashier', 'email': 'cashier@demo.tavrenhold.test'}},
        'tenant': {'id': TENANT, 'timezone': 'Asia/Riyadh'},
        'scopes': ['sales:create', 'sales:view', 'cashRegister:manage', 'catalogue:view'],
    },
    'bootstrap': {
        'tenant': {'id': TENANT, 'name': SHOP_NAME, 'currency': 'SAR', 'retailPricesTaxInc': True,
                   'vatNumber': VAT_NUMBER, 'phone': '+966 11 000 0000',
                   'address': {'street': 'King Fahd Road', 'city': 'Riyadh', 'country': 'Saudi Arabia'}},
        'locations': [{'id': 'b1', 'name': 'Main branch'}],
    },
    'devices': {'b1': [{'id': 'r1', 'name': REGISTER_NAME, 'isActive': True}]},
    'configuration': {'profile': 'RETAIL', 'configurationRevision': 'demo-1',
                      'capabilities': {'offlineCarts': True, 'printing': True, 'holdAndRecall': True}},
    'printerConfigurations': {'r1': {'printers': [PRINTER], 'defaultPrinterId': PRINTER['id'], 'stationPrinters': {}}},
    'shifts': [{'id': 's1', 'name': 'Day shift', 'isActive': True}],
    # Who may take the counted cash when a shift closes.
    'closingOptions': {'safe': [{'id': 'safe-1', 'name': 'Back office safe'}],
                       'member': [{'id': 'm2', 'name': 'Nora (shift manager)'}]},
    'catalogue': CATALOGUE,
}


def shop_state(receipt_template):
    """The POS API's state: the shop, its receipts in `receipt_template` (the
    business's chosen template, sent with each receipt)."""
    return {**SHOP, 'receiptTemplate': receipt_template}


def new_code():
    """A cashier connection code: 12 digits, good for one connection."""
    return ''.join(str(secrets.randbelow(10)) for _ in range(12))


def shown_code(code):
    return ' '.join(code[i:i + 4] for i in range(0, len(code), 4))


def hosts_file_text():
    return f'127.0.0.1 localhost\n::1 localhost\n{ADDRESS} {NAME}\n'
