#!/usr/bin/env python3
"""Runs the background service against a pseudo-terminal with the rate "Second" and reports
start to first frame, frames received and well formed, CPU, wake-ups and resident memory.

    python3 bench/service_bench.py [--seconds 30] [--binary build/ruduzude-service] [--notify]

--notify listens as a service manager would (NOTIFY_SOCKET, WATCHDOG_USEC of the units' 30 s)
and reports start to READY=1 and the messages received.
"""
import argparse
import os
import pty
import select
import socket
import subprocess
import tempfile
import time
import tty


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def entries(path):
    return dict(line.split(":\t", 1) for line in open(path) if ":\t" in line)


def status(pid):
    # Every thread's wake-ups: the tick runs on a thread of its own.
    switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        task_entries = entries(f"/proc/{pid}/task/{task}/status")
        switches += int(task_entries["voluntary_ctxt_switches"])
        switches += int(task_entries["nonvoluntary_ctxt_switches"])
    return switches, entries(f"/proc/{pid}/status")["VmRSS"].strip()


def well_formed(frame):
    check = 0
    for b in frame[:6]:
        check ^= b
    return len(frame) == 8 and frame[7] == 0xFF and frame[6] == check


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--notify", action="store_true")
    parser.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..",
                                                          "build", "ruduzude-service"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as root:
        os.makedirs(f"{root}/config")
        master, slave = pty.openpty()
        tty.setraw(master)
        # The port by its path, as a config file names a by-id link.
        with open(f"{root}/clock.conf", "w") as config:
            config.write(f"port = {os.ttyname(slave)}\nrate = second\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(XDG_CONFIG_HOME=f"{root}/config")
        manager = None
        messages = []
        if args.notify:
            manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            manager.bind(f"{root}/notify")
            env.update(NOTIFY_SOCKET=f"{root}/notify", WATCHDOG_USEC="30000000")

        started = time.monotonic()
        service = subprocess.Popen([args.binary, "--config", f"{root}/clock.conf"], env=env,
                                   stderr=subprocess.DEVNULL)
        if manager and select.select([manager], [], [], 5)[0]:
            messages.append(manager.recv(4096))
            print(f"start to {messages[0].decode()}: {(time.monotonic() - started) * 1000:.1f} ms")
        received = b""
        if select.select([master], [], [], 5)[0]:
            print(f"start to first frame: {(time.monotonic() - started) * 1000:.1f} ms")
            received = os.read(master, 4096)
        cpu0, (switches0, _) = cpu_seconds(service.pid), status(service.pid)
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            ready = select.select([master] + ([manager] if manager else []), [], [], 0.5)[0]
            if master in ready:
                received += os.read(master, 4096)
            if manager in ready:
                messages.append(manager.recv(4096))
        cpu1, (switches1, rss) = cpu_seconds(service.pid), status(service.pid)
        service.terminate()
        code = service.wait()

    frames = [received[i:i + 8] for i in range(0, len(received) - 7, 8)]
    good = sum(well_formed(f) for f in frames)
    print(f"{args.seconds} s: {len(frames)} frames, {good} well formed; "
          f"CPU {100 * (cpu1 - cpu0) / args.seconds:.3f} % of a core; "
          f"{(switches1 - switches0) / args.seconds:.2f} wake-ups/s; resident {rss}; "
          f"exit status after SIGTERM {code}")
    if manager:
        kinds = {}
        for message in messages:
            kind = message.split(b"=", 1)[0].decode()
            kinds[kind] = kinds.get(kind, 0) + 1
        print(f"notify messages: {kinds}")


if __name__ == "__main__":
    main()
