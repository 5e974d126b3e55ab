#!/usr/bin/env python3
"""Runs a program with a pseudo-terminal as its standard input, output and error, as a user's
terminal would be, and keeps everything it wrote:

  pty_run.py RECORDING COLUMNS PROGRAM ARGS...   (exit code: the program's)
  pty_run.py --render RECORDING                  (prints the screen that the recording leaves)

The rendering applies carriage returns and line feeds as a terminal does, so a line that was
redrawn in place shows only its last state, and a cleared line shows as blank."""

import fcntl
import os
import struct
import subprocess
import sys
import termios


def record(path, columns, command):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    data = bytearray()
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the child side is closed
            break
        if not chunk:
            break
        data += chunk
    code = child.wait()
    os.close(master)
    with open(path, "wb") as out:
        out.write(data)
    return code


def render(data):
    lines = []
    for raw in data.decode("utf-8", "replace").split("\n"):
        screen, column = [], 0
        for char in raw:
            if char == "\r":
                column = 0
                continue
            if column < len(screen):
                screen[column] = char
            else:
                screen.append(char)
            column += 1
        lines.append("".join(screen).rstrip())
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines) + ("\n" if lines else "")


if __name__ == "__main__":
    if sys.argv[1] == "--render":
        with open(sys.argv[2], "rb") as source:
            sys.stdout.write(render(source.read()))
        sys.exit(0)
    sys.exit(record(sys.argv[1], int(sys.argv[2]), sys.argv[3:]))
