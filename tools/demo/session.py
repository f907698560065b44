"""The demo's desktop session, run as the invoking user on a session bus of its
own (dbus-run-session on the user's display, or tests/support/gui/run.sh on
Xvfb for the check): a keyring daemon, then the program.

    session.py --program PATH --uid UID --business NAME --printed DIR --log FILE
               [--check --code CODE --printer NAME]

Without --check it ends when the program ends. With --check it drives the
program as a person would (through the accessibility bus, with xdotool; see
check.py): the dashboard's receipt printed once its printer is approved, then
Point of Sale paired, a sale printed and its codes read, the shift closed.
Exit status: the program's, or 0 when the check passed and 1 when it did not.
"""

import argparse
import os
import pathlib
import secrets
import signal
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(HERE.parents[1] / 'tests' / 'e2e'))

from desktop import Failure, wait_for  # noqa: E402  pylint: disable=wrong-import-position


def say(text):
    print(f'demo session: {text}', file=sys.stderr, flush=True)


def start_keyring():
    """gnome-keyring-daemon on this session's bus, its login keyring unlocked
    with a password made for this session alone (the keyring lives in the
    demo folder and goes with it)."""
    keyring = subprocess.Popen(  # pylint: disable=consider-using-with
        ['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(secrets.token_hex(16).encode())
    keyring.stdin.close()

    def owned():
        answer = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
                                 '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner',
                                 'org.freedesktop.secrets'], capture_output=True, text=True, check=False)
        return 'true' in answer.stdout
    wait_for('the keyring daemon on the session bus', owned, timeout=30, interval=0.1)
    return keyring


def uids_of(pid):
    for line in pathlib.Path(f'/proc/{pid}/status').read_text().splitlines():
        if line.startswith('Uid:'):
            return {int(value) for value in line.split()[1:]}
    raise Failure(f'no Uid line for process {pid}')


class Program:
    def __init__(self, path, log, uid, accessible):
        env = dict(os.environ)
        if accessible:
            # The GUI runner turns accessibility off; the check reads the windows through it.
            env.pop('NO_AT_BRIDGE', None)
            env.pop('GTK_A11Y', None)
        self.log = pathlib.Path(log)
        with open(self.log, 'ab') as out:
            self.process = subprocess.Popen([path], env=env, stdin=subprocess.DEVNULL,  # pylint: disable=consider-using-with
                                            stdout=out, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        # Only the sandbox's set-up had root: the program is the user's.
        if uids_of(self.pid) != {uid}:
            self.stop()
            raise Failure(f'the program runs as uids {sorted(uids_of(self.pid))}, not as {uid}')
        say(f'the program runs as uid {uid} (process {self.pid})')

    def check_alive(self):
        if self.process.poll() is not None:
            raise Failure(f'the program ended with status {self.process.returncode}')

    def stop(self, timeout=60):
        if self.process.poll() is not None:
            return self.process.returncode
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def screenshot(path):
    try:
        from desktop import Desktop  # pylint: disable=import-outside-toplevel
        Desktop().screenshot_screen(path)
        say(f'the screen at the failure: {path}')
    except Exception as error:  # pylint: disable=broad-except
        say(f'no screenshot: {error}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--uid', required=True, type=int)
    parser.add_argument('--business', required=True)
    parser.add_argument('--printed', required=True, type=pathlib.Path)
    parser.add_argument('--log', required=True)
    parser.add_argument('--check', action='store_true')
    parser.add_argument('--code')
    parser.add_argument('--printer')
    args = parser.parse_args()
    if os.getuid() != args.uid:
        say(f'FAIL: the session runs as uid {os.getuid()}, not {args.uid}')
        return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    keyring = None
    program = None
    try:
        keyring = start_keyring()
        program = Program(args.program, args.log, args.uid, accessible=args.check)
        if not args.check:
            return program.process.wait()
        import check  # pylint: disable=import-outside-toplevel  (reads the accessibility bus)
        check.walk_through(program, args.business, args.code, args.printer, args.printed)
        say('check passed')
        return 0
    except Failure as failure:
        say(f'FAIL: {failure}')
        if args.check:
            screenshot(pathlib.Path(args.log).parent / 'failure.png')
        return 1
    finally:
        if program is not None:
            program.stop()
        if keyring is not None:
            keyring.terminate()
            keyring.wait()


if __name__ == '__main__':
    sys.exit(main())
