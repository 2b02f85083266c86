#!/usr/bin/env python3
"""Times both programs from launch to the first frame on a pseudo-terminal behind COM1 (rate
"Second", first start), over several launches, quiet or with the other cores kept busy.
Optionally with a start-up box waiting (the settings path a FIFO): the frame must not wait for it.

    python3 bench/first_frame.py [--runs 10] [--load] [--box] [--build build]
"""
import argparse
import multiprocessing
import os
import pty
import select
import signal
import statistics
import subprocess
import tempfile
import time
import tty


def spin():
    while True:
        pass


DEVICES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                       "private_devices.sh")


def setup_ms():
    """The namespace set-up alone: the same script, running a program that does nothing."""
    with tempfile.TemporaryDirectory() as root:
        started = time.monotonic()
        subprocess.run(["/bin/sh", DEVICES, root, "true"], check=False)
        return (time.monotonic() - started) * 1000


def first_frame_ms(binary, window, box):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(f"{root}/config")
        os.makedirs(f"{root}/dev")
        if box:
            os.mkfifo(f"{root}/config/RUDIzuza.conf")
        master, slave = pty.openpty()
        tty.setraw(master)
        os.symlink(os.ttyname(slave), f"{root}/dev/ttyUSB0")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(XDG_CONFIG_HOME=f"{root}/config",
                   XDG_RUNTIME_DIR=root)  # the window's single-copy lock stays in here too
        if window:
            env["QT_QPA_PLATFORM"] = "offscreen"
        started = time.monotonic()
        # COM1 is the pty in a private mount namespace; its set-up is in the figure, and is
        # reported on its own (setup_ms) so that it can be told apart.
        program = subprocess.Popen(["/bin/sh", DEVICES, root, binary], env=env, cwd=root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = None
        if select.select([master], [], [], 5)[0]:
            elapsed = (time.monotonic() - started) * 1000
        program.send_signal(signal.SIGTERM)
        program.wait()
        os.close(master)
        os.close(slave)
        return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--load", action="store_true", help="keep the other cores busy")
    parser.add_argument("--box", action="store_true", help="a start-up box waits (FIFO settings)")
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()

    spinners = []
    if args.load:
        for _ in range(max(1, os.cpu_count() - 1)):
            spinner = multiprocessing.Process(target=spin, daemon=True)
            spinner.start()
            spinners.append(spinner)
    try:
        setups = [setup_ms() for _ in range(args.runs)]
        print(f"{'namespace set-up':17} in each figure below, ms: min {min(setups):.1f}  "
              f"median {statistics.median(setups):.1f}  max {max(setups):.1f}")
        programs = [("ruduzude", True)] + ([] if args.box else [("ruduzude-service", False)])
        for name, window in programs:
            times = [first_frame_ms(os.path.join(args.build, name), window, args.box)
                     for _ in range(args.runs)]
            got = [t for t in times if t is not None]
            if not got:
                print(f"{name:17} no frame within 5 s in {args.runs} launches")
                continue
            print(f"{name:17} launch to first frame, ms: min {min(got):.1f}  "
                  f"median {statistics.median(got):.1f}  max {max(got):.1f}  "
                  f"({len(got)}/{args.runs} launches sent)")
    finally:
        for spinner in spinners:
            spinner.terminate()


if __name__ == "__main__":
    main()
