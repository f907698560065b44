"""One job of the demo printer, cut from what the printer received and drawn,
run as the user who owns the demo folder (tools/demo/demo.py starts it, so
that root reads and writes nothing there):

    draw.py --received FILE --offset N --size N --raw FILE --picture FILE --decoder PATH

Prints the decoder's "WIDTH HEIGHT" and exits 0, or prints why the job was not
drawn and exits 1. The picture is drawn under another name and renamed into
place, so that whoever waits for it (tools/demo/check.py) never reads half of it.
"""

import argparse
import os
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    for name in ('--received', '--raw', '--picture', '--decoder'):
        parser.add_argument(name, required=True)
    parser.add_argument('--offset', required=True, type=int)
    parser.add_argument('--size', required=True, type=int)
    args = parser.parse_args()
    try:
        with open(args.received, 'rb') as received:
            received.seek(args.offset)
            job = received.read(args.size)
        with open(args.raw, 'xb') as raw:
            raw.write(job)
    except OSError as error:
        print(f'the job could not be kept: {error.strerror}: {error.filename}')
        return 1
    partial = args.picture + '.part'
    drawn = subprocess.run([args.decoder, args.raw, partial], capture_output=True, text=True, check=False)
    if drawn.returncode == 0:
        try:
            os.replace(partial, args.picture)
        except OSError as error:
            print(f'the picture could not be put in place: {error.strerror}: {error.filename}')
            return 1
    print(drawn.stdout.strip() if drawn.returncode == 0 else drawn.stderr.strip())
    return drawn.returncode


if __name__ == '__main__':
    sys.exit(main())
