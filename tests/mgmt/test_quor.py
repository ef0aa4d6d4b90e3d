"""Factory tool protocol over TCP (register frames) and UDP (discovery token),
with byte strings laid out by hand from the frame format:

  55 AA | ACK Labels Src Dst DevType Port | Board(2) | Code PacketType |
  Reg(4, LE) | DataLength(2, LE) | data | checksum(2, LE)

checksum = sum of the bytes from ACK to the last data byte, plus 0x5555."""
import os
import socket
import time
import unittest

import mgmt_common as mc

SN = "0123456789abcdef"
MAC = "00:1a:2b:3c:4d:5e"


def h(text):
    return bytes.fromhex(text)


def checksum(frame_wo_sum):
    return (sum(frame_wo_sum[2:]) + 0x5555) & 0xFFFF


def frame(head_hex, data=b""):
    """Head (18 bytes, hex) + data + its checksum."""
    body = h(head_hex) + data
    return body + checksum(body).to_bytes(2, "little")


# Requests. Read requests carry no data whatever their DataLength.
READ_INFO_68 = h("55AA 0000 0100 0000 0000 0000 00000000 4400 9A55")   # Src 1, reg 0, DL 68
READ_INFO_DEST1 = h("55AA 0000 0201 0000 0000 0000 00000000 4400 9C55")  # Src 2, Dst 1
READ_MODEL = h("55AA 0007 0300 0100 0000 0000 02000000 0200 6455")      # Labels 7, DevType 1, reg 2
READ_MODEL_DL0 = h("55AA 0000 0300 0100 0000 0000 02000000 0000 5B55")
READ_HIGH_REG = h("55AA 0000 0300 0100 0000 0000 00000001 0400 5E55")   # reg 0x01000000
READ_REG5 = h("55AA 0000 0300 0100 0000 0000 05000000 0400 6255")
READ_SN_REG = h("55AA 0000 0300 0100 0000 0000 16000000 0800 7755")     # reg 0x16
READ_CODE2 = h("55AA 0000 0300 0100 0000 0200 02000000 0000 5D55")      # Code 2 (cut as DL + 20)

# Expected replies: Src/Dst swapped, checksums worked out by hand.
REPLY_MODEL = h("AA55 0007 0003 0100 0000 0000 02000000 0200 1572") + h("EB55")
REPLY_DEST1 = h("AA55 0400 0102 0000 0000 0000 00000000 0000 5C55")
REPLY_HIGH_REG = h("AA55 0400 0003 0100 0000 0000 00000001 0400 00000000") + h("6255")
REPLY_SN_REG = h("AA55 0000 0003 0100 0000 0000 16000000 0800 0123456789ABCDEF") + h("3759")


def info_reply_68():
    data = bytearray(68)
    data[0:10] = h("0936 1572 0000 A8 0008 00")
    data[22:30] = h(SN)
    data[31] = 0x55
    data[61] = 0xA8
    data[62:68] = h(MAC.replace(":", ""))
    head = h("AA55 0000 0001 0000 0000 0000 00000000 4400")
    return head + bytes(data) + h("F95C")  # 0x5555 + 0x45 (head) + 0x75F (data)


def sn_write(sn_hex, dev_type=0):
    """Write of register 0 (DataLength 30): the serial number at data 22..29."""
    data = bytes(22) + h(sn_hex)
    return frame("55AA 0000 0100 %02x00 0000 0100 00000000 1E00" % dev_type, data)


def mac_write(mac_hex):
    """Write of register 0x3D (DataLength 7): sign byte, then the MAC."""
    return frame("55AA 0000 0100 0000 0000 0100 3D000000 0700", h("A8") + h(mac_hex))


WRITE_REG10 = frame("55AA 0000 0100 0000 0000 0100 10000000 0000")
WRITE_REG_AREA2 = frame("55AA 0000 0100 0000 0000 0100 00000002 0000")
WRITE_300 = frame("55AA 0000 0100 0000 0000 0100 00000002 2C01", bytes(range(256)) + bytes(44))
ACK_OK_WRITE = lambda reg_hex: frame("AA55 0000 0001 0000 0000 0100 %s 0000" % reg_hex)


class QuorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = mc.make_board_root()
        mc.set_var(cls.root, "sn", SN)
        mc.set_var(cls.root, "mac_eth0", MAC)
        cls.offset = mc.pick_offset([(socket.SOCK_STREAM, 5200), (socket.SOCK_DGRAM, 3800)])
        cls.host = mc.Host(["--quor"], cls.root, cls.offset)
        cls.tcp_port = 5200 + cls.offset
        cls.udp_port = 3800 + cls.offset
        mc.wait_until(cls.port_open, 30)

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()

    @classmethod
    def port_open(cls):
        try:
            socket.create_connection(("127.0.0.1", cls.tcp_port), 1).close()
            return True
        except OSError:
            return False

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.tcp_port), 5)
        s.settimeout(5)
        self.addCleanup(s.close)
        return s

    def recv_exact(self, s, n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def ask(self, s, request, reply_len):
        s.sendall(request)
        return self.recv_exact(s, reply_len)

    def assert_silent(self, s, wait=0.3):
        s.settimeout(wait)
        with self.assertRaises(socket.timeout):
            s.recv(1)
        s.settimeout(5)

    def test_reads(self):
        s = self.connect()
        self.assertEqual(self.ask(s, READ_INFO_68, 88), info_reply_68())
        self.assertEqual(self.ask(s, READ_INFO_DEST1, 20), REPLY_DEST1)
        self.assertEqual(self.ask(s, READ_MODEL, 22), REPLY_MODEL)
        self.assertEqual(self.ask(s, READ_HIGH_REG, 24), REPLY_HIGH_REG)
        # The largest read: 65,535 bytes of the fixed block (512 bytes, then zeros).
        reply = self.ask(s, h("55AA 0000 0300 0100 0000 0000 00000000 FFFF 5757"), 65555)
        self.assertEqual(len(reply), 65555)
        self.assertEqual(reply[:18], h("AA55 0000 0003 0100 0000 0000 00000000 FFFF"))
        self.assertEqual(reply[18 + 22:18 + 32], b"00000001" + h("6655"))
        self.assertEqual(reply[18 + 512:-2], bytes(65535 - 512))
        self.assertEqual(reply[-2:], checksum(reply[:-2]).to_bytes(2, "little"))
        # Register 0x16 answers the serial number, as the block does.
        self.assertEqual(self.ask(s, READ_SN_REG, 28), REPLY_SN_REG)
        self.assertEqual(checksum(REPLY_SN_REG[:-2]).to_bytes(2, "little"), REPLY_SN_REG[-2:])

    def test_frames_without_reply_keep_the_connection(self):
        s = self.connect()
        for request in (READ_MODEL_DL0, READ_REG5, READ_CODE2, b"\x01\x02\x03garbage"):
            s.sendall(request)
            self.assert_silent(s, 0.2)
            self.assertEqual(self.ask(s, READ_MODEL, 22), REPLY_MODEL, request.hex())

    def test_stream_cutting(self):
        s = self.connect()
        # Two frames in one write: both answered, in order.
        self.assertEqual(self.ask(s, READ_MODEL + READ_SN_REG, 50), REPLY_MODEL + REPLY_SN_REG)
        # One frame in two pieces.
        s.sendall(READ_MODEL[:10])
        self.assert_silent(s, 0.3)
        self.assertEqual(self.ask(s, READ_MODEL[10:], 22), REPLY_MODEL)
        # A 320-byte write frame is handed over only when complete.
        s.sendall(WRITE_300[:200])
        self.assert_silent(s, 0.3)
        self.assertEqual(self.ask(s, WRITE_300[200:], 20), ACK_OK_WRITE("00000002"))
        # Junk, then a valid frame, in one write.
        self.assertEqual(self.ask(s, b"\x00\x11junk\x55" + READ_MODEL, 22), REPLY_MODEL)
        # A frame right behind a write frame whose reply is built in place.
        self.assertEqual(self.ask(s, WRITE_REG_AREA2 + READ_MODEL, 42), ACK_OK_WRITE("00000002") + REPLY_MODEL)

    def test_writes_outside_identity(self):
        s = self.connect()
        self.assertEqual(self.ask(s, WRITE_REG10, 20), frame("AA55 0400 0001 0000 0000 0100 10000000 0000"))
        self.assertEqual(self.ask(s, WRITE_REG_AREA2, 20), ACK_OK_WRITE("00000002"))

    def test_identity_writes_need_provisioning(self):
        calls = os.path.join(self.root, "var", "halvin", "calls")
        refused_sn = frame("AA55 0400 0001 0000 0000 0100 00000000 0000")
        refused_mac = frame("AA55 0400 0001 0000 0000 0100 3D000000 0000")
        s = self.connect()
        mc.set_var(self.root, "factory_provision")
        self.assertEqual(self.ask(s, sn_write("1122334455667788"), 20), refused_sn)
        self.assertEqual(self.ask(s, mac_write("a1b2c3d4e5f6"), 20), refused_mac)
        mc.set_var(self.root, "factory_provision", "0")
        self.assertEqual(self.ask(s, sn_write("1122334455667788", dev_type=1), 20),
                         frame("AA55 0400 0001 0100 0000 0100 00000000 0000"))
        self.assertEqual(mc.read_text(calls), "")

        mc.set_var(self.root, "factory_provision", "1")
        try:
            # All-zero serial number and MAC: no reply, nothing run.
            s.sendall(sn_write("0000000000000000"))
            self.assert_silent(s, 0.3)
            s.sendall(mac_write("000000000000"))
            self.assert_silent(s, 0.3)
            self.assertEqual(mc.read_text(calls), "")

            self.assertEqual(self.ask(s, sn_write("1122334455667788"), 20), ACK_OK_WRITE("00000000"))
            self.assertEqual(self.ask(s, mac_write("A1B2C3D4E5F6"), 20), ACK_OK_WRITE("3D000000"))
            self.assertEqual(mc.read_text(calls), "set_sn\t100\t1122334455667788\nset_mac\t100\t0\ta1:b2:c3:d4:e5:f6\n")
            # The factory tool stored them; the block read shows the new identity.
            reply = self.ask(s, READ_INFO_68, 88)
            self.assertEqual(reply[18 + 22:18 + 30], h("1122334455667788"))
            self.assertEqual(reply[18 + 61:18 + 68], h("A8A1B2C3D4E5F6"))
        finally:
            mc.set_var(self.root, "factory_provision")
            mc.set_var(self.root, "sn", SN)
            mc.set_var(self.root, "mac_eth0", MAC)

    def test_connection_limit(self):
        conns = []
        try:
            for _ in range(100):
                s = socket.create_connection(("127.0.0.1", self.tcp_port), 5)
                s.settimeout(5)
                conns.append(s)
                # An answer proves the connection holds a slot.
                self.assertEqual(self.ask(s, READ_MODEL, 22), REPLY_MODEL)
            extra = socket.create_connection(("127.0.0.1", self.tcp_port), 5)
            extra.settimeout(5)
            conns.append(extra)
            self.assertEqual(extra.recv(1), b"")  # accepted, then closed
            self.assertTrue(mc.wait_until(lambda: "TCPServer connfd FULL:(100)" in mc.log_text(self.root), 30))
            # A slot given back serves the next connection.
            conns[0].close()
            later = socket.create_connection(("127.0.0.1", self.tcp_port), 5)
            later.settimeout(5)
            conns.append(later)
            self.assertEqual(self.ask(later, READ_MODEL, 22), REPLY_MODEL)
        finally:
            for s in conns:
                s.close()

    def test_udp_discovery(self):
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(u.close)
        u.settimeout(2)
        for token in (b"ngWxmdn:", b"ngWxmdn:anything after it"):
            u.sendto(token, ("127.0.0.1", self.udp_port))
            self.assertEqual(u.recvfrom(100)[0], b"anBprim:Wxs,1335")
        u.settimeout(0.3)
        for other in (b"rqKavlo", b"ngWxmdn", b""):
            u.sendto(other, ("127.0.0.1", self.udp_port))
            with self.assertRaises(socket.timeout):
                u.recvfrom(100)


class QuorIdleTest(unittest.TestCase):
    """A connection silent for two receive time-outs in a row is closed
    (time-out shortened to 1 s for the test; 17 s on the board). The UDP
    port is taken beforehand: the TCP server runs all the same."""

    def test_idle_close(self):
        root = mc.make_board_root()
        offset = mc.pick_offset([(socket.SOCK_STREAM, 5200), (socket.SOCK_DGRAM, 3800)])
        blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(blocker.close)
        blocker.bind(("0.0.0.0", 3800 + offset))
        host = mc.Host(["--quor", "--recv-timeout", "1"], root, offset)
        self.addCleanup(host.stop)
        port = 5200 + offset
        self.assertTrue(mc.wait_until(lambda: QuorTest.port_open.__func__(type("P", (), {"tcp_port": port})), 30))
        busy = socket.create_connection(("127.0.0.1", port), 5)
        idle = socket.create_connection(("127.0.0.1", port), 5)
        self.addCleanup(busy.close)
        self.addCleanup(idle.close)
        busy.settimeout(5)
        idle.settimeout(6)
        start = time.monotonic()
        # One frame every 0.7 s keeps a connection open past the two time-outs.
        while time.monotonic() - start < 3.0:
            busy.sendall(READ_MODEL)
            self.assertEqual(busy.recv(22), REPLY_MODEL)
            time.sleep(0.7)
        self.assertEqual(idle.recv(1), b"")
        self.assertGreaterEqual(time.monotonic() - start, 1.5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
