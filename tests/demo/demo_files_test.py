"""The demo's root part and the user's folder: a process of the user plants
links (and a folder swapped for a link) where the demo's root part creates its
logs, where the printer's jobs are kept and where the logs are read for a
failed check; root neither writes, chowns nor reads through them.

    demo_files_test.py --decoder PATH   (as root: tests/demo/run-as-root.sh)

The user is "nobody"; the files the links point at are root's alone.
"""

import argparse
import os
import pathlib
import pwd
import stat
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True
sys.path.insert(0, str(ROOT / 'tools' / 'demo'))

import demo  # noqa: E402  pylint: disable=wrong-import-position

SECRET = b'root only: not for the user\n'
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print(f'FAIL: {text}', file=sys.stderr)


class Nobody:
    """demo.User for "nobody", whatever called the test."""

    def __init__(self):
        self.entry = pwd.getpwnam('nobody')
        self.uid, self.gid = self.entry.pw_uid, self.entry.pw_gid

    popen_options = demo.User.popen_options


class RootFile:
    """A file of root's alone, with what it held and who owned it."""

    def __init__(self, folder, name):
        self.path = pathlib.Path(folder, name)
        self.path.write_bytes(SECRET)
        self.path.chmod(0o600)
        self.before = os.stat(self.path)

    def untouched(self):
        now = os.stat(self.path)
        return (self.path.read_bytes() == SECRET and now.st_uid == 0 and now.st_gid == self.before.st_gid
                and stat.S_IMODE(now.st_mode) == 0o600 and now.st_mtime_ns == self.before.st_mtime_ns)


def plant_link(user, link, target):
    """What a process of the user can do in its own folder: put a link there."""
    os.symlink(target, link)
    os.chown(link, user.uid, user.gid, follow_symlinks=False)


def refused(create):
    try:
        create().close()
    except OSError:
        return True
    return False


def test_logs_created_through_links(folder, user, secrets):
    secret = RootFile(secrets, 'printer-log-target')
    plant_link(user, folder.logs / 'printer.log', secret.path)
    check(refused(lambda: folder.create('logs', 'printer.log')), 'a log was created through a link to a file')
    check(secret.untouched(), 'root wrote or chowned a file through a link planted as a log')

    absent = pathlib.Path(secrets, 'never-made')
    plant_link(user, folder.logs / 'server.log', absent)
    check(refused(lambda: folder.create('logs', 'server.log')), 'a log was created through a dangling link')
    check(not absent.exists(), 'root created a file where a dangling link pointed')

    # The whole folder of logs swapped for a link to a folder of root's.
    os.rename(folder.logs, folder.path / 'logs-moved')
    plant_link(user, folder.logs, secrets)
    check(refused(lambda: folder.create('logs', 'session.log')), 'a log was created in a folder reached through a link')
    check(not pathlib.Path(secrets, 'session.log').exists(), 'root created a log in a folder of its own through a link')

    made = folder.create('printed', 'fresh.log')
    made.write(b'x')
    made.close()
    owner = os.stat(folder.printed / 'fresh.log')
    check((owner.st_uid, owner.st_gid) == (user.uid, user.gid), 'a log root created is not the user\'s')


def test_jobs_kept_through_links(folder, user, secrets, decoder):
    received = RootFile(secrets, 'received-target')
    kept = RootFile(secrets, 'job-target')
    plant_link(user, folder.printed / 'received.bin', received.path)
    plant_link(user, folder.printed / 'job-1.bin', kept.path)
    env = demo.base_environment(user)
    said = demo.draw_job(decoder, folder, user, env, 1, 0, len(SECRET))
    check('not drawn' in said, f'a job was drawn from a link to a file of root\'s: {said}')
    check(received.untouched() and kept.untouched(), 'keeping a job wrote or chowned through a link')

    # Received bytes of the user's own, kept over a planted link: refused as well.
    os.unlink(folder.printed / 'received.bin')
    (folder.printed / 'received.bin').write_bytes(b'\x1b@job\n')
    os.chown(folder.printed / 'received.bin', user.uid, user.gid)
    said = demo.draw_job(decoder, folder, user, env, 1, 0, 6)
    check('not drawn' in said and kept.untouched(), f'a job was kept over a link to a file of root\'s: {said}')


def test_logs_read_through_links(folder, user, secrets):
    secret = RootFile(secrets, 'program-log-target')
    logs = folder.path / 'logs-moved'
    plant_link(user, logs / 'program.log', secret.path)
    env = demo.base_environment(user)
    shown = demo.log_tail(user, env, logs / 'program.log', 60)
    check(shown is None or SECRET.decode() not in shown, 'a log read through a link showed a file of root\'s')
    check(secret.untouched(), 'reading a log changed a file of root\'s')

    check(demo.log_tail(user, env, logs / 'printer.log', 60) is None, 'a log that is a link was read')
    (logs / 'own.log').write_text('the user\'s own line\n')
    os.chown(logs / 'own.log', user.uid, user.gid)
    check(demo.log_tail(user, env, logs / 'own.log', 60) == 'the user\'s own line\n', 'the user\'s own log was not read')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--decoder', required=True)
    args = parser.parse_args()
    user = Nobody()
    with tempfile.TemporaryDirectory(prefix='demo-files-root.') as secrets:
        os.chmod(secrets, 0o700)
        certs = pathlib.Path(secrets, 'certs')
        certs.mkdir()
        for name in ('server.pem', 'server-key.pem'):
            (certs / name).touch()
        os.environ['TAV_TEST_CERTS'] = str(certs)
        folder = demo.Folder(user)
        try:
            test_logs_created_through_links(folder, user, secrets)
            test_jobs_kept_through_links(folder, user, secrets, args.decoder)
            test_logs_read_through_links(folder, user, secrets)
        finally:
            folder.remove()
        check(not folder.path.exists(), 'the demo folder was not removed')
        left = {entry.name for entry in pathlib.Path(secrets).iterdir()}
        check(left == {'certs', 'printer-log-target', 'received-target', 'job-target', 'program-log-target'},
              f'removing the demo folder changed what root has: {sorted(left)}')
    print(f'{len(failures)} failed' if failures else 'passed', file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
