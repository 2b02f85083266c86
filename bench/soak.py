#!/usr/bin/env python3
"""Soak: runs the real program with the rate "Second" against a pseudo-terminal and checks
every frame that arrives.

Needs root: the pseudo-terminal is put behind COM9 as /dev/ttyUSB8 (refused when a real
device is there). Reports frames expected, received, correct, malformed and late, the delay
after the change of second, and the program's resident memory at the start and the end.

    sudo python3 bench/soak.py --seconds 3600
"""
import argparse
import os
import pty
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import tty

LATE_MS = 100.0


def rss_kib(pid):
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def check(frame, arrival):
    """Returns (ok, delay_ms, why) for the 7 bytes before a terminator."""
    if len(frame) != 7:
        return False, None, f'{len(frame)} bytes before FF'
    y, mo, d, h, mi, s, x = frame
    if y ^ mo ^ d ^ h ^ mi ^ s != x:
        return False, None, 'check value'
    local = time.localtime(arrival)
    second_start = time.mktime((2000 + y, mo, d, h, mi, s, 0, 0, local.tm_isdst))
    delay_ms = (arrival - second_start) * 1000.0
    if (local.tm_year % 100, local.tm_mon, local.tm_mday) != (y, mo, d) and delay_ms > 2000:
        return False, delay_ms, 'date'
    return True, delay_ms, ''


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--seconds', type=float, default=60)
    ap.add_argument('--program', default=os.path.join(here, '..', 'build', 'ruduzude'))
    args = ap.parse_args()

    device = '/dev/ttyUSB8'
    if os.path.lexists(device) and not os.path.islink(device):
        sys.exit(f'{device} is a real device: not touching it')
    master, slave = pty.openpty()
    tty.setraw(slave)
    if os.path.lexists(device):
        os.unlink(device)
    os.symlink(os.ttyname(slave), device)

    work = tempfile.mkdtemp(prefix='ruduzude-soak-')
    with open(os.path.join(work, 'RUDIzuza.conf'), 'w') as f:
        f.write('[Startup]\nRezadavo=9\nDurizIdezav=0\nHourVal=0\nMinuteVal=0\n')
    env = dict(os.environ, XDG_CONFIG_HOME=work, QT_QPA_PLATFORM='offscreen')
    program = subprocess.Popen([os.path.abspath(args.program)], cwd=work, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.time()
    rss_start = None
    received = correct = malformed = late = 0
    delays = []
    seconds_seen = set()
    reasons = {}
    buffer = b''
    first = None
    try:
        while time.time() - started < args.seconds and program.poll() is None:
            ready, _, _ = select.select([master], [], [], 0.5)
            if rss_start is None and time.time() - started > 5:
                rss_start = rss_kib(program.pid)
            if not ready:
                continue
            data = os.read(master, 4096)
            arrival = time.time()
            buffer += data
            while b'\xff' in buffer:
                frame, buffer = buffer.split(b'\xff', 1)
                received += 1
                ok, delay, why = check(frame, arrival)
                if not ok:
                    malformed += 1
                    reasons[why] = reasons.get(why, 0) + 1
                    continue
                first = first or arrival
                correct += 1
                delays.append(delay)
                seconds_seen.add(int(arrival - delay / 1000.0))
                if delay > LATE_MS:
                    late += 1
        rss_end = rss_kib(program.pid)
        alive = program.poll() is None
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(5)
        except subprocess.TimeoutExpired:
            program.kill()
        os.unlink(device)

    ran = time.time() - started
    expected = int(time.time() - first) if first else 0
    print(f'Soak: {ran:.0f} s, program {"still running" if alive else "ENDED EARLY"} at the end')
    print(f'frames expected (one a second from the first): {expected}')
    print(f'frames received: {received}')
    print(f'frames correct: {correct} ({len(seconds_seen)} distinct seconds)')
    print(f'frames malformed: {malformed} {reasons if reasons else ""}')
    print(f'frames late (> {LATE_MS:.0f} ms after their second): {late}')
    if delays:
        ordered = sorted(delays)
        p99 = ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]
        print(f'delay after the change of second, ms: median {statistics.median(delays):.3f}, '
              f'p99 {p99:.3f}, max {max(delays):.3f} (the first, sent at start, included)')
    print(f'resident memory: {rss_start} KiB after 5 s, {rss_end} KiB at the end')
    return 0 if alive and malformed == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
