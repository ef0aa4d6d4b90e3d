"""Layer-2 discovery protocol in a network namespace of its own: a veth pair
whose service end is named eth0 (a second pair, eth1, for a request that
arrives on another interface). Requests are sent with scapy from the tool
ends; both checksums of each answer are verified with crcmod's CRC-16/X-25.
No frame leaves the namespace.

Run as the test, the script makes the namespace and runs itself inside it
(--inside); where no namespace can be made, it exits 77 (skipped)."""
import json
import os
import subprocess
import sys
import threading
import time
import unittest

NS = "cc-l2-%d" % os.getpid()
SKIP = 77


def sh(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def outside():
    made = sh("ip", "netns", "add", NS)
    if made.returncode != 0:
        print("SKIPPED: cannot make a network namespace here (%s)" % made.stdout.decode().strip())
        return SKIP
    try:
        for args in (["link", "set", "lo", "up"],
                     ["link", "add", "eth0", "type", "veth", "peer", "name", "tool0"],
                     ["link", "add", "eth1", "type", "veth", "peer", "name", "tool1"],
                     ["link", "set", "eth0", "address", "02:00:00:00:00:e0"],
                     ["link", "set", "eth0", "up"], ["link", "set", "tool0", "up"],
                     ["link", "set", "eth1", "up"], ["link", "set", "tool1", "up"]):
            r = sh("ip", "-n", NS, *args)
            if r.returncode != 0:
                print("SKIPPED: cannot set up veth links (%s)" % r.stdout.decode().strip())
                return SKIP
        return subprocess.call(["ip", "netns", "exec", NS, sys.executable, os.path.abspath(__file__), "--inside"])
    finally:
        sh("ip", "netns", "del", NS)


if __name__ == "__main__" and "--inside" not in sys.argv:
    sys.exit(outside())

# ---- inside the namespace ------------------------------------------------------
import crcmod.predefined  # noqa: E402
from scapy.all import AsyncSniffer, Ether, Raw, get_if_hwaddr, sendp  # noqa: E402

import mgmt_common as mc  # noqa: E402

crc_x25 = crcmod.predefined.mkCrcFun("x-25")
OWN_MAC = "02:00:00:00:00:e0"
SN = "A1B2C3D4E5F60718"
SEARCH = 0x00010001
NETINFO = 0x00010002


def request(command, src_mac, payload=b'{"any":"json"}', frame_type=1, body_type=0, break_body_crc=False):
    """Ethernet frame: ARP-shaped header (zero), then the common frame."""
    body = (bytes(4) + (1).to_bytes(2, "little") + bytes(2) + bytes([body_type, 0])
            + command.to_bytes(4, "little") + bytes(2) + len(payload).to_bytes(2, "little") + payload)
    body_crc = crc_x25(body) ^ (0x1111 if break_body_crc else 0)
    head = (b"QUOR" + bytes([0, frame_type]) + bytes(8) + bytes(2) + len(body).to_bytes(2, "little")
            + body_crc.to_bytes(2, "little"))
    head += crc_x25(head).to_bytes(2, "little")
    return Ether(dst="ff:ff:ff:ff:ff:ff", src=src_mac, type=0x0806) / Raw(bytes(28) + head + body)


class L2Test(unittest.TestCase):
    host = None

    @classmethod
    def start_host(cls, node):
        if cls.host is not None:
            cls.host.stop()
        path = os.path.join(cls.root, "node.json")
        with open(path, "w") as f:
            json.dump(node, f)
        started = mc.log_text(cls.root).count("Create Raw Socket Success")
        cls.host = mc.Host(["--l2"], cls.root, 0, node=path)
        if not mc.wait_until(lambda: mc.log_text(cls.root).count("Create Raw Socket Success") > started, 20):
            raise RuntimeError("layer-2 task not started: " + mc.log_text(cls.root)[-2000:])

    @classmethod
    def setUpClass(cls):
        cls.root = mc.make_board_root()
        # sdk_printf_rules at error level carries this protocol's log lines.
        mc.set_var(cls.root, "sn", SN)
        mc.set_var(cls.root, "mac_eth0", OWN_MAC)
        for key, value in (("ipaddr_eth0", "192.0.2.9"), ("netmask_eth0", "255.255.255.0"),
                           ("gateway_eth0", "192.0.2.1")):
            mc.set_var(cls.root, key, value)
        cls.tool0 = get_if_hwaddr("tool0")
        cls.tool1 = get_if_hwaddr("tool1")
        cls.start_host({"model": "BrandX", "custom_mode": 0, "eth": []})

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()

    def exchange(self, frame, send_if="tool0", wait=None):
        """Sends one frame; the answers seen on tool0. With no wait given, up
        to 10 s for the first answer and 0.5 s more for any second one;
        otherwise all that come within the wait."""
        ready = threading.Event()
        got = []
        sniffer = AsyncSniffer(iface="tool0", started_callback=ready.set, store=False,
                               prn=lambda p: got.append(bytes(p)),
                               lfilter=lambda p: Ether in p and p[Ether].type == 0x0806
                               and p[Ether].src.lower() == OWN_MAC)
        sniffer.start()
        ready.wait(10)
        sendp(frame, iface=send_if, verbose=False)
        if wait is None:
            mc.wait_until(lambda: len(got) > 0, 10)
            time.sleep(0.5)
        else:
            time.sleep(wait)
        sniffer.stop()
        return list(got)

    def check_answer(self, answer, command, requester):
        self.assertEqual(len(answer), 1024)
        mac = bytes.fromhex(OWN_MAC.replace(":", ""))
        self.assertEqual(answer[0:6], bytes.fromhex(requester.replace(":", "")))
        self.assertEqual(answer[6:12], mac)
        self.assertEqual(answer[12:22], bytes.fromhex("0806 0001 0800 06 04 0002"))
        self.assertEqual(answer[22:28], mac)
        self.assertEqual(answer[42:58], b"QUOR" + bytes([0, 1]) + bytes(4) + bytes.fromhex("00000806") + bytes(2))
        self.assertEqual(answer[64:74], bytes(4) + bytes([0, 1]) + bytes(4))
        self.assertEqual(int.from_bytes(answer[74:78], "little"), command)
        n = int.from_bytes(answer[80:82], "little")
        self.assertEqual(int.from_bytes(answer[58:60], "little"), n + 18)
        self.assertEqual(int.from_bytes(answer[60:62], "little"), crc_x25(answer[64:82 + n]))
        self.assertEqual(int.from_bytes(answer[62:64], "little"), crc_x25(answer[42:62]))
        self.assertEqual(answer[82 + n:], bytes(1024 - 82 - n))
        return answer[82:82 + n].decode()

    def test_search(self):
        answers = self.exchange(request(SEARCH, self.tool0))
        self.assertEqual(len(answers), 1)  # one answer, not an echo of its own
        text = self.check_answer(answers[0], SEARCH, self.tool0)
        self.assertEqual(list(json.loads(text).items()),
                         [("devStatus", 0), ("modelName", "VRZ4700"), ("modelId", 29205), ("nodeType", 4),
                          ("SN", SN)])
        # Without the node's port list, the IPv4 bytes come from the variable.
        self.assertEqual(answers[0][28:32], bytes([192, 0, 2, 9]))

    def test_netinfo_and_other_interface(self):
        for send_if, src in (("tool0", self.tool0), ("tool1", self.tool1)):
            answers = self.exchange(request(NETINFO, src, payload=b""), send_if=send_if)
            self.assertEqual(len(answers), 1, send_if)
            text = self.check_answer(answers[0], NETINFO, src)
            self.assertEqual(json.loads(text), {"networks": [
                {"index": 0, "MAC": OWN_MAC, "dhcp": 0, "ip": "192.0.2.9", "subnetMask": "255.255.255.0",
                 "gateway": "192.0.2.1"}]})
            self.assertEqual(list(json.loads(text)["networks"][0]), ["index", "MAC", "dhcp", "ip", "subnetMask",
                                                                    "gateway"])

    def test_ignored_frames(self):
        plain_arp = Ether(dst="ff:ff:ff:ff:ff:ff", src=self.tool0, type=0x0806) / Raw(
            bytes.fromhex("0001 0800 06 04 0001") + bytes(18))
        cases = [
            ("plain ARP", plain_arp),
            ("wrong body checksum", request(SEARCH, self.tool0, break_body_crc=True)),
            ("frame type 2", request(SEARCH, self.tool0, frame_type=2)),
            ("body type 1", request(SEARCH, self.tool0, body_type=1)),
        ]
        for name, frame in cases:
            self.assertEqual(self.exchange(frame, wait=0.8), [], name)
        self.assertIn("Frame Body CheckSum Error", mc.log_text(self.root))

    def test_unknown_command(self):
        answers = self.exchange(request(0x00010003, self.tool0))
        self.assertEqual(len(answers), 1)
        a = answers[0]
        self.assertEqual(a[0:6], bytes.fromhex(self.tool0.replace(":", "")))
        self.assertEqual(a[58:64], bytes(6))  # lengths and checksums zero
        self.assertEqual(a[74:1024], bytes(950))

    def test_zz_branding_and_port_list(self):
        """Branded node: modelName is the node's model; with a port list the
        addresses come from it; a name too long for the frame gets no answer."""
        self.start_host({"model": "BrandX", "custom_mode": 3,
                         "eth": [{"mac": "02:00:00:00:00:99", "ip": "10.1.2.3", "netmask": "255.255.0.0",
                                  "gateway": "10.1.0.1"}]})
        answers = self.exchange(request(SEARCH, self.tool0))
        self.assertEqual(len(answers), 1)
        self.assertEqual(json.loads(self.check_answer(answers[0], SEARCH, self.tool0))["modelName"], "BrandX")
        self.assertEqual(answers[0][28:32], bytes([10, 1, 2, 3]))
        answers = self.exchange(request(NETINFO, self.tool0))
        info = json.loads(self.check_answer(answers[0], NETINFO, self.tool0))["networks"][0]
        # The MAC stays the variable's; the addresses are the port's.
        self.assertEqual((info["MAC"], info["ip"], info["subnetMask"], info["gateway"]),
                         (OWN_MAC, "10.1.2.3", "255.255.0.0", "10.1.0.1"))
        self.start_host({"model": "M" * 600, "custom_mode": 3, "eth": []})
        self.assertEqual(self.exchange(request(SEARCH, self.tool0), wait=0.8), [])
        self.assertEqual(len(self.exchange(request(NETINFO, self.tool0))), 1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
