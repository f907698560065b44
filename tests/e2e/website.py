"""The business website of the tests: the test HTTPS server (tests/support/server)
on a private address of the sandbox's network namespace, port 443, under the
names that the sandbox's hosts file gives that address."""

import json
import pathlib
import subprocess
import time
import urllib.error
import urllib.request

from desktop import Failure

ROOT = pathlib.Path(__file__).resolve().parents[2]
SERVER = ROOT / 'tests' / 'support' / 'server' / 'server.js'

ADDRESS = '10.77.0.10'
BUSINESS = 'shop.tavrenhold.test'
OTHER_BUSINESS = 'elsewhere.tavrenhold.test'
PROVIDER = 'checkout.stripe.com'
OUTSIDE = 'outside.example.test'
# Every name the server certificate and the hosts file carry.
NAMES = (BUSINESS, OTHER_BUSINESS, PROVIDER, OUTSIDE)

ORIGIN = f'https://{BUSINESS}'
DASHBOARD = f'{ORIGIN}/dashboard'

HTML = {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'}
STYLE = ('<style>body{font:20px/1.6 sans-serif;margin:40px}'
         'a,button{display:inline-block;font:inherit;padding:10px 18px;margin:8px 0}</style>')


def page(title, body):
    return (f'<!doctype html><html lang="en"><head><meta charset="utf-8"><title>{title}</title>'
            f'{STYLE}</head><body><h1>{title}</h1>{body}</body></html>')


# The pages of the business website and of the two outside sites the tests visit.
DASHBOARD_PAGE = page('Orders desk', (
    '<p><a href="/pricing">See our pricing</a></p>'
    '<p><a href="https://checkout.stripe.com/c/pay/cs_test_7">Pay the invoice</a></p>'
    '<p><a href="https://outside.example.test/news?id=7">Read the industry news</a></p>'
    '<p><button type="button" onclick="location.assign(\'/features/pos\')">Take the tour</button></p>'))
ORDERS_PAGE = page('Open orders', '<p>Three orders wait.</p><p><a href="/dashboard">Back to the desk</a></p>')
ORDER_PAGE = page('Order 7', '<p>Order 7 is paid.</p>')
SIGN_IN_PAGE = page('Sign in', '<p>Sign in to continue.</p><p><a href="/dashboard">Back to the desk</a></p>')
PROVIDER_PAGE = page('Stripe checkout', (
    '<p>Pay 12.00 SAR.</p>'
    f'<p><a href="{DASHBOARD}">Return to the shop</a></p>'))
MARKETING_PAGE = page('Pricing', '<p>A marketing page.</p>')
OUTSIDE_PAGE = page('Industry news', '<p>An outside page.</p>')


def html_route(path, body, **more):
    return {'path': path, 'headers': HTML, 'body': body, **more}


def business_routes():
    """The business website: the dashboard, two dashboard pages, the sign-in
    page; the provider's checkout page and the pages that must never load."""
    return [
        html_route('/', MARKETING_PAGE),
        html_route('/pricing', MARKETING_PAGE),
        html_route('/features', MARKETING_PAGE, prefix=True),
        html_route('/news', OUTSIDE_PAGE),
        html_route('/c/pay', PROVIDER_PAGE, prefix=True),
        html_route('/auth/login', SIGN_IN_PAGE),
        html_route('/dashboard', DASHBOARD_PAGE),
        html_route('/dashboard/orders', ORDERS_PAGE),
        html_route('/dashboard/orders/7', ORDER_PAGE),
        {'path': '/favicon.ico', 'status': 404},
    ]


def header(request, name):
    for key, value in request['headers']:
        if key.lower() == name.lower():
            return value
    return None


def by_engine(request):
    """True for a request of the web engine (a page load), false for the
    program's own check of the website, which sends no browser identity."""
    return 'AppleWebKit' in (header(request, 'User-Agent') or '')


def host_of(request):
    return (header(request, 'Host') or '').split(':')[0]


def summary(requests):
    return [f'{"page" if by_engine(r) else "check"} {r["method"]} {host_of(r)}{r["target"]}' for r in requests]


class Site:
    """One run of the test server; start() again after stop() brings it back."""

    def __init__(self, log_path, address=ADDRESS, open_log=None, **popen_options):
        """popen_options go to subprocess.Popen (a user to run as, an environment);
        open_log() opens the server's log for writing, by default log_path for
        appending."""
        self.log_path = log_path
        self.open_log = open_log or (lambda: open(log_path, 'ab'))  # pylint: disable=consider-using-with
        self.address = address
        self.popen_options = popen_options
        self.process = None
        self.control = None
        self.routes = []
        self.states = {}

    def start(self):
        with self.open_log() as log:
            self.process = subprocess.Popen(  # pylint: disable=consider-using-with
                ['node', str(SERVER), '--host', self.address, '--port', '443'],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, **self.popen_options)
        line = self.process.stdout.readline()
        try:
            ports = json.loads(line)
        except ValueError as error:
            raise Failure(f'the test server did not start (said {line!r}); see {self.log_path}') from error
        self.control = f'http://127.0.0.1:{ports["control"]}'
        if self.routes:
            self._call('POST', '/routes', self.routes)
        for handler, state in self.states.items():
            self._call('PUT', f'/state/{handler}', state)

    def stop(self):
        """Takes the website off the network: nothing listens on its address."""
        if self.process is None:
            return
        self.process.stdin.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None
        self.control = None

    def running(self):
        return self.process is not None

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.control + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(request, timeout=60) as answer:
                return json.loads(answer.read() or b'null')
        except urllib.error.HTTPError as error:
            raise Failure(f'test server {method} {path}: {error.code} {error.read()!r}') from error

    def serve(self, routes):
        """Adds routes (the newest that matches answers); kept across a restart."""
        self.routes.extend(routes)
        if self.control:
            self._call('POST', '/routes', routes)

    def replace_routes(self, routes):
        self.routes = list(routes)
        if self.control:
            self._call('DELETE', '/routes')
            self._call('POST', '/routes', self.routes)

    def set_state(self, handler, state):
        """Replaces the state of one of the server's handlers (kept across a restart)."""
        self.states[handler] = state
        if self.control:
            self._call('PUT', f'/state/{handler}', state)

    def state(self, handler):
        return self._call('GET', f'/state/{handler}')

    def drop_connections(self, drop):
        """With drop, every connection to the website is cut as it comes (an
        outage of the business); without, it answers again."""
        self._call('PUT', '/connections', {'drop': bool(drop)})

    def requests(self, at_least=0, timeout=0.0):
        """The requests seen since start (or forget()), waiting up to `timeout`
        seconds until there are `at_least`."""
        if not self.control:
            return []
        answer = self._call('GET', f'/requests?min={at_least}&timeoutMs={int(timeout * 1000)}')
        return answer['requests']

    def forget(self):
        self._call('DELETE', '/requests')

    def wait_for_request(self, what, matches, timeout=60.0):
        """The first recorded request for which matches(request) holds, waiting for it."""
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            requests = self.requests()
            for request in requests:
                if matches(request):
                    return request
            seen = len(requests)
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f'{what}: the website did not see it within {timeout:.0f} s; '
                              f'it saw {summary(requests)}')
            self.requests(at_least=seen + 1, timeout=min(left, 5.0))


def hosts_file_text():
    names = ' '.join(NAMES)
    return f'127.0.0.1 localhost\n::1 localhost\n{ADDRESS} {names}\n'
