"""Runs a program in a network of its own, from which nothing reaches another machine, and records what it
tries to reach there.

    unshare --user --map-root-user --net python3 isolated_net.py RECORD HOST:PORT -- PROGRAM ARGS...

The new network has only the loopback interface. Besides 127.0.0.1 it carries HOST (an address that is
not a loopback one, standing in for another machine) and the name servers of /etc/resolv.conf. A
listener on HOST:PORT writes "connect HOST:PORT <request line>" to RECORD for every connection, and one
on each name server's port 53 writes "lookup <name>" for every question and answers that the name does
not exist. Then PROGRAM replaces this script, keeping its process id; the listeners end with it.

The X server is reached through its socket file, which a network namespace does not hide."""
import ctypes
import os
import select
import signal
import socket
import subprocess
import sys


def name_servers():
    servers = []
    with open("/etc/resolv.conf") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2 and fields[0] == "nameserver":
                servers.append(fields[1].split("%")[0])
    # Without a name server line the resolver asks this machine's.
    return servers or ["127.0.0.1"]


def add_address(address):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    prefix = "/128" if family == socket.AF_INET6 else "/32"
    if address in ("127.0.0.1", "::1"):
        return family
    subprocess.run(["ip", "addr", "add", address + prefix, "dev", "lo"], check=True)
    return family


def question_name(query):
    """The name a DNS query asks about, and where its question ends."""
    labels, at = [], 12
    while at < len(query) and query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
        at += 1 + query[at]
    return ".".join(labels), at + 5


def not_found(query, end):
    """The answer to a query: its id and question, no such name (with recursion, as a resolver answers)."""
    return query[:2] + b"\x81\x83" + b"\x00\x01\x00\x00\x00\x00\x00\x00" + query[12:end]


def serve(record, listener, resolvers):
    with open(record, "a", buffering=1) as out:
        while True:
            ready, _, _ = select.select([listener, *resolvers], [], [])
            for s in ready:
                if s is listener:
                    conn, _ = listener.accept()
                    conn.settimeout(2)
                    try:
                        head = conn.recv(4096).split(b"\r\n", 1)[0].decode("latin-1")
                    except OSError:
                        head = ""
                    conn.close()
                    out.write("connect %s:%d %s\n" % (*listener.getsockname()[:2], head))
                else:
                    query, sender = s.recvfrom(4096)
                    name, end = question_name(query)
                    out.write("lookup %s\n" % name)
                    s.sendto(not_found(query, end), sender)


def main():
    record, target = sys.argv[1], sys.argv[2]
    program = sys.argv[sys.argv.index("--") + 1:]
    host, port = target.rsplit(":", 1)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    listener = socket.socket(add_address(host), socket.SOCK_STREAM)
    listener.bind((host, int(port)))
    listener.listen(16)
    resolvers = []
    for server in name_servers():
        s = socket.socket(add_address(server), socket.SOCK_DGRAM)
        s.bind((server, 53))
        resolvers.append(s)
    parent = os.getpid()
    if os.fork() == 0:
        # Ends with the program that replaces the parent.
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
        if os.getppid() != parent:
            os._exit(0)
        serve(record, listener, resolvers)
        os._exit(0)
    os.execvp(program[0], program)


if __name__ == "__main__":
    main()
