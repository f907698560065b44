"""Runs one end-to-end scenario of the real program:

    e2e.py SCENARIO --program PATH --out DIR [--screenshots DIR]

Meant to run as root inside tests/support/certs/with-test-ca.sh (the test CA
trusted in a private mount namespace, a private network namespace with the
website's address on its loopback) and, inside that, the GUI runner
tests/support/gui/run.sh (its own X screen, window manager, session bus and
HOME). Here the website's names are given its private address through a
hosts file bound over /etc/hosts in that private mount namespace.
Exit status: 0 passed, 1 failed, 77 skipped (not in such a sandbox).
"""

import argparse
import os
import pathlib
import subprocess
import sys
import traceback
import warnings

warnings.filterwarnings('ignore', category=DeprecationWarning)
sys.dont_write_bytecode = True  # nothing written into the source tree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import website as business_site  # noqa: E402  pylint: disable=wrong-import-position
from desktop import Failure  # noqa: E402  pylint: disable=wrong-import-position
from sandbox_check import bind_hosts_file, why_not_in_sandbox  # noqa: E402  pylint: disable=wrong-import-position
from pos_scenarios import SCENARIOS as POS_SCENARIOS  # noqa: E402  pylint: disable=wrong-import-position
from scenarios import SCENARIOS as LAUNCHER_SCENARIOS  # noqa: E402  pylint: disable=wrong-import-position
from session import Session  # noqa: E402  pylint: disable=wrong-import-position

SKIP = 77
SCENARIOS = {**LAUNCHER_SCENARIOS, **POS_SCENARIOS}


def say(text):
    print(f'e2e: {text}', file=sys.stderr, flush=True)


def inside_the_sandbox():
    """The hosts file is bound over /etc/hosts only where that cannot leak: in
    the sandbox's own mount namespace (where the system bundle holds the
    test CA) and its own network namespace (loopback only, with the
    website's private address)."""
    return why_not_in_sandbox([business_site.ADDRESS])


def certificate_names_missing():
    server = pathlib.Path(os.environ['TAV_TEST_CERTS'], 'server.pem')
    text = subprocess.run(['openssl', 'x509', '-noout', '-ext', 'subjectAltName', '-in', str(server)],
                          capture_output=True, text=True, check=True).stdout
    return [name for name in business_site.NAMES if f'DNS:{name}' not in text]


def report(session, out, failure):
    say(f'FAIL: {failure}')
    try:
        say(f'on the screen: {session.state()}')
    except Exception as error:  # pylint: disable=broad-except
        say(f'the screen could not be read: {error}')
    try:
        shot = out / 'failure.png'
        session.desktop.screenshot_screen(shot)
        say(f'screenshot of the screen: {shot}')
    except Exception as error:  # pylint: disable=broad-except
        say(f'no screenshot: {error}')
    say(f'opened by the system opener: {session.program.opener.opened()}')
    say(f'program log ({session.program.log_path}), last lines:\n{session.program.log_tail()}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('scenario', choices=sorted(SCENARIOS))
    parser.add_argument('--program', required=True)
    parser.add_argument('--out', required=True, type=pathlib.Path)
    parser.add_argument('--screenshots', type=pathlib.Path)
    args = parser.parse_args()

    why_not = inside_the_sandbox()
    if why_not:
        if os.environ.get('CI') == 'true':  # under CI a skip fails
            say(f'FAIL: not run under CI, where a skip fails: {why_not}')
            return 1
        say(f'skipped: {why_not}')
        return SKIP
    missing = certificate_names_missing()
    if missing:
        say(f'FAIL: the server certificate does not name {missing} (pass them to with-test-ca.sh --name)')
        return 1
    bind_hosts_file(business_site.hosts_file_text())

    out = args.out
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob('*'):
        if old.is_file():
            old.unlink()
    screenshots = args.screenshots or out
    screenshots.mkdir(parents=True, exist_ok=True)
    session = Session(args.program, out, screenshots)
    status = 0
    try:
        SCENARIOS[args.scenario](session)
        say(f'{args.scenario}: passed')
    except Failure as failure:
        report(session, out, failure)
        status = 1
    except Exception:  # pylint: disable=broad-except
        report(session, out, traceback.format_exc())
        status = 1
    finally:
        session.close()
    return status


if __name__ == '__main__':
    sys.exit(main())
