"""The demo, inside its sandbox (run by tools/demo/demo.sh, as root, inside
tests/support/certs/with-test-ca.sh: the test CA trusted in a private mount
namespace, a private network namespace whose default route is loopback):

    demo.py --program PATH --peer PATH --decoder PATH [--check] [--keep] [--user NAME]

Makes the demo folder (owned by the invoking user, or by the user named), gives the demo business's
name its private address through a hosts file bound over /etc/hosts here,
and starts, each as the invoking user: the test business server as the demo
business, a printer on a private address whose jobs are drawn as PNGs, and
the program in a desktop session of its own (tools/demo/session.py). Root is
kept only for this set-up and for removing the folder at the end; once the
folder is the user's, root creates files there only without following links
and over nothing that is there (Folder.create), and reads nothing there.
"""

import argparse
import json
import os
import pathlib
import pwd
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(ROOT / 'tests' / 'e2e'))
sys.path.insert(0, str(HERE))

import business  # noqa: E402  pylint: disable=wrong-import-position
import website  # noqa: E402  pylint: disable=wrong-import-position
from desktop import Failure  # noqa: E402  pylint: disable=wrong-import-position
from sandbox_check import bind_hosts_file, why_not_in_sandbox  # noqa: E402  pylint: disable=wrong-import-position

# How long the check may take from start to the printed image: long enough for
# a loaded CI machine, short enough that a hang fails the run.
CHECK_SECONDS = 420


def say(text):
    print(f'demo: {text}', file=sys.stderr, flush=True)


class User:
    """Who the program runs as: the user named (--user), else the user who
    ran sudo, else the caller."""

    def __init__(self, name=None):
        if name is not None:
            try:
                self.entry = pwd.getpwnam(name)
            except KeyError as error:
                raise Failure(f'no user "{name}" on this computer') from error
            self.uid, self.gid = self.entry.pw_uid, self.entry.pw_gid
        else:
            self.uid = int(os.environ.get('SUDO_UID', os.getuid()))
            self.gid = int(os.environ.get('SUDO_GID', os.getgid()))
            self.entry = pwd.getpwuid(self.uid)

    def popen_options(self, env):
        options = {'env': env}
        if self.uid != os.getuid() or self.gid != os.getgid():
            options.update(user=self.uid, group=self.gid, extra_groups=[])
        return options


def check_sandbox():
    """Binds no hosts file and listens nowhere but in a sandbox of the demo's own."""
    why_not = why_not_in_sandbox([business.ADDRESS, business.PRINTER_ADDRESS])
    if why_not:
        raise Failure(f'{why_not}: start the demo with ./dev demo')


def allow_unprivileged_ports():
    """This network namespace is the demo's alone: its ports below 1024 (the
    business's 443) may be opened by the user the servers run as."""
    pathlib.Path('/proc/sys/net/ipv4/ip_unprivileged_port_start').write_text('0\n')


class Folder:
    """The demo's temporary folder, owned by the user: HOME, the XDG folders,
    the printed jobs, the logs and the server's certificate.

    Once it is the user's, a process of the user may put links or other files
    in it: root then creates files there only through `create`, and reads
    nothing there (what is shown of the logs is read as the user)."""

    def __init__(self, user):
        self.path = pathlib.Path(tempfile.mkdtemp(prefix='tavrenhold-demo.'))
        # Held from while the folder is still root's alone: the name in /tmp may
        # be moved by its owner, this descriptor stays with the folder.
        self.fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
        self.printed = self.path / 'printed'
        self.logs = self.path / 'logs'
        self.certs = self.path / 'certs'
        self.home = self.path / 'home'
        for sub in (self.printed, self.logs, self.certs, self.home, self.path / 'tmp'):
            sub.mkdir()
        for name in ('server.pem', 'server-key.pem'):
            shutil.copy(pathlib.Path(os.environ['TAV_TEST_CERTS'], name), self.certs / name)
        for sub in ('config', 'data', 'cache', 'state', 'runtime'):
            (self.path / sub).mkdir(mode=0o700)
        (self.home / 'Downloads').mkdir()
        (self.path / 'config' / 'user-dirs.dirs').write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        (self.certs / 'server-key.pem').chmod(0o600)
        self.path.chmod(0o700)  # the user's alone
        # Handed over last: until here nothing in it is the user's.
        for entry in [*self.path.rglob('*'), self.path]:
            os.chown(entry, user.uid, user.gid, follow_symlinks=False)
        self.user = user

    def create(self, sub, name):
        """A new file sub/name that root writes and the user owns, opened for
        writing. Refused (OSError) when sub is not a folder in it, or when
        anything, a link included, already has that name."""
        parent = os.open(sub, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=self.fd)
        try:
            fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                         dir_fd=parent)
        finally:
            os.close(parent)
        try:
            os.fchown(fd, self.user.uid, self.user.gid)
        except BaseException:
            os.close(fd)
            raise
        return os.fdopen(fd, 'wb')

    def session_environment(self):
        p = self.path
        return {
            'HOME': str(self.home), 'XDG_CONFIG_HOME': str(p / 'config'), 'XDG_DATA_HOME': str(p / 'data'),
            'XDG_CACHE_HOME': str(p / 'cache'), 'XDG_STATE_HOME': str(p / 'state'),
            'XDG_RUNTIME_DIR': str(p / 'runtime'), 'TMPDIR': str(p / 'tmp'),
        }

    def remove(self):
        os.close(self.fd)
        # rmtree follows no link; a web process that is still ending may write
        # into the cache while it goes.
        for _ in range(5):
            shutil.rmtree(self.path, ignore_errors=True)
            if not self.path.exists():
                return
            time.sleep(0.5)
        say(f'could not remove {self.path} completely')


def base_environment(user):
    env = {'PATH': '/usr/local/bin:/usr/bin:/bin', 'LANG': os.environ.get('LANG', 'C.UTF-8'),
           'USER': user.entry.pw_name, 'LOGNAME': user.entry.pw_name, 'GSETTINGS_BACKEND': 'memory'}
    for name in ('TERM', 'LANGUAGE', 'LC_ALL', 'CI'):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def user_display(user):
    """The display variables of the user's desktop, and only those."""
    wayland = os.environ.get('WAYLAND_DISPLAY')
    if wayland:
        runtime = os.environ.get('XDG_RUNTIME_DIR') or f'/run/user/{user.uid}'
        socket = wayland if wayland.startswith('/') else os.path.join(runtime, wayland)
        if not os.path.exists(socket):
            raise Failure(f'the Wayland display {socket} is not there '
                          '(run sudo --preserve-env=WAYLAND_DISPLAY,XDG_RUNTIME_DIR ./dev demo)')
        return {'WAYLAND_DISPLAY': socket}
    display = os.environ.get('DISPLAY')
    if not display:
        raise Failure('no display to show the program on: run it from your desktop session '
                      '(DISPLAY, or WAYLAND_DISPLAY kept through sudo --preserve-env)')
    if not display.startswith(':'):
        raise Failure(f'the display {display} is reached over the network, which the demo\'s sandbox has not; '
                      'use a local display')
    authority = os.environ.get('XAUTHORITY') or os.path.join(user.entry.pw_dir, '.Xauthority')
    env = {'DISPLAY': display}
    if os.path.exists(authority):
        env['XAUTHORITY'] = authority
    return env


def receipt_template(env):
    """The shop's receipt template, the POS's built-in one with the tax QR code
    and the sale's barcode (tools/demo/receipt-template.mjs)."""
    made = subprocess.run(['node', str(HERE / 'receipt-template.mjs')], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, check=False, env=env, timeout=60)
    if made.returncode != 0:
        raise Failure(f'the receipt template could not be made: {made.stderr.strip()}')
    return json.loads(made.stdout)


def draw_job(decoder, folder, user, env, number, offset, size):
    """Job `number` (`size` bytes from `offset` of what the printer received)
    kept as printed/job-N.bin and drawn as printed/job-N.png, both done as the
    user (tools/demo/draw.py): the printed folder is the user's. Answers the
    line that tells of it."""
    raw = folder.printed / f'job-{number}.bin'
    picture = folder.printed / f'job-{number}.png'
    try:
        drawn = subprocess.run(['/usr/bin/python3', '-B', str(HERE / 'draw.py'),
                                '--received', str(folder.printed / 'received.bin'), '--offset', str(offset),
                                '--size', str(size), '--raw', str(raw), '--picture', str(picture),
                                '--decoder', str(decoder)],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False, timeout=60,
                               **user.popen_options(env))
    except subprocess.TimeoutExpired:
        return f'printed job {number}: {size} bytes, not drawn within 60 s → {raw}'
    said = drawn.stdout.strip()
    if drawn.returncode == 0 and len(said.split()) == 2:
        width, height = said.split()
        return f'printed job {number}: {size} bytes, {width} × {height} dots → {picture}'
    return f'printed job {number}: {size} bytes, not drawn ({said or drawn.stderr.strip()}) → {raw}'


def log_tail(user, env, path, lines):
    """The last lines of a log in the demo folder, read as the user (the
    folder is the user's: root reads nothing there)."""
    try:
        shown = subprocess.run(['tail', '-n', str(lines), '--', str(path)], stdin=subprocess.DEVNULL,
                               capture_output=True, check=False, timeout=10, **user.popen_options(env))
    except subprocess.TimeoutExpired:
        return None
    return shown.stdout.decode(errors='replace') if shown.returncode == 0 else None


class Printer:
    """The demo printer: the tests' printer peer on the private address, each
    job it receives drawn as printed/job-N.png, one line per job."""

    def __init__(self, peer, decoder, folder, user, env):
        self.decoder = decoder
        self.folder = folder
        self.user = user
        self.env = env
        self.received = folder.printed / 'received.bin'
        self.jobs = 0
        self.offset = 0
        with folder.create('logs', 'printer.log') as log:
            self.process = subprocess.Popen(  # pylint: disable=consider-using-with
                [peer, '--listen', f'{business.PRINTER_ADDRESS}:{business.PRINTER_PORT}', '--out', str(self.received)],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                text=True, start_new_session=True, **user.popen_options(env))
        first = self.process.stdout.readline()
        if not first.startswith('listening '):
            raise Failure(f'the demo printer did not start: {first!r}; see {folder.logs / "printer.log"}')
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        for line in self.process.stdout:
            parts = line.split()
            if len(parts) == 3 and parts[0] == 'done':
                self._draw(int(parts[2]))

    def _draw(self, size):
        self.jobs += 1
        print(draw_job(self.decoder, self.folder, self.user, self.env, self.jobs, self.offset, size), flush=True)
        self.offset += size

    def stop(self):
        end(self.process)


def end(process, timeout=20):
    """Ends a process the demo started in a session of its own, and whatever
    is left of its group (a helper it started may outlive it)."""
    if process is None:
        return
    signal_group(process.pid, signal.SIGTERM)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and (process.poll() is None or signal_group(process.pid, 0)):
        time.sleep(0.1)
    signal_group(process.pid, signal.SIGKILL)
    process.wait()


def signal_group(group, number):
    """Sends a signal to a process group; False when no process is left in it."""
    try:
        os.killpg(group, number)
        return True
    except ProcessLookupError:
        return False


def banner(code, folder):
    """What the terminal says once the demo runs: where to go, the code, the
    two steps that must come first, and how to take the network away."""
    return f'''
The demo business is running. In the program, type its address:

    {business.NAME}

For Point of Sale (the launcher's "Open Point of Sale"), the cashier connection code is

    {code}

(it works once: press Enter here for a fresh one). The register "{business.REGISTER_NAME}" prints to
"{business.PRINTER_NAME}" at {business.PRINTER_ADDRESS}:{business.PRINTER_PORT}.

Two things come first:
  1. Print once from the dashboard (an order's Print receipt) before you approve the printer: the
     approvals belong to the business that the dashboard's last print request verified. Then approve
     it (menu: Thermal Printer Approvals…, a network printer at {business.PRINTER_ADDRESS}) and print again.
  2. In Point of Sale, press "Prepare for offline sales" on My shift before you take the network
     away; the preparation lasts 12 hours.

Type offline and press Enter to take the demo business's network away, online to bring it back.
A shift closes with its cash handed to the treasury ("{business.SAFE_NAME}") or to
"{business.MANAGER_NAME}".
Each job the printer receives is drawn in {folder.printed} (open it from your desktop).
Logs: {folder.logs}. Close the program or press Ctrl+C to end the demo.
'''


class Demo:
    def __init__(self, args):
        self.args = args
        self.user = None
        self.folder = None
        self.site = None
        self.printer = None
        self.session = None
        self.keep_for_a_look = False  # a failed check keeps its logs and screenshot

    def start(self):
        check_sandbox()
        self.user = User(self.args.user)
        self.folder = Folder(self.user)
        bind_hosts_file(business.hosts_file_text())
        allow_unprivileged_ports()
        env = base_environment(self.user)
        self.site = website.Site(self.folder.logs / 'server.log', address=business.ADDRESS,
                                 open_log=lambda: self.folder.create('logs', 'server.log'), start_new_session=True,
                                 **self.user.popen_options({**env, 'TAV_TEST_CERTS': str(self.folder.certs)}))
        session = secrets.token_hex(16)
        self.site.serve(business.routes(session, (HERE / 'dashboard.js').read_text()))
        self.site.start()
        self.site.set_state('auth-session', business.dashboard_session(session))
        self.site.set_state('pos-shop', business.shop_state(receipt_template(env)))
        self.site.set_state('pos-api', {'codes': []})
        self.printer = Printer(self.args.peer, self.args.decoder, self.folder, self.user, env)

    def new_code(self):
        code = business.new_code()
        state = self.site.state('pos-api')
        state['codes'] = [*state.get('codes', []), code]
        self.site.set_state('pos-api', state)
        return code

    def take_network(self, away):
        """The demo business out of reach, or back: its connections cut and the
        sandbox's default route gone (so the desktop, and the POS with it, sees
        no network), or both restored. The printer stays on the network."""
        routes = subprocess.run(['ip', 'route', 'show', 'default'], capture_output=True, text=True, check=True).stdout
        if away:
            self.site.drop_connections(True)
            if 'dev lo' in routes:
                subprocess.run(['ip', 'route', 'del', 'default', 'dev', 'lo'], check=True)
        else:
            if 'dev lo' not in routes:
                subprocess.run(['ip', 'route', 'add', 'default', 'dev', 'lo'], check=True)
            self.site.drop_connections(False)

    def answer(self, line):
        """What the person typed in the terminal: Enter for a fresh code,
        `offline` and `online` for the business's network."""
        typed = line.strip().lower()
        if typed == 'offline':
            self.take_network(True)
            print('The demo business is out of reach and the desktop has no network. Type online and '
                  'press Enter to bring it back.', flush=True)
        elif typed == 'online':
            self.take_network(False)
            print('The demo business is back on the network: the POS sends what waits when it next checks.',
                  flush=True)
        elif typed == '':
            print(f'Fresh cashier connection code: {business.shown_code(self.new_code())}', flush=True)
        else:
            print('Press Enter for a fresh cashier connection code, or type offline or online and press Enter.',
                  flush=True)

    def start_session(self, command, display_env):
        env = {**base_environment(self.user), **self.folder.session_environment(), **display_env}
        # The check's steps go to the terminal (CI's log); a person's terminal keeps the demo's own lines.
        log = None if self.args.check else self.folder.create('logs', 'session.log')
        try:
            self.session = subprocess.Popen(  # pylint: disable=consider-using-with
                command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True, **self.user.popen_options(env))
        finally:
            if log is not None:
                log.close()

    def session_command(self, *more):
        return ['/usr/bin/python3', str(HERE / 'session.py'), '--program', self.args.program,
                '--uid', str(self.user.uid), '--business', business.NAME, '--printed', str(self.folder.printed),
                '--log', str(self.folder.logs / 'program.log'), *more]

    def run_interactive(self):
        display = user_display(self.user)
        self.start_session(['dbus-run-session', '--', *self.session_command()], display)
        print(banner(business.shown_code(self.new_code()), self.folder), flush=True)
        while self.session.poll() is None:
            ready, _, _ = select.select([sys.stdin], [], [], 0.5)
            if ready:
                line = sys.stdin.readline()
                if line == '':
                    self.session.wait()
                    break
                self.answer(line)
        say(f'the program ended (status {self.session.returncode})')
        return 0

    def run_check(self):
        code = self.new_code()
        command = [str(ROOT / 'tests' / 'support' / 'gui' / 'run.sh'),
                   *self.session_command('--check', '--code', code, '--printer', business.PRINTER_NAME)]
        self.start_session(command, {})
        try:
            status = self.session.wait(timeout=CHECK_SECONDS)
        except subprocess.TimeoutExpired:
            say(f'FAIL: the check did not end within {CHECK_SECONDS} s')
            return 1
        if status != 0:
            say(f'FAIL: the check failed (status {status})')
            self.show_logs()
            self.keep_for_a_look = True
            return 1
        say('check passed: the dashboard printed an order\'s receipt; the POS paired, sold for cash in English and in '
            'Arabic, printed each receipt (its QR code and barcode read back) and closed the shift')
        return 0

    def show_logs(self, lines=60):
        env = base_environment(self.user)
        for name in ('program.log', 'server.log', 'printer.log'):
            tail = log_tail(self.user, env, self.folder.logs / name, lines)
            if tail is not None:
                say(f'{name}, last lines:\n{tail.rstrip()}')

    def stop(self):
        end(self.session)
        if self.printer is not None:
            self.printer.stop()
        if self.site is not None:
            self.site.stop()
        if self.folder is None:
            return
        if self.args.keep or self.keep_for_a_look:
            say(f'kept {self.folder.path}')
        else:
            self.folder.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--peer', required=True)
    parser.add_argument('--decoder', required=True)
    parser.add_argument('--check', action='store_true')
    parser.add_argument('--keep', action='store_true')
    parser.add_argument('--user')
    args = parser.parse_args()
    # Ctrl+C ends the demo, even when started from a shell that had it ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    demo = Demo(args)
    status = 1
    try:
        demo.start()
        status = demo.run_check() if args.check else demo.run_interactive()
    except KeyboardInterrupt:
        say('ending the demo')
        status = 130
    except Failure as failure:
        say(f'FAIL: {failure}')
    finally:
        demo.stop()
    return status


if __name__ == '__main__':
    sys.exit(main())
