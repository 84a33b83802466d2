#!/usr/bin/env python3
"""A small NNTP client for the news server's benchmarks: it times what a newsreader does
to an area, or holds idle connections open. It measures; it checks nothing.

  nntp_client.py fetch HOST PORT GROUP [WINDOW [LIMIT]]
      XOVER of the whole group, then ARTICLE of each article over one connection
      (of the first LIMIT), WINDOW commands sent ahead of the replies (default 1: one at
      a time, as most newsreaders do); prints "xover SECONDS LINES" and
      "article SECONDS COUNT BYTES"
  nntp_client.py idle HOST PORT N        opens N connections, reads each greeting,
                                         prints "ready" and waits for a line on stdin
"""
import socket
import sys
import time


class Connection:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port))
        self.buffer = b""

    def line(self):
        while True:
            end = self.buffer.find(b"\r\n")
            if end >= 0:
                line, self.buffer = self.buffer[:end], self.buffer[end + 2:]
                return line
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError("the server closed the connection")
            self.buffer += chunk

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.line()

    def block(self):
        lines = []
        while True:
            line = self.line()
            if line == b".":
                return lines
            lines.append(line)


def fetch(host, port, group, window, limit):
    c = Connection(host, port)
    c.line()
    status = c.command("GROUP " + group)
    if not status.startswith(b"211"):
        sys.exit("GROUP: " + status.decode(errors="replace"))
    start = time.perf_counter()
    status = c.command("XOVER 1-")
    if not status.startswith(b"224"):
        sys.exit("XOVER: " + status.decode(errors="replace"))
    overview = c.block()
    print("xover %.6f %d" % (time.perf_counter() - start, len(overview)))
    numbers = [line.split(b"\t", 1)[0].decode() for line in overview][:limit]
    start = time.perf_counter()
    size = 0
    sent = 0
    for done in range(len(numbers)):
        while sent < len(numbers) and sent < done + window:
            c.sock.sendall(b"ARTICLE " + numbers[sent].encode() + b"\r\n")
            sent += 1
        status = c.line()
        if not status.startswith(b"220"):
            sys.exit("ARTICLE %s: %s" % (numbers[done], status.decode(errors="replace")))
        size += sum(len(line) + 2 for line in c.block())
    print("article %.6f %d %d" % (time.perf_counter() - start, len(numbers), size))
    c.command("QUIT")


def idle(host, port, count):
    connections = []
    for _ in range(count):
        c = Connection(host, port)
        c.line()
        connections.append(c)
    print("ready", flush=True)
    sys.stdin.readline()


if __name__ == "__main__":
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "fetch":
        window = int(sys.argv[5]) if len(sys.argv) > 5 else 1
        limit = int(sys.argv[6]) if len(sys.argv) > 6 else None
        fetch(host, port, sys.argv[4], window, limit)
    elif mode == "idle":
        idle(host, port, int(sys.argv[4]))
    else:
        sys.exit(__doc__)
