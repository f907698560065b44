"""What runs inside tests/support/certs/with-test-ca.sh and binds a hosts file
there (the end-to-end tests, the demo) checks first that it really is in such
a sandbox, so that the hosts file and the private addresses cannot leak."""

import os
import pathlib
import subprocess
import tempfile

BUNDLE = pathlib.Path('/etc/ssl/certs/ca-certificates.crt')


def why_not_in_sandbox(addresses):
    """None inside the sandbox: root, the test CA in this mount namespace's
    system bundle, a network namespace with nothing but loopback, which holds
    every one of `addresses`. Else what is missing."""
    certs = os.environ.get('TAV_TEST_CERTS')
    if os.geteuid() != 0 or not certs:
        return 'not root inside with-test-ca.sh'
    ca = pathlib.Path(certs, 'ca.pem').read_text().strip()
    if ca not in BUNDLE.read_text():
        return 'the system bundle does not hold the test CA (not in the sandbox mount namespace)'
    links = subprocess.run(['ip', '-o', 'link', 'show'], capture_output=True, text=True, check=True).stdout
    names = [line.split(':')[1].strip() for line in links.splitlines() if ':' in line]
    if names != ['lo']:
        return f'the network namespace has more than loopback: {names}'
    on_loopback = subprocess.run(['ip', '-o', 'addr', 'show', 'dev', 'lo'], capture_output=True, text=True,
                                 check=True).stdout
    for address in addresses:
        if f' {address}/' not in on_loopback:
            return f'{address} is not on the loopback of this namespace'
    return None


def bind_hosts_file(text):
    """Binds a hosts file holding `text` over /etc/hosts (this mount namespace only)."""
    hosts = tempfile.NamedTemporaryFile('w', prefix='sandbox-hosts.', delete=False)  # pylint: disable=consider-using-with
    with hosts:
        hosts.write(text)
    os.chmod(hosts.name, 0o644)
    subprocess.run(['mount', '--bind', hosts.name, '/etc/hosts'], check=True)
    os.unlink(hosts.name)  # the mount keeps it
