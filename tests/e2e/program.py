"""The program under test, started as a person's desktop starts it: in the GUI
runner's session (its X screen, session bus, HOME and XDG folders), with the
accessibility bridge on so that its windows can be read, and with a system
opener that records what it is handed instead of starting a browser."""

import os
import pathlib
import signal
import subprocess

from desktop import Failure

IDENTIFIER = 'com.tavrenhold.desktop'
HERE = pathlib.Path(__file__).resolve().parent


def config_dir():
    return pathlib.Path(os.environ['XDG_CONFIG_HOME']) / IDENTIFIER


def data_dir():
    return pathlib.Path(os.environ['XDG_DATA_HOME']) / IDENTIFIER


def connection_file():
    return config_dir() / 'connection.json'


def preferences_file():
    return config_dir() / 'preferences.json'


class Opener:
    """The desktop's handler of web, mail and telephone addresses: a desktop
    entry made the default for those schemes (how GIO picks the system
    opener) and an xdg-open on PATH, both recording each address they get."""

    SCHEMES = ('http', 'https', 'mailto', 'tel')

    def __init__(self, folder):
        self.record = folder / 'opened.txt'
        self.bin = folder / 'bin'
        self.bin.mkdir(parents=True, exist_ok=True)
        recorder = HERE / 'record-open.sh'
        (self.bin / 'xdg-open').symlink_to(recorder)
        applications = pathlib.Path(os.environ['XDG_DATA_HOME']) / 'applications'
        applications.mkdir(parents=True, exist_ok=True)
        types = ';'.join(f'x-scheme-handler/{s}' for s in self.SCHEMES)
        (applications / 'test-opener.desktop').write_text(
            '[Desktop Entry]\nType=Application\nName=Test opener\n'
            f'Exec={recorder} %u\nMimeType={types};\nNoDisplay=true\n')
        defaults = ''.join(f'x-scheme-handler/{s}=test-opener.desktop\n' for s in self.SCHEMES)
        pathlib.Path(os.environ['XDG_CONFIG_HOME'], 'mimeapps.list').write_text(
            f'[Default Applications]\n{defaults}')

    def opened(self):
        try:
            return [line for line in self.record.read_text().splitlines() if line]
        except FileNotFoundError:
            return []


def steady_desktop_settings():
    """A text cursor that does not blink, so that a window at rest keeps its pixels."""
    folder = pathlib.Path(os.environ['XDG_CONFIG_HOME']) / 'gtk-3.0'
    folder.mkdir(parents=True, exist_ok=True)
    (folder / 'settings.ini').write_text('[Settings]\ngtk-cursor-blink=false\n')


class Program:
    def __init__(self, path, out):
        self.path = path
        self.out = out
        self.process = None
        self.starts = 0
        self.log_path = None
        self.opener = Opener(pathlib.Path(os.environ['HOME']) / 'e2e-opener')
        steady_desktop_settings()

    def environment(self):
        env = dict(os.environ)
        # The runner turns accessibility off for its other tests; here it is how windows are read.
        env.pop('NO_AT_BRIDGE', None)
        env.pop('GTK_A11Y', None)
        env['PATH'] = f'{self.opener.bin}:{env.get("PATH", "/usr/bin:/bin")}'
        env['TAV_E2E_OPENED'] = str(self.opener.record)
        return env

    def start(self, *arguments):
        if self.process is not None:
            raise Failure('the program is already running')
        self.starts += 1
        self.log_path = self.out / f'program-{self.starts}.log'
        with open(self.log_path, 'wb') as log:
            self.process = subprocess.Popen(  # pylint: disable=consider-using-with
                [self.path, *arguments], env=self.environment(), stdout=log, stderr=subprocess.STDOUT)
        return self.process.pid

    @property
    def pid(self):
        if self.process is None:
            raise Failure('the program is not running')
        return self.process.pid

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def check_alive(self):
        if self.process is not None and self.process.poll() is not None:
            raise Failure(f'the program ended with status {self.process.returncode}: {self.log_tail()}')

    def second_start(self, *arguments, timeout=60):
        """Starts the program again while it runs, as a person clicking a link
        would; answers the second process's status and output."""
        try:
            done = subprocess.run([self.path, *arguments], env=self.environment(), capture_output=True,
                                  text=True, timeout=timeout, check=False)
        except subprocess.TimeoutExpired as error:
            raise Failure(f'a second start with {list(arguments)} did not end within {timeout} s') from error
        return done.returncode, (done.stdout + done.stderr).strip()

    def stop(self, timeout=60):
        """Quits the program (SIGTERM, as the session does at log-out) and answers its status."""
        if self.process is None:
            return None
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            self.process = None
            raise Failure(f'the program did not quit within {timeout} s of SIGTERM')
        self.process = None
        return status

    def log_tail(self, lines=40):
        if self.log_path is None or not self.log_path.exists():
            return '(no log)'
        text = self.log_path.read_text(errors='replace').splitlines()
        return '\n'.join(text[-lines:])

