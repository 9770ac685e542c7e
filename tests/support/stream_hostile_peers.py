#!/usr/bin/env python3
"""Hostile and honest peers against a running Oxbrill stream, all at once.

    tests/support/stream_hostile_peers.py PORT [SECONDS] [SCENARIO] [PID]

SCENARIO fifteen (the default) or sixtyfour:

On 127.0.0.1:PORT (start the program with OXBRILL_STREAM_LOOPBACK=1), the
honest viewers, none of which may ever be closed:
  - a decoding viewer (sends a hello, reads everything, decodes both views
    with the ffmpeg tool);
  - a viewer without a hello that reads, then stops reading for 25 s, every
    40 s;
  - a viewer without a hello that reads 1.5 Mbit/s;
and, once the hostile peers hold the slots, two reading newcomers: one that
stays connected and one that connects again every 2 s while it gets no
hello, as a viewer app does. The hostile peers never read and connect again
at once when the server resets them:
  - fifteen (the default): 15 from 127.0.0.10-24 that send nothing, five
    each with the kernel's own receive buffer, 4 KB and 1 MB;
  - sixtyfour: 64 from 127.0.0.100-163 that each send a 6-byte viewer hello.
Prints one line of figures per honest viewer, how often the hostile peers
were closed, and with PID the program's resident memory every 30 s; exits 1
when an honest viewer was closed, a newcomer never got a picture or the
decoding viewer saw a decode error.

SCENARIO pausing: six viewers without a hello, with receive buffers of
4 KB, 128 KB, 256 KB, 1 MB, 8 MB and the kernel's own, that read for a
while (their own list of 2-15 s, 2 s first) and then pause 20 s, over and
over, beside the fifteen never-readers; none may be closed. Prints how long each waited
for its first picture after each pause.

SCENARIO grow:BYTES: fifteen never-readers from 127.0.0.10-24 that send a
viewer hello and, a second later, ask for BYTES of receive buffer (0: keep
their own), connecting again when closed; a reading newcomer comes once
they hold the slots. Prints when their kernels last took a byte and when
the newcomer got its first picture.

SCENARIO flood: connections that send a viewer hello and nothing more,
four a second, each from an address of its own (127.x.y.z), and a reading
newcomer after 10 s that waits; with PID the program's memory every 10 s.
Run the host with tests/output/stream_peers_host (prints its port) or the
program.
"""
import json
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time

PORT = int(sys.argv[1])
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
SCENARIO = sys.argv[3] if len(sys.argv) > 3 else "fifteen"
PID = int(sys.argv[4]) if len(sys.argv) > 4 else None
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
    except (ConnectionError, OSError):
        return False


def reset(s):
    """Whether the server reset `s`, seen without reading what it had sent."""
    p = select.poll()
    p.register(s, select.POLLRDHUP)
    return any(ev & (select.POLLHUP | select.POLLERR) for _, ev in p.poll(0))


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
    """Reads messages; `pause` (every, length) seconds and `rate` (bytes a second) slow it."""

    def __init__(self, sock, pause=None, rate=0.0, decode=False):
        super().__init__(daemon=True)
        self.sock, self.pause, self.rate, self.decode = sock, pause, rate, decode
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
                if self.rate:
                    time.sleep((5 + len(payload)) / self.rate)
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


def newcomer(source, again, result):
    """Connects (again every `again` s while no hello comes) and reads."""
    start = time.monotonic()
    attempts = 0
    while not stop.is_set():
        attempts += 1
        s = connect(source)
        s.sendall(viewer_hello("Newcomer " + source))
        try:
            m = read_message(s, time.monotonic() + again if again else None)
        except (EOFError, ConnectionError):
            m = None
        if m is None:
            s.close()
            continue
        result.update(admitted_after=round(time.monotonic() - start, 1), attempts=attempts)
        reader = Reader(s)
        reader.run()
        result.update(pictures=reader.pictures, closed=reader.closed_at is not None or not is_open(s))
        return
    result.update(attempts=attempts)


def never_readers(peers, hello, counts):
    """Keeps `peers` (address, receive buffer) connected, reading nothing."""
    socks = []
    for address, buffer in peers:
        s = connect(address, buffer)
        if hello:
            s.sendall(hello)
        socks.append(s)
    while not stop.is_set():
        for i, (address, buffer) in enumerate(peers):
            if reset(socks[i]):
                counts["closed"] += 1
                socks[i].close()
                try:
                    socks[i] = connect(address, buffer)
                    if hello:
                        socks[i].sendall(hello)
                except OSError:
                    counts["refused"] += 1
        time.sleep(0.05)


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def phased_reader(source, buffer, reads, pause, results):
    """Reads (as fast as bytes come) for reads[i] s, pauses `pause` s, over and over."""
    s = connect(source, buffer)
    r = {"buffer": buffer, "closed": False, "pauses": 0, "waits": [], "bytes": 0}
    results.append(r)
    i = 0
    try:
        while not stop.is_set():
            until = time.monotonic() + reads[i % len(reads)]
            first = None
            resumed = time.monotonic()
            while time.monotonic() < until and not stop.is_set():
                m = read_message(s, time.monotonic() + 0.2)
                if m is None:
                    continue
                r["bytes"] += 5 + len(m[1])
                if m[0] == VIDEO and first is None:
                    first = time.monotonic() - resumed
            if i > 0:
                r["waits"].append(round(first, 2) if first is not None else None)
            i += 1
            r["pauses"] += 1
            end = time.monotonic() + pause
            while time.monotonic() < end and not stop.is_set():
                if reset(s):
                    raise ConnectionError
                time.sleep(0.05)
    except (EOFError, ConnectionError, OSError):
        r["closed"] = True
        r["closed_at_pause"] = r["pauses"]


def pausing():
    """Six phased readers beside the fifteen never-readers."""
    kinds = [(4096, [2, 15, 5]), (128 << 10, [2, 3, 10]), (256 << 10, [2, 6, 15]), (1 << 20, [2, 2, 4, 8]),
             (8 << 20, [2, 2, 15]), (0, [2, 4, 12])]
    results = []
    for i, (buffer, reads) in enumerate(kinds):
        threading.Thread(target=phased_reader, args=("127.0.0.%d" % (2 + i), buffer, reads, 20.0, results),
                         daemon=True).start()
    time.sleep(3)
    peers = [("127.0.0.%d" % (10 + i), (0, 4096, 1 << 20)[i % 3]) for i in range(15)]
    counts = {"closed": 0, "refused": 0}
    threading.Thread(target=never_readers, args=(peers, b"", counts), daemon=True).start()
    time.sleep(SECONDS)
    stop.set()
    time.sleep(0.5)
    print("scenario pausing, seconds %.0f" % SECONDS)
    for r in sorted(results, key=lambda r: r["buffer"]):
        waits = [w for w in r["waits"] if w is not None]
        print("buffer %8d: closed %s, pauses %d, %.1f MB read, first picture after each pause (s) %s, longest %.2f" % (
            r["buffer"], r["closed"], r["pauses"], r["bytes"] / 1e6, r["waits"], max(waits) if waits else -1))
    print("never-readers: closed %d times, %d connections refused" % (counts["closed"], counts["refused"]))
    sys.exit(1 if any(r["closed"] for r in results) else 0)


def unread(s):
    import fcntl
    import termios
    return struct.unpack("i", fcntl.ioctl(s, termios.FIONREAD, b"\0\0\0\0"))[0]


def growing(grown_to):
    """Fifteen never-readers growing their buffers; a newcomer after them."""
    reader = Reader(connect("127.0.0.2"))
    reader.start()
    hello = b"\0\0\0\2\x0a{"
    socks = []
    for i in range(15):
        socks.append(connect("127.0.0.%d" % (10 + i)))
        socks[-1].sendall(hello)
    time.sleep(1)
    for s in socks:
        if grown_to:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, grown_to)
    start = time.monotonic()
    staying = {}
    threading.Thread(target=newcomer, args=("127.0.0.8", 0, staying), daemon=True).start()
    last = [0] * 15
    filled = 0.0
    closed = 0
    first = [True] * 15
    while time.monotonic() - start < SECONDS and "admitted_after" not in staying:
        for i, s in enumerate(socks):
            if not first[i]:
                continue
            if reset(s):
                first[i] = False
                closed += 1
                s.close()
                socks[i] = connect("127.0.0.%d" % (10 + i))
                socks[i].sendall(hello)
                continue
            n = unread(s)
            if n > last[i]:
                filled = time.monotonic() - start
                last[i] = n
        time.sleep(0.05)
    stop.set()
    time.sleep(0.3)
    print("scenario grow to %d: their kernels last took a byte after %.1f s (holding %d-%d bytes), "
          "the newcomer got its first picture after %s s; the reader closed %s" % (
              grown_to, filled, min(last), max(last), staying.get("admitted_after"), reader.closed()))
    ok = "admitted_after" in staying and staying["admitted_after"] <= filled + 6 + 0.5 and not reader.closed()
    sys.exit(0 if ok else 1)


def flood():
    """Hello-then-silent connections from fresh addresses, four a second."""
    hello = b"\0\0\0\2\x0a{"
    socks = []
    staying = {}
    start = time.monotonic()
    memory = []
    n = 0
    refused = 0
    while time.monotonic() - start < SECONDS:
        t = time.monotonic() - start
        try:
            s = connect("127.%d.%d.%d" % (1 + n // 62500, n // 250 % 250, 1 + n % 250))
            s.sendall(hello)
            socks.append(s)
        except OSError:
            refused += 1
        n += 1
        if n == 40:
            threading.Thread(target=newcomer, args=("127.0.0.8", 0, staying), daemon=True).start()
        if PID and n % 40 == 0:
            memory.append((round(t), resident_kb(PID)))
        kept = []
        for s in socks:
            if reset(s):
                s.close()
            else:
                kept.append(s)
        socks = kept
        time.sleep(max(0.0, start + n * 0.25 - time.monotonic()))
    stop.set()
    time.sleep(0.3)
    print("scenario flood, seconds %.0f: %d connections, %d still open, %d refused by connect" % (
        SECONDS, n, len(socks), refused))
    print("newcomer after 10 s: %s" % staying)
    if memory:
        print("program's resident memory (s, KB): %s" % memory)
    sys.exit(0 if staying.get("admitted_after") is not None and staying["admitted_after"] <= 60 else 1)


def main():
    viewer = Reader(connect("127.0.0.2"), decode=True)
    viewer.sock.sendall(viewer_hello("Decoding Viewer"))
    pauser = Reader(connect("127.0.0.3"), pause=(40.0, 25.0))
    slow = Reader(connect("127.0.0.4"), rate=1.5e6 / 8)
    for r in (viewer, pauser, slow):
        r.start()
    time.sleep(3)
    if SCENARIO == "sixtyfour":
        peers = [("127.0.0.%d" % (100 + i), 0) for i in range(64)]
        hello = b"\0\0\0\2\x0a{"
    else:
        peers = [("127.0.0.%d" % (10 + i), (0, 4096, 1 << 20)[i % 3]) for i in range(15)]
        hello = b""
    counts = {"closed": 0, "refused": 0}
    threading.Thread(target=never_readers, args=(peers, hello, counts), daemon=True).start()
    time.sleep(1)
    staying, again = {}, {}
    threading.Thread(target=newcomer, args=("127.0.0.8", 0, staying), daemon=True).start()
    threading.Thread(target=newcomer, args=("127.0.0.9", 2.0, again), daemon=True).start()
    started = time.monotonic()
    memory = []
    while time.monotonic() - started < SECONDS:
        if PID:
            memory.append((round(time.monotonic() - started), resident_kb(PID)))
        time.sleep(min(30.0, max(0.0, SECONDS - (time.monotonic() - started))))
    if PID:
        memory.append((round(time.monotonic() - started), resident_kb(PID)))
    stop.set()
    time.sleep(0.5)

    decoded, errors = viewer.finish()
    print("scenario %s, seconds %.0f" % (SCENARIO, time.monotonic() - started))
    def rate(r):
        return r.bytes * 8 / 1e6 / (time.monotonic() - r.started)

    print("decoding viewer: closed %s, pictures %d, decoded %s, decode errors %s, longest gap %.2f s" % (
        viewer.closed(), viewer.pictures, decoded, errors, viewer.longest_gap))
    for view, p in viewer.decoders.items():
        for line in p.errors[:5]:
            print("  view %d: %s" % (view, line.decode(errors="replace").rstrip()))
    print("pausing viewer: closed %s, pauses %d, pictures %d, pictures within 3 s after each pause %s" % (
        pauser.closed(), pauser.pauses, pauser.pictures, pauser.after_pause))
    print("slow viewer: closed %s, pictures %d (%.2f Mbit/s)" % (slow.closed(), slow.pictures, rate(slow)))
    print("newcomer staying connected: %s" % staying)
    print("newcomer connecting again every 2 s: %s" % again)
    print("never-readers: %d, closed %d times, %d connections refused" % (len(peers), counts["closed"], counts["refused"]))
    if memory:
        print("program's resident memory (s, KB): %s" % memory)
    bad = viewer.closed() or pauser.closed() or slow.closed()
    bad = bad or any(errors.values()) or not decoded
    bad = bad or not staying.get("pictures") or not again.get("pictures")
    bad = bad or staying.get("closed") or again.get("closed")
    sys.exit(1 if bad else 0)


if SCENARIO == "pausing":
    pausing()
elif SCENARIO.startswith("grow:"):
    growing(int(SCENARIO[5:]))
elif SCENARIO == "flood":
    flood()
else:
    main()
