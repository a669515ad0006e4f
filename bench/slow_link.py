#!/usr/bin/env python3
"""A slow link between two TUN devices, for bench/weak_wifi.mjs (this kernel has no netem).

Every packet read from one device is written to the other once it has been sent at RATE
bits per second behind the packets before it (one queue per direction) and has then
travelled DELAY milliseconds: a link of that speed and one-way latency, which TCP at both
ends sees as it is, slow start and all.

    bench/slow_link.py DEVICE_A DEVICE_B [--delay-ms 50] [--rate 2000000]

Makes the two devices (no address, down; the caller sets them up, and may move one into
another network namespace, which keeps it attached), prints "ready" and forwards until
it is ended.
"""
import argparse
import collections
import fcntl
import os
import struct
import sys
import threading
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def forward(src, dst, delay, rate):
    """One direction: a reader that times each packet's arrival, a writer that delivers it."""
    queue = collections.deque()
    ready = threading.Condition()

    def reader():
        line_free = 0.0
        while True:
            packet = os.read(src, 65536)
            # The packet goes on the air once the ones before it are sent, and takes its
            # length's worth of air time.
            line_free = max(time.monotonic(), line_free) + len(packet) * 8 / rate
            with ready:
                queue.append((line_free + delay, packet))
                ready.notify()

    def writer():
        while True:
            with ready:
                while not queue:
                    ready.wait()
                due, packet = queue.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                os.write(dst, packet)
            except OSError:
                pass  # the far device is not up yet

    for fn in (reader, writer):
        threading.Thread(target=fn, daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--delay-ms", type=float, default=50)
    ap.add_argument("--rate", type=float, default=2_000_000)
    args = ap.parse_args()
    a, b = open_tun(args.a), open_tun(args.b)
    forward(a, b, args.delay_ms / 1000, args.rate)
    forward(b, a, args.delay_ms / 1000, args.rate)
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
