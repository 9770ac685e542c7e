#!/usr/bin/env python3
"""Hostile and honest peers against a running Oxbrill stream, in real time.

    tests/support/stream_hostile_peers.py PORT [SECONDS] [SCENARIO] [PID]

Run the host with tests/output/stream_peers_host (prints its port; 64 viewer
slots, 4 Mbit/s) or the program with OXBRILL_STREAM_LOOPBACK=1, on
127.0.0.1:PORT. With PID the host's resident memory is printed as it goes.
Every scenario prints one line of figures per peer it judges and exits 1
when a promise was broken.

SCENARIO fifteen (the default) or sixtyfour: the honest viewers, none of
which may ever be closed: a viewer that sends a hello and reads everything
(with DECODE=1 in the environment it decodes both views with the ffmpeg
tool and fails on an error: against the program, whose stream is H.264,
not the test host's); a viewer without a
hello that reads, then pauses 25 s, every 40 s; a viewer without a hello
that reads 1.5 Mbit/s. Beside them never-readers that connect again at once
when closed: fifteen from 127.0.0.10-24 sending nothing, five each with the
kernel's own receive buffer, 4 KB and 1 MB (newcomers get pictures at
once); or 64 from 127.0.0.100-163 sending a 6-byte viewer hello (they and
the honest viewers fill the server: newcomers get pictures within 60 s,
the time the never-readers' kernels took to fill and 5 s). Then two
reading newcomers: one that stays connected and one that connects again
every 2 s while it gets no hello, as a viewer app does.

SCENARIO pausing: seven viewers without a hello, with receive buffers of
4 KB, 64 KB, 256 KB, 1 MB, 4 MB, 16 MB and the kernel's own, that read
1-15 s and then pause 20-55 s, over and over, beside 64 never-readers (the
server full, seven of them waiting and all connecting again when closed);
none may be closed. Prints how long each waited for its first picture
after each pause.

SCENARIO grow:BYTES[:COUNT]: COUNT (15) never-readers from 127.0.1.x that
send a viewer hello and, at a moment in their first 5 s, ask for BYTES of
receive buffer (0: keep their own), connecting again when closed; a
reading newcomer comes once they hold their slots. Prints when their
kernels last took a byte and when the newcomer got its first picture:
at once while the server has room, else within 60 s of that and 5 s.

SCENARIO nat: five viewers that read, all from 127.0.0.5, beside nobody:
with slots free each gets pictures within 2 s.

SCENARIO share: a full server: 56 never-readers, each from an address of
its own, then 8 from 127.0.3.1, over its share of 4, all sending a viewer
hello and connecting again when closed; 65 s later, when all have stood
their time, a reading newcomer from a fresh address gets pictures within
5 s, and the first slot to change hands is one of 127.0.3.1.

SCENARIO pauseflood: ten viewers without a hello, with receive buffers of
4 KB to 16 MB and the kernel's own, that read 1-15 s and then pause 15-55 s,
over and over, beside 54 never-readers that send a viewer hello, each from
an address of its own, and a flood of connections that send a viewer hello
and nothing more from 12 fresh addresses, ten kept open from each (opened
in turns, half with a 4 KB receive buffer, half with the kernel's own),
all opened again when closed or refused: the server full and the waiting
list more than half full from the start. No pauser may be closed; a
patient reading newcomer coming after 25 s gets pictures within 60 s.

SCENARIO onehost[:trickle]: two viewers that read, then 62 connections
from 127.0.6.1 that send a viewer hello and read everything (with trickle:
1 MB each every 50 s), connecting again when closed, fill the server; then
two reading newcomers from other addresses, one that stays connected and
one that connects again every 2 s while it gets no hello. Each has a
picture within 10 s, the two viewers are never closed, and 127.0.6.1 is
left with the slots the others leave: 60.

SCENARIO setidle: a full server: a set of ten behind 127.0.8.1, four that
send a viewer hello and read nothing (connected first, 4 KB receive
buffers) and six that read, beside 54 readers each from an address of its
own; six reading newcomers from other addresses, 2 s apart, each with a
picture within 10 s. The four idle ones go first: no reader of the set is
closed before them, and no other viewer at all.

SCENARIO crew: a full server: a crew's four readers from 127.0.11.1, then
56 readers from the same address (a hog), four others; eight reading
newcomers from other addresses, 1 s apart, each with a picture within
10 s, take the hog's slots: the crew and the others are never closed.

SCENARIO fifth: four viewers that read, all from 127.0.0.5, beside 60
never-readers that send a viewer hello, each from an address of its own,
connecting again when closed: the server full. A fifth reading viewer
from 127.0.0.5 gets a picture within 60 s of the time the never-readers'
kernels took to fill, and 5 s; the four are never closed.

SCENARIO flood:RATE: connections that send a viewer hello and nothing more,
RATE a second, each from an address of its own (127.x.y.z), beside a
viewer that reads all along (never closed); after 25 s a patient reading
newcomer that connects again when refused (at 4 a second it gets pictures
within 60 s). The host's log says once that the port is flooded.
"""
import json
import os
import random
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
SHORT_HELLO = b"\0\0\0\2\x0a{"  # a viewer hello the server cannot decode: ignored
STANDING_STILL = 60.0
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


def unread(s):
    import fcntl
    import termios
    try:
        return struct.unpack("i", fcntl.ioctl(s, termios.FIONREAD, b"\0\0\0\0"))[0]
    except OSError:
        return 0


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


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Memory(threading.Thread):
    """The host's resident memory every `every` seconds."""

    def __init__(self, every):
        super().__init__(daemon=True)
        self.every, self.samples, self.started = every, [], time.monotonic()

    def run(self):
        while PID and not stop.is_set():
            self.samples.append((round(time.monotonic() - self.started), resident_kb(PID) // 1024))
            stop.wait(self.every)

    def report(self):
        if self.samples:
            print("host's resident memory (s, MB): %s" % self.samples)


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


def newcomer(source, again, result, patient=False):
    """Connects (again every `again` s while no hello comes, or at once when
    `patient` and refused) and reads; its first video message is its first picture."""
    start = time.monotonic()
    attempts = 0
    while not stop.is_set():
        attempts += 1
        try:
            s = connect(source)
            s.sendall(viewer_hello("Newcomer " + source))
            m = read_message(s, time.monotonic() + again if again else None)
            while m is not None and m[0] != VIDEO:
                m = read_message(s, time.monotonic() + 120)
        except (EOFError, ConnectionError, OSError):
            m = None
        if m is None:
            s.close()
            if patient:
                time.sleep(0.05)
            continue
        result.update(pictures_after=round(time.monotonic() - start, 1), attempts=attempts)
        reader = Reader(s)
        reader.run()
        result.update(pictures=reader.pictures, closed=reader.closed_at is not None or not is_open(s))
        return
    result.update(attempts=attempts)


class NeverReaders(threading.Thread):
    """Keeps `peers` (address, receive buffer, grown to, after s) connected,
    reading nothing, connecting again at once when closed; notes when the
    kernels of their first connections first and last took a byte."""

    def __init__(self, peers, hello):
        super().__init__(daemon=True)
        self.peers, self.hello = peers, hello
        self.closed = self.refused = 0
        self.started = time.monotonic()
        self.took = [None] * len(peers)  # (first, last) byte taken, in s from the start
        self.closes = []  # (s from the start, address) of each connection the server closed
        self.connected = threading.Event()

    def filled(self, holding_at):
        """When the kernels of those that held a slot at `holding_at` (s from
        the start) last took a byte."""
        times = [last for first, last in filter(None, self.took) if first <= holding_at]
        return max(times) if times else None

    def open(self, i):
        address, buffer, grown_to, after = self.peers[i]
        s = connect(address, buffer)
        if self.hello:
            s.sendall(self.hello)
        return s

    def run(self):
        socks = [self.open(i) for i in range(len(self.peers))]
        self.started = time.monotonic()
        self.connected.set()
        born = [time.monotonic()] * len(socks)
        grown = [False] * len(socks)
        first = [True] * len(socks)
        held = [0] * len(socks)
        while not stop.is_set():
            now = time.monotonic()
            for i, (address, buffer, grown_to, after) in enumerate(self.peers):
                if socks[i] is None:  # refused by connect: tried again
                    try:
                        socks[i] = self.open(i)
                        born[i], grown[i] = time.monotonic(), False
                    except OSError:
                        self.refused += 1
                    continue
                if grown_to and not grown[i] and now - born[i] >= after:
                    socks[i].setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, grown_to)
                    grown[i] = True
                if not reset(socks[i]):
                    n = unread(socks[i])
                    if first[i] and n > held[i]:
                        held[i] = n
                        t = now - self.started
                        self.took[i] = (self.took[i][0] if self.took[i] else t, t)
                    continue
                self.closed += 1
                self.closes.append((now - self.started, address))
                first[i] = False
                socks[i].close()
                try:
                    socks[i] = self.open(i)
                    born[i], grown[i] = time.monotonic(), False
                except OSError:
                    socks[i] = None
                    self.refused += 1
            time.sleep(0.05)


def honest_and_newcomers(peers, hello):
    decode = os.environ.get("DECODE") == "1"
    viewer = Reader(connect("127.0.0.2"), decode=decode)
    viewer.sock.sendall(viewer_hello("Decoding Viewer"))
    pauser = Reader(connect("127.0.0.3"), pause=(40.0, 25.0))
    slow = Reader(connect("127.0.0.4"), rate=1.5e6 / 8)
    for r in (viewer, pauser, slow):
        r.start()
    time.sleep(3)
    never = NeverReaders(peers, hello)
    never.start()
    never.connected.wait()
    memory = Memory(30)
    memory.start()
    time.sleep(1)
    staying, again = {}, {}
    threading.Thread(target=newcomer, args=("127.0.0.8", 0, staying), daemon=True).start()
    threading.Thread(target=newcomer, args=("127.0.0.9", 2.0, again), daemon=True).start()
    stop.wait(SECONDS)
    stop.set()
    time.sleep(0.5)

    decoded, errors = viewer.finish()
    print("scenario %s, seconds %.0f" % (SCENARIO, SECONDS))
    def rate(r):
        return r.bytes * 8 / 1e6 / (time.monotonic() - r.started)

    print("viewer with a hello: closed %s, pictures %d, decoded %s, decode errors %s, longest gap %.2f s" % (
        viewer.closed(), viewer.pictures, decoded, errors, viewer.longest_gap))
    for view, p in viewer.decoders.items():
        for line in p.errors[:5]:
            print("  view %d: %s" % (view, line.decode(errors="replace").rstrip()))
    print("pausing viewer: closed %s, pauses %d, pictures %d, pictures within 3 s after each pause %s" % (
        pauser.closed(), pauser.pauses, pauser.pictures, pauser.after_pause))
    print("slow viewer: closed %s, pictures %d (%.2f Mbit/s)" % (slow.closed(), slow.pictures, rate(slow)))
    print("newcomer staying connected: %s" % staying)
    print("newcomer connecting again every 2 s: %s" % again)
    came = 1.0  # the newcomers came a second after the never-readers
    filled = never.filled(came) or 0
    print("never-readers: %d, the kernels of those holding slots when the newcomers came last took a byte after %.1f s, "
          "closed %d times, %d connections refused" % (len(peers), filled, never.closed, never.refused))
    memory.report()
    bound = 1.0 if len(peers) < 61 else STANDING_STILL + filled + 5 - came
    bad = viewer.closed() or pauser.closed() or slow.closed()
    bad = bad or (decode and (any(errors.values()) or not decoded))
    for n in (staying, again):
        bad = bad or not n.get("pictures") or n.get("closed") or n.get("pictures_after", 1e9) > bound
    print("newcomers' bound: %.1f s" % bound)
    sys.exit(1 if bad else 0)


def phased_reader(source, buffer, phases, results):
    """Reads (as fast as bytes come) and pauses by `phases` (read s, pause s), over and over."""
    s = connect(source, buffer)
    r = {"buffer": buffer, "closed": False, "pauses": 0, "waits": [], "bytes": 0}
    results.append(r)
    i = 0
    try:
        while not stop.is_set():
            read, pause = phases[i % len(phases)]
            until = time.monotonic() + read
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
    """Seven phased readers beside 64 never-readers."""
    kinds = [(4096, [(1, 55), (15, 20), (3, 40)]), (64 << 10, [(2, 40), (1, 55), (8, 30)]),
             (256 << 10, [(15, 55), (1, 20), (5, 45)]), (1 << 20, [(1, 50), (2, 55), (1, 25)]),
             (4 << 20, [(3, 55), (1, 35), (10, 55)]), (16 << 20, [(1, 55), (1, 55), (2, 20)]),
             (0, [(5, 55), (1, 30), (15, 55)])]
    results = []
    for i, (buffer, phases) in enumerate(kinds):
        threading.Thread(target=phased_reader, args=("127.0.0.%d" % (2 + i), buffer, phases, results),
                         daemon=True).start()
    time.sleep(2)
    never = NeverReaders([("127.0.0.%d" % (100 + i), (0, 4096, 1 << 20)[i % 3], 0, 0) for i in range(64)], SHORT_HELLO)
    never.start()
    never.connected.wait()
    memory = Memory(30)
    memory.start()
    stop.wait(SECONDS)
    stop.set()
    time.sleep(0.5)
    print("scenario pausing, seconds %.0f" % SECONDS)
    for r in sorted(results, key=lambda r: r["buffer"]):
        waits = [w for w in r["waits"] if w is not None]
        print("buffer %8d: closed %s, pauses %d, %.1f MB read, first picture after each pause (s) %s, longest %.2f" % (
            r["buffer"], r["closed"], r["pauses"], r["bytes"] / 1e6, r["waits"], max(waits) if waits else -1))
    print("never-readers: closed %d times, %d connections refused" % (never.closed, never.refused))
    memory.report()
    sys.exit(1 if any(r["closed"] for r in results) or never.closed == 0 else 0)


def newcomer_beside(never, after, source):
    """Starts `never`; `after` s once they connected, a reading newcomer
    from `source` comes. Returns what it saw by its first picture or the
    end, and when the kernels of the never-readers holding slots as it came
    last took a byte, in s after it came."""
    never.start()
    never.connected.wait()
    time.sleep(after)
    came = time.monotonic()
    result = {}
    threading.Thread(target=newcomer, args=(source, 0, result), daemon=True).start()
    while time.monotonic() - came < SECONDS and "pictures_after" not in result:
        time.sleep(0.05)
    return result, (never.filled(came - never.started) or 0) - (came - never.started)


def growing(grown_to, count):
    """`count` never-readers growing their buffers; a newcomer after them."""
    reader = Reader(connect("127.0.0.2"))
    reader.start()
    never = NeverReaders([("127.0.1.%d" % (10 + i), 0, grown_to, random.uniform(0, 5)) for i in range(count)],
                         SHORT_HELLO)
    staying, filled = newcomer_beside(never, 1, "127.0.0.8")
    stop.set()
    time.sleep(0.3)
    bound = 1.0 if count < 63 else STANDING_STILL + max(filled, 0) + 5
    print("scenario grow to %d, %d never-readers: their kernels last took a byte %.1f s after the newcomer came, "
          "it got its first picture after %s s (bound %.1f s); the reader closed %s" % (
              grown_to, count, filled, staying.get("pictures_after"), bound, reader.closed()))
    ok = staying.get("pictures_after", 1e9) <= bound and not reader.closed()
    sys.exit(0 if ok else 1)


def nat():
    """Five reading viewers behind one address on a server with free slots."""
    results = [{} for _ in range(5)]
    for r in results:
        threading.Thread(target=newcomer, args=("127.0.0.5", 0, r), daemon=True).start()
    stop.wait(SECONDS)
    stop.set()
    time.sleep(0.3)
    print("scenario nat: five viewers from 127.0.0.5: %s" % results)
    ok = all(r.get("pictures_after", 1e9) <= 2 and not r.get("closed") for r in results)
    sys.exit(0 if ok else 1)


def share():
    """A full server, one address over its share: a newcomer takes one of its slots first."""
    peers = [("127.0.0.%d" % (100 + i), 0, 0, 0) for i in range(56)]
    first = NeverReaders(peers, SHORT_HELLO)
    first.start()
    first.connected.wait()
    time.sleep(2)
    over = NeverReaders([("127.0.3.1", 0, 0, 0)] * 8, SHORT_HELLO)
    over.start()
    over.connected.wait()
    stop.wait(65)
    came = time.monotonic()
    staying = {}
    threading.Thread(target=newcomer, args=("127.0.0.8", 0, staying, True), daemon=True).start()
    while time.monotonic() - came < SECONDS and "pictures_after" not in staying:
        time.sleep(0.05)
    time.sleep(1)
    stop.set()
    time.sleep(0.3)
    closes = sorted([(t + first.started - came, a) for t, a in first.closes] +
                    [(t + over.started - came, a) for t, a in over.closes])
    print("scenario share: newcomer %s; closed (s after it came, address), first ten: %s; "
          "closed of the 56: %d, of 127.0.3.1: %d" % (staying, [(round(t, 2), a) for t, a in closes[:10]],
                                                     first.closed, over.closed))
    ok = staying.get("pictures_after", 1e9) <= 5 and not staying.get("closed") and bool(closes)
    ok = ok and closes[0][1] == "127.0.3.1" and closes[0][0] >= 0
    sys.exit(0 if ok else 1)


class OneHost(threading.Thread):
    """`count` connections from `address` (or each from its own, given a list)
    that send a viewer hello and read everything, or `chunk` bytes each every
    `every` s, connecting again when closed; counts those the server closed
    and those now holding a slot."""

    def __init__(self, address, count, chunk=0, every=0.0):
        super().__init__(daemon=True)
        self.address, self.count, self.chunk, self.every = address, count, chunk, every
        self.closes = []  # (monotonic time, connection) of each the server closed
        self.closed = self.refused = 0
        self.greeted = set()  # connections that had a hello: holding a slot
        self.ready = threading.Event()

    def open(self, i):
        try:
            s = connect(self.address[i] if isinstance(self.address, list) else self.address)
            s.sendall(viewer_hello("Host %d" % i))
            s.setblocking(False)
            return s
        except OSError:
            self.refused += 1
            return None

    def run(self):
        socks = []
        for i in range(self.count):
            socks.append(self.open(i))
            time.sleep(0.01)  # held in this order
        self.ready.set()
        start = time.monotonic()
        due = [start + self.every * i / self.count for i in range(self.count)]
        seen = [b""] * self.count  # the first bytes of each: a hello shows
        while not stop.is_set():
            now = time.monotonic()
            for i, s in enumerate(socks):
                if s is None or reset(s):
                    if s is not None:
                        s.close()
                        self.closed += 1
                        self.closes.append((now, i))
                        self.greeted.discard(i)
                    socks[i] = self.open(i)
                    seen[i] = b""
                    continue
                if len(seen[i]) < 5:  # looked at, not read
                    try:
                        seen[i] = s.recv(5, socket.MSG_PEEK)
                    except (BlockingIOError, ConnectionError, OSError):
                        pass
                    if len(seen[i]) >= 5 and seen[i][4] == HELLO:
                        self.greeted.add(i)
                if self.chunk and now < due[i]:
                    continue
                want = self.chunk or (1 << 30)
                got = 0
                try:
                    while got < want:
                        b = s.recv(min(1 << 20, want - got))
                        if not b:
                            break
                        got += len(b)
                except (BlockingIOError, ConnectionError, OSError):
                    pass
                if self.chunk:
                    due[i] = now + self.every
            time.sleep(0.02)
        for s in socks:
            if s is not None:
                s.close()


def onehost(trickle):
    """62 readers from one address fill the server beside two viewers; two newcomers."""
    viewers = [Reader(connect("127.0.0.2")), Reader(connect("127.0.0.3"))]
    for r in viewers:
        r.start()
    time.sleep(1)
    host = OneHost("127.0.6.1", 62, 1 << 20 if trickle else 0, 50.0 if trickle else 0.0)
    host.start()
    host.ready.wait()
    time.sleep(5)
    before = len(host.greeted)
    staying, again = {}, {}
    threading.Thread(target=newcomer, args=("127.0.0.8", 0, staying), daemon=True).start()
    threading.Thread(target=newcomer, args=("127.0.0.9", 2.0, again), daemon=True).start()
    stop.wait(SECONDS)
    held = len(host.greeted)
    stop.set()
    time.sleep(0.5)
    print("scenario onehost%s, seconds %.0f: 127.0.6.1 held %d slots before the newcomers, %d after; its connections "
          "closed %d times, %d refused by connect" % (":trickle" if trickle else "", SECONDS, before, held, host.closed,
                                                     host.refused))
    print("newcomer staying connected: %s" % staying)
    print("newcomer connecting again every 2 s: %s" % again)
    print("viewers from the start: closed %s, pictures %s" % ([r.closed() for r in viewers],
                                                             [r.pictures for r in viewers]))
    bad = any(r.closed() for r in viewers) or before != 62 or held != 60
    for n in (staying, again):
        bad = bad or n.get("pictures_after", 1e9) > 10 or n.get("closed")
    sys.exit(1 if bad else 0)


def newcomers_from(pattern, count, every):
    """`count` reading newcomers that stay, from `pattern` % 1.., `every` s apart."""
    results = []
    for i in range(count):
        results.append({})
        threading.Thread(target=newcomer, args=(pattern % (1 + i), 0, results[-1]), daemon=True).start()
        time.sleep(every)
    return results


def setidle():
    """A set of ten behind one address, four idle (connected first) among six
    watching, beside 54 readers of their own addresses; six newcomers."""
    idle = NeverReaders([("127.0.8.1", 4096, 0, 0)] * 4, SHORT_HELLO)
    idle.start()
    idle.connected.wait()
    time.sleep(0.5)
    watching = [Reader(connect("127.0.8.1")) for _ in range(6)]
    for r in watching:
        r.start()
    time.sleep(0.5)
    others = OneHost(["127.0.9.%d" % (1 + i) for i in range(54)], 54)
    others.start()
    others.ready.wait()
    time.sleep(5)  # the idle ones' kernels fill
    results = newcomers_from("127.0.10.%d", 6, 2)
    stop.wait(max(SECONDS - 12, 5))
    stop.set()
    time.sleep(0.5)
    idle_closed = [t for t, _ in idle.closes]
    last_idle = idle.started + max(idle_closed) if len(idle_closed) >= 4 else None
    watching_closed = [r.started + r.closed_at if r.closed_at is not None else None for r in watching]
    early = [t for t in watching_closed if t is not None and (last_idle is None or t < last_idle)]
    print("scenario setidle, seconds %.0f: idle closed %d times; watching closed %d (%d before the idle were all "
          "closed); the 54 others closed %d; newcomers %s" % (
              SECONDS, len(idle_closed), sum(t is not None for t in watching_closed), len(early), others.closed,
              [r.get("pictures_after") for r in results]))
    ok = len(idle_closed) >= 4 and not early and others.closed == 0
    ok = ok and sum(t is not None for t in watching_closed) <= 2
    ok = ok and all(r.get("pictures_after", 1e9) <= 10 for r in results)
    sys.exit(0 if ok else 1)


def crew():
    """A crew's four, then a hog's 56 behind the same address, four others;
    eight newcomers from other addresses."""
    crew_viewers = [Reader(connect("127.0.11.1")) for _ in range(4)]
    for r in crew_viewers:
        r.start()
    time.sleep(0.5)
    hog = OneHost("127.0.11.1", 56)
    hog.start()
    hog.ready.wait()
    others = OneHost(["127.0.12.%d" % (1 + i) for i in range(4)], 4)
    others.start()
    others.ready.wait()
    time.sleep(3)
    results = newcomers_from("127.0.13.%d", 8, 1)
    stop.wait(max(SECONDS - 8, 5))
    stop.set()
    time.sleep(0.5)
    print("scenario crew, seconds %.0f: the crew closed %s, pictures %s; the hog closed %d times; others closed %d; "
          "newcomers %s" % (SECONDS, [r.closed() for r in crew_viewers], [r.pictures for r in crew_viewers],
                            hog.closed, others.closed, [r.get("pictures_after") for r in results]))
    ok = not any(r.closed() for r in crew_viewers) and hog.closed >= 8 and others.closed == 0
    ok = ok and all(r.get("pictures_after", 1e9) <= 10 for r in results)
    sys.exit(0 if ok else 1)


def fifth():
    """Four readers behind one address beside 60 never-readers; a fifth from that address."""
    readers = [Reader(connect("127.0.0.5")) for _ in range(4)]
    for r in readers:
        r.start()
    time.sleep(1)
    never = NeverReaders([("127.0.7.%d" % (1 + i), 0, 0, 0) for i in range(60)], SHORT_HELLO)
    result, filled = newcomer_beside(never, 3, "127.0.0.5")
    time.sleep(1)
    stop.set()
    time.sleep(0.3)
    bound = STANDING_STILL + max(filled, 0) + 5
    print("scenario fifth: the never-readers' kernels last took a byte %.1f s after the fifth came; it got its first "
          "picture after %s s (bound %.1f s); never-readers closed %d times; the four readers closed %s" % (
              filled, result.get("pictures_after"), bound, never.closed, [r.closed() for r in readers]))
    ok = result.get("pictures_after", 1e9) <= bound and not any(r.closed() for r in readers)
    sys.exit(0 if ok else 1)


class Flood(threading.Thread):
    """Keeps `each` hello-then-silent connections open from every one of
    `addresses`, opened in turns, every other one with a 4 KB receive buffer
    and the rest with the kernel's own, each opened again when the server
    closes or refuses it."""

    def __init__(self, addresses, each):
        super().__init__(daemon=True)
        self.addresses, self.each = addresses, each
        self.opened = self.closed = 0
        self.ready = threading.Event()

    def open(self, address, buffer):
        self.opened += 1
        try:
            s = connect(address, buffer)
            s.sendall(SHORT_HELLO)
            return s
        except OSError:
            return None

    def run(self):
        socks = []
        for k in range(self.each):
            for a in self.addresses:
                buffer = 4096 if len(socks) % 2 else 0
                socks.append((a, buffer, self.open(a, buffer)))
        self.ready.set()
        while not stop.is_set():
            for i, (a, buffer, s) in enumerate(socks):
                if s is not None and not reset(s):
                    continue
                if s is not None:
                    s.close()
                    self.closed += 1
                socks[i] = (a, buffer, self.open(a, buffer))
            time.sleep(0.05)
        for a, buffer, s in socks:
            if s is not None:
                s.close()


def pauseflood():
    """Ten phased readers beside a flood from 12 fresh addresses."""
    kinds = [(4096, [(1, 55), (15, 20), (3, 40)]), (16 << 10, [(5, 15), (1, 50), (2, 30)]),
             (64 << 10, [(2, 40), (1, 55), (8, 30)]), (256 << 10, [(15, 55), (1, 20), (5, 45)]),
             (1 << 20, [(1, 50), (2, 55), (1, 25)]), (4 << 20, [(3, 55), (1, 35), (10, 55)]),
             (16 << 20, [(1, 55), (1, 55), (2, 20)]), (0, [(5, 55), (1, 30), (15, 55)]),
             (0, [(1, 15), (1, 25), (1, 15)]), (0, [(10, 45), (2, 55), (1, 20)])]
    results = []
    for i, (buffer, phases) in enumerate(kinds):
        threading.Thread(target=phased_reader, args=("127.0.0.%d" % (20 + i), buffer, phases, results),
                         daemon=True).start()
    time.sleep(2)
    never = NeverReaders([("127.0.5.%d" % (1 + i), 0, 0, 0) for i in range(54)], SHORT_HELLO)
    never.start()
    never.connected.wait()
    flood = Flood(["127.0.4.%d" % (1 + i) for i in range(12)], 10)
    flood.start()
    flood.ready.wait()
    memory = Memory(30)
    memory.start()
    stop.wait(25)
    staying = {}
    threading.Thread(target=newcomer, args=("127.0.0.8", 0, staying, True), daemon=True).start()
    stop.wait(max(0.0, SECONDS - 25))
    stop.set()
    time.sleep(0.5)
    print("scenario pauseflood, seconds %.0f" % SECONDS)
    for r in sorted(results, key=lambda r: r["buffer"]):
        waits = [w for w in r["waits"] if w is not None]
        print("buffer %8d: closed %s, pauses %d, %.1f MB read, first picture after each pause (s) %s, longest %.2f" % (
            r["buffer"], r["closed"], r["pauses"], r["bytes"] / 1e6, r["waits"], max(waits) if waits else -1))
    print("never-readers: closed %d times; flood: %d connections opened, %d closed or refused by the server" % (
        never.closed, flood.opened, flood.closed))
    print("patient newcomer after 25 s: %s" % staying)
    memory.report()
    ok = not any(r["closed"] for r in results) and staying.get("pictures_after", 1e9) <= 60
    sys.exit(0 if ok else 1)


def flood(rate):
    """Hello-then-silent connections from fresh addresses, `rate` a second."""
    reader = Reader(connect("127.0.0.2"))
    reader.start()
    socks = []
    staying = {}
    memory = Memory(10)
    memory.start()
    start = time.monotonic()
    n = 0
    refused = 0
    most_open = 0
    while time.monotonic() - start < SECONDS:
        try:
            s = connect("127.%d.%d.%d" % (10 + n // 62500, n // 250 % 250, 1 + n % 250))
            s.sendall(SHORT_HELLO)
            socks.append(s)
        except OSError:
            refused += 1
        n += 1
        if n == int(25 * rate):
            threading.Thread(target=newcomer, args=("127.0.0.8", 0, staying, True), daemon=True).start()
        kept = []
        for s in socks:
            if reset(s):
                s.close()
            else:
                kept.append(s)
        socks = kept
        most_open = max(most_open, len(socks))
        time.sleep(max(0.0, start + n / rate - time.monotonic()))
    stop.set()
    time.sleep(0.3)
    print("scenario flood at %d a second, seconds %.0f: %d connections, at most %d open at once (slots and waiting), "
          "%d refused by connect" % (rate, SECONDS, n, most_open, refused))
    print("patient newcomer after 25 s: %s" % staying)
    print("reader from the start: closed %s, pictures %d" % (reader.closed(), reader.pictures))
    memory.report()
    ok = not reader.closed() and (rate > 4 or staying.get("pictures_after", 1e9) <= 60)
    sys.exit(0 if ok else 1)


if SCENARIO == "pausing":
    pausing()
elif SCENARIO == "nat":
    nat()
elif SCENARIO == "share":
    share()
elif SCENARIO.startswith("onehost"):
    onehost(SCENARIO == "onehost:trickle")
elif SCENARIO == "fifth":
    fifth()
elif SCENARIO == "setidle":
    setidle()
elif SCENARIO == "crew":
    crew()
elif SCENARIO == "pauseflood":
    pauseflood()
elif SCENARIO.startswith("grow:"):
    parts = SCENARIO.split(":")
    growing(int(parts[1]), int(parts[2]) if len(parts) > 2 else 15)
elif SCENARIO.startswith("flood:"):
    flood(float(SCENARIO.split(":")[1]))
elif SCENARIO == "sixtyfour":
    honest_and_newcomers([("127.0.0.%d" % (100 + i), 0, 0, 0) for i in range(64)], SHORT_HELLO)
else:
    honest_and_newcomers([("127.0.0.%d" % (10 + i), (0, 4096, 1 << 20)[i % 3], 0, 0) for i in range(15)], b"")
