"""The demo business: the test business server's routes and handler state for a
small shop with a VAT number, one branch, one register whose printer is the
demo printer, a treasury and a colleague who take the cash at the end of a
shift, and a short catalogue."""

import html
import json
import secrets

NAME = 'demo.tavrenhold.test'
ADDRESS = '10.77.0.10'
PRINTER_ADDRESS = '10.77.0.20'
PRINTER_PORT = 9100
PRINTER_NAME = 'Demo receipt printer'
REGISTER_NAME = 'Front till'
SAFE_NAME = 'Back office safe'
MANAGER_NAME = 'Nora (shift manager)'

TENANT = 't-demo'
SHOP_NAME = 'Tavrenhold demo shop'
# The form of a real VAT registration number: 15 digits, first and last 3.
VAT_NUMBER = '310122393500003'
SESSION_COOKIE = 'tav_session'


# The dashboard's orders of the day: (number, time, [(product number, quantity)]).
ORDERS = [
    ('1041', '08:12', [(1, 2), (4, 1)]),
    ('1042', '08:30', [(2, 1)]),
    ('1043', '09:05', [(3, 1), (5, 2)]),
]


def _order(number, time, lines):
    items = []
    for product, quantity in lines:
        item = CATALOGUE['products'][product - 1]
        items.append({'name': item['name'], 'quantity': quantity, 'price': item['price']})
    total = sum(item['quantity'] * item['price'] for item in items)
    # Prices include VAT at 15 %.
    return {'id': f'order-{number}', 'number': number, 'time': f'Today {time}', 'items': items,
            'total': total, 'vat': round(total - total / 1.15, 2)}


def dashboard_data():
    """What the dashboard page shows and prints: the shop, the demo printer and the orders."""
    return {'shop': {'name': SHOP_NAME, 'vatNumber': VAT_NUMBER, 'tenantId': TENANT},
            'printerName': PRINTER_NAME,
            'printer': {'connectionType': 'NETWORK', 'host': PRINTER_ADDRESS, 'port': PRINTER_PORT},
            'orders': [_order(*order) for order in ORDERS]}


def _escape(text):
    return html.escape(str(text), quote=True)


def _items_text(order):
    return ', '.join(f'{item["quantity"]} × {item["name"]}' for item in order['items'])


def dashboard_page():
    """The dashboard: today's orders, each with its Print receipt button and a
    line that says what came of the print (tools/demo/dashboard.js)."""
    data = dashboard_data()
    rows = ''.join(
        f'<tr><td>{_escape(order["number"])}</td><td>{_escape(order["time"])}</td>'
        f'<td>{_escape(_items_text(order))}</td>'
        f'<td class="amount">{order["total"]:.2f} SAR</td>'
        f'<td><button type="button" data-order="{_escape(order["id"])}" hidden>Print receipt</button></td>'
        f'<td id="status-{_escape(order["id"])}" role="status"></td></tr>'
        for order in data['orders'])
    # A JSON text that cannot end its script element.
    embedded = json.dumps(data).replace('<', '\\u003c')
    return f"""<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Orders · {_escape(SHOP_NAME)}</title>
<style>
body {{ font: 16px/1.5 sans-serif; margin: 32px; color: #0f172a; }}
table {{ border-collapse: collapse; margin-top: 16px; }}
th, td {{ text-align: left; padding: 8px 14px; border-bottom: 1px solid #cbd5e1; }}
.amount {{ text-align: right; }}
button {{ font: inherit; padding: 6px 14px; }}
</style>
<script id="orders" type="application/json">{embedded}</script>
<script src="/dashboard-assets/dashboard.js" defer></script>
</head>
<body>
<h1>{_escape(SHOP_NAME)}</h1>
<p>VAT {_escape(VAT_NUMBER)} · Main branch</p>
<h2>Today's orders</h2>
<p id="bridge"></p>
<table>
<thead><tr><th>Order</th><th>Time</th><th>Items</th><th class="amount">Total</th><th></th><th></th></tr></thead>
<tbody>{rows}</tbody>
</table>
</body>
</html>
"""


def routes(session, script):
    """The demo website. Newest first wins: the POS API's catch-all goes in
    before its token endpoints. `session` is the dashboard's signed-in session
    token, `script` the dashboard page's script (tools/demo/dashboard.js)."""
    no_store = {'Cache-Control': 'no-store'}
    page = {'headers': {**no_store, 'Content-Type': 'text/html; charset=utf-8'}, 'body': dashboard_page(),
            'cookies': [f'{SESSION_COOKIE}={session}; Path=/; Secure; HttpOnly; SameSite=Lax']}
    return [
        {'path': '/dashboard', 'prefix': True, **page},
        {'path': '/dashboard-assets/dashboard.js', 'body': script,
         'headers': {**no_store, 'Content-Type': 'text/javascript; charset=utf-8'}},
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
    'closingOptions': {'safe': [{'id': 'safe-1', 'name': SAFE_NAME}], 'member': [{'id': 'm2', 'name': MANAGER_NAME}]},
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
