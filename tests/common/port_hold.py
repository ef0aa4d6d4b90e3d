"""Port offsets for the Python tests, held the way tests/common/service_harness.cpp
holds them: one lock file, a lock on the byte of each port number, kept until
the process ends, so no other test (C++ or Python) picks the same ports while
this one's programs bind, stop or restart."""
import fcntl
import os
import random
import socket
import struct

LOCK_FILE = "/tmp/cc-port-locks"
F_OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)  # Linux: a lock of the open file, not of the process
_held = {}  # offset -> descriptor holding its ports


def _lock_byte(fd, port):
    try:
        fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, port, 1, 0))
        return True
    except OSError:
        return False


def _port_free(kind, port):
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def pick_offset(ports):
    """An even offset (2000 to 14660: every port below the ephemeral range) at which every (kind, port) is free now,
    held for this process; ports are (socket kind, port at offset 0)."""
    for _ in range(200):
        offset = random.randrange(2000, 14662, 2)
        if offset in _held:
            continue
        fd = os.open(LOCK_FILE, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            os.fchmod(fd, 0o666)  # other users' tests share the ports too
        except OSError:
            pass
        if all(_lock_byte(fd, base + offset) for _, base in ports) and \
                all(_port_free(kind, base + offset) for kind, base in ports):
            _held[offset] = fd
            return offset
        os.close(fd)
    raise RuntimeError("no free port offset")
