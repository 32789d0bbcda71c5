#!/usr/bin/env python3
"""A TLS server on loopback that takes every connection and never finishes
its handshake: the header of a record of the longest length, then one byte of
it now and then, so a client waiting for the record neither gets it nor sees
the line go idle.

  stalling_tls_server.py CONNECTION-LOG PORT READY-FILE

Each connection appends a line to CONNECTION-LOG: "hello" when the client
opened with a TLS handshake record, "other" otherwise; "closed" once the
client went. READY-FILE is made once it listens.
"""
import socket
import sys
import threading
import time


def serve(conn, log):
    first = conn.recv(1)
    if not first:
        return
    log.write(("hello" if first == b"\x16" else "other") + "\n")
    try:
        # A handshake record, TLS 1.2, 16384 bytes long.
        conn.sendall(b"\x16\x03\x03\x40\x00")
        while True:
            time.sleep(2)
            conn.sendall(b"\x00")
    except OSError:
        log.write("closed\n")


def main():
    log = open(sys.argv[1], "a", buffering=1)
    listener = socket.socket()
    listener.bind(("127.0.0.1", int(sys.argv[2])))
    listener.listen(16)
    open(sys.argv[3], "w").close()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, log), daemon=True).start()


if __name__ == "__main__":
    main()
