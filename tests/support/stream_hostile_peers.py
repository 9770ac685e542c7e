#!/usr/bin/env python3
"""Hostile and honest peers against a running Oxbrill stream, all at once.

    tests/support/stream_hostile_peers.py PORT [SECONDS]

On 127.0.0.1:PORT (start the program with OXBRILL_STREAM_LOOPBACK=1):
  - a decoding viewer (sends a hello, reads everything, decodes both views
    with the ffmpeg tool) that must never be closed;
  - a viewer without a hello that stops reading for 6 s every 20 s;
  - a viewer without a hello that takes one message a second, through a
    16 KB receive buffer (a kernel opens a shut window again only once about
    half its buffer is free: with 128 KB and the still test picture, about
    2.5 KB a second, the server saw it take something only every 11-30 s);
  - 15 connections from 127.0.0.3-6 that ask for 1 MB receive buffers, send
    a 6-byte viewer hello and never read;
  - a silent connection from 127.0.0.7 (no hello, no reading);
  - a reading newcomer from 127.0.0.8 that connects again every 2 s while
    it gets no hello, as a viewer app does.
Prints one line of figures per reader at the end; exits 1 when one of them
was closed or the decoding viewer saw a decode error. Which silent
connections lost their slots the program's log tells ("[STREAM] closed
connection from ...: its viewer slot went to ..."): they cannot see it
themselves, since the server's end comes after data they never read.
"""
import json
import select
import socket
import struct
import subprocess
import sys
import threading
import time

PORT = int(sys.argv[1])
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
HELLO, VIDEO, STATUS, VIEWER_HELLO = 1, 2, 3, 10
stop = threading.Event()


def is_open(s):
    """Reads what the kernel holds for `s`; false once the server's end shows."""
    try:
        while True:
            if not s.recv(1 << 20, socket.MSG_DONTWAIT):
                return False
    except BlockingIOError:
        return True
    except ConnectionError:
        return False


def message(kind, payload):
    return struct.pack(">IB", len(payload) + 1, kind) + payload


def viewer_hello(name):
    return message(VIEWER_HELLO, json.dumps({"deviceName": name}, separators=(",", ":")).encode())


def connect(source, receive_buffer=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.bind((source, 0))
    s.connect(("127.0.0.1", PORT))
    return s


def read_exactly(s, n, deadline=None):
    out = b""
    while len(out) < n:
        if deadline is not None:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([s], [], [], left)[0]:
                return None
        chunk = s.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def read_message(s, deadline=None):
    head = read_exactly(s, 5, deadline)
    if head is None:
        return None
    length, kind = struct.unpack(">IB", head)
    return kind, read_exactly(s, length - 1)


class Reader(threading.Thread):
    """Reads messages; `pause` (every, length) seconds and `every` (seconds a message) slow it."""

    def __init__(self, sock, pause=None, every=0.0, decode=False):
        super().__init__(daemon=True)
        self.sock, self.pause, self.every, self.decode = sock, pause, every, decode
        self.started = time.monotonic()
        self.closed_at = None
        self.pictures = 0
        self.bytes = 0
        self.pauses = 0
        self.after_pause = []  # pictures read within 3 s after each pause
        self.longest_gap = 0.0  # between pictures, pauses aside
        self.decoders = {}

    def feed(self, payload):
        view, key = payload[0], payload[1]
        at = 10
        annexb = b""
        if key:
            for _ in range(2):  # SPS, PPS
                n = struct.unpack(">H", payload[at:at + 2])[0]
                annexb += b"\0\0\0\1" + payload[at + 2:at + 2 + n]
                at += 2 + n
        while at + 4 <= len(payload):
            n = struct.unpack(">I", payload[at:at + 4])[0]
            annexb += b"\0\0\0\1" + payload[at + 4:at + 4 + n]
            at += 4 + n
        if view not in self.decoders:
            p = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "h264", "-i", "-", "-f", "framecrc", "-"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            p.lines, p.errors = [], []
            p.readers = [threading.Thread(target=lambda: p.lines.extend(p.stdout), daemon=True),
                         threading.Thread(target=lambda: p.errors.extend(p.stderr), daemon=True)]
            for t in p.readers:
                t.start()
            self.decoders[view] = p
        self.decoders[view].stdin.write(annexb)

    def run(self):
        last = time.monotonic()
        paused = False
        resumed = None
        try:
            while not stop.is_set():
                elapsed = time.monotonic() - self.started
                if self.pause and elapsed >= self.pause[0] and elapsed % self.pause[0] < self.pause[1]:
                    if not paused:
                        paused = True
                        self.pauses += 1
                        self.after_pause.append(0)
                    time.sleep(0.05)
                    continue
                if paused:
                    paused = False
                    resumed = last = time.monotonic()
                m = read_message(self.sock, time.monotonic() + 0.2)
                if m is None:
                    continue
                kind, payload = m
                self.bytes += 5 + len(payload)
                if kind == VIDEO:
                    now = time.monotonic()
                    self.pictures += 1
                    self.longest_gap = max(self.longest_gap, now - last)
                    last = now
                    if self.decode:
                        self.feed(payload)
                    if resumed is not None and now - resumed < 3:
                        self.after_pause[-1] += 1
                if self.every:
                    time.sleep(self.every)
        except (EOFError, ConnectionError):
            self.closed_at = time.monotonic() - self.started

    def closed(self):
        """Whether the server closed it: what is still buffered is read first."""
        return self.closed_at is not None or not is_open(self.sock)

    def finish(self):
        decoded, errors = {}, {}
        for view, p in self.decoders.items():
            p.stdin.close()
            p.wait()
            for t in p.readers:
                t.join()
            decoded[view] = sum(1 for line in p.lines if not line.startswith(b"#"))
            errors[view] = len(p.errors)
        return decoded, errors


def newcomer(result):
    """Connects again every 2 s until a hello comes, then reads."""
    start = time.monotonic()
    attempts = 0
    while not stop.is_set():
        attempts += 1
        s = connect("127.0.0.8")
        s.sendall(viewer_hello("Newcomer"))
        try:
            m = read_message(s, time.monotonic() + 2)
        except (EOFError, ConnectionError):
            m = None
        if m is None:
            s.close()
            continue
        result.update(admitted_after=time.monotonic() - start, attempts=attempts)
        reader = Reader(s)
        reader.run()
        result.update(pictures=reader.pictures, closed_at=reader.closed_at)
        return
    result.update(attempts=attempts)


def main():
    viewer = Reader(connect("127.0.0.2"), decode=True)
    viewer.sock.sendall(viewer_hello("Decoding Viewer"))
    pauser = Reader(connect("127.0.0.2", 64 * 1024), pause=(20.0, 6.0))
    slow = Reader(connect("127.0.0.2", 16 * 1024), every=1.0)
    for r in (viewer, pauser, slow):
        r.start()
    time.sleep(1)
    silent = []
    for i in range(15):
        s = connect("127.0.0.%d" % (3 + i % 4), 1 << 20)
        s.sendall(b"\0\0\0\2\x0a{")
        silent.append(s)
    quiet = connect("127.0.0.7")  # open to the end, sending and reading nothing
    result = {}
    threading.Thread(target=newcomer, args=(result,), daemon=True).start()
    started = time.monotonic()
    time.sleep(SECONDS)
    stop.set()
    time.sleep(0.5)

    decoded, errors = viewer.finish()
    print("seconds %.0f" % (time.monotonic() - started))
    def rate(r):
        return r.bytes / 1024 / SECONDS

    print("decoding viewer: closed %s, pictures %d, decoded %s, decode errors %s, longest gap %.2f s" % (
        viewer.closed(), viewer.pictures, decoded, errors, viewer.longest_gap))
    for view, p in viewer.decoders.items():
        for line in p.errors[:5]:
            print("  view %d: %s" % (view, line.decode(errors="replace").rstrip()))
    print("pausing reader: closed %s, pauses %d, pictures %d (%.0f KB/s), pictures within 3 s after each pause %s" % (
        pauser.closed(), pauser.pauses, pauser.pictures, rate(pauser), pauser.after_pause))
    print("slow reader: closed %s, pictures %d (%.1f KB/s)" % (slow.closed(), slow.pictures, rate(slow)))
    print("reading newcomer: %s" % result)
    bad = viewer.closed() or pauser.closed() or slow.closed()
    bad = bad or any(errors.values()) or not decoded
    sys.exit(1 if bad else 0)


main()
