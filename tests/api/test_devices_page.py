"""docs/devices.md's sentences on binding, listing and answers held to the running service (the simulated
device-SDK service with the scripted devices of ./run.sh): the route it names for listing the bindings, the
monitor values route, a probed device on a port where nothing answers and one on a network link, the environmental sensor's parameter
list, the binary media player's synchronous answer and the push of a self-reporting driver's synchronous order."""
import json
import os
import re
import unittest

import api_common as ac
from test_contract import ServiceCase

PAGE = os.path.join(ac.SOURCE, "docs", "devices.md")
STATE_PUSH, MONITOR_PUSH, RESULT_PUSH = 0x000F0605, 0x000F0606, 0x000F0604


def page():
    with open(PAGE, encoding="utf-8") as f:
        return f.read()


def link(kind, **more):
    return dict({"type": kind, "usr": "", "password": "", "cascadeId": "1"}, **more)


def params(*vals):
    return [{"valType": 9 if isinstance(v, str) else 5, "val": v} for v in vals]


class DevicesPage(ServiceCase):
    # (device id, model, transfer info)
    BOUND = (("relay-com", 15729919, link(0, InterfaceId=257)),                   # relay module, answers
             ("relay-net", 15729919, link(3, ip="192.0.2.60", port=4001)),
             ("dsp", 15729156, link(1, InterfaceId=258)),                        # audio processor, silent port
             ("pc", 15729901, link(3, ip="192.0.2.61", port=9000)),              # PC power: monitored
             ("env", 15729918, link(3, ip="192.0.2.62", port=502)),              # environmental sensor
             ("player", 15729152, link(3, ip="192.0.2.63", port=4001)),          # binary media player
             ("cam", 15729925, link(1, InterfaceId=768)))                        # conference camera

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        bind = [{"devModelid": model, "deviceId": device, "transferInfo": info} for device, model, info in cls.BOUND]
        try:
            status, text = cls.svc.request("POST", "/centralctrl/add_topological", json.dumps(bind))
            assert (status, json.loads(text)["code"]) == (200, 0), text
        except Exception:
            cls.svc.stop()
            raise

    def call(self, method, path, body=None):
        status, text = self.svc.request(method, path, None if body is None else json.dumps(body))
        self.assertEqual(status, 200, text)
        return json.loads(text)

    def command(self, device, seq, cmd_type, cmd_id, para=None, sync=False):
        info = {"cmdType": cmd_type, "cmdId": cmd_id}
        if para is not None:
            info["reqParaList"] = para
        item = {"deviceId": device, "seqId": seq, "cmdInfo": info}
        if sync:
            item["sync"] = 1
        return self.call("POST", "/centralctrl/ctl_topological", [item])

    def pushed(self, code):
        return [v for c, v, _ in ac.push_lines(self.pushes) if c == code and v is not None]

    def test_the_routes_it_names_list_the_bindings_and_the_monitor_values(self):
        text = page()
        named = re.search(r"`GET /olvan/v1(/centralctrl/\w+)` lists\s+the bindings", text)
        self.assertIsNotNone(named, "the page names no route listing the bindings")
        listed = self.call("GET", named.group(1))["data"]
        self.assertEqual(sorted(e["deviceId"] for e in listed), sorted(d for d, _, _ in self.BOUND), listed)

        values = re.search(r"`GET /olvan/v1(/centralctrl/\w+)` the latest monitor values", text)
        self.assertIsNotNone(values, "the page names no route for the monitor values")
        self.assertTrue(ac.wait_until(lambda: any(p and p[0]["deviceId"] == "pc" for p in self.pushed(MONITOR_PUSH)),
                                      60), ac.read_text(self.pushes)[-2000:])
        answered = self.call("GET", values.group(1))["data"]
        self.assertIn("pc", [e["deviceId"] for e in answered])
        self.assertNotIn("relay-com", [e["deviceId"] for e in answered], "a device that is not monitored")

    def test_a_probed_device_where_nothing_answers_goes_offline_and_its_commands_answer_minus_65(self):
        self.assertRegex(page(), r"nothing answers \(258,\s+259\) goes offline about 10 s after its bind, and its"
                                 r"\s+commands then answer\s+-65")
        self.assertTrue(ac.wait_until(lambda: {"deviceId": "dsp", "state": 0} in self.pushed(STATE_PUSH), 90),
                        ac.read_text(self.pushes)[-2000:])
        answer = self.command("dsp", "in3-10", 6, 1, params(0, 3, 10))
        self.assertEqual(answer["code"], -65, answer)

        # The environmental sensor, probed on a network link bound beside it, had its probes answered by the
        # board's acknowledgement meanwhile, which its driver declines: it is still online.
        said = r"On a network link the board's acknowledgement counts as the probe's\s+answer, even where the driver" \
               r"\s+declines it, so a probed device there stays\s+online"
        self.assertIsNotNone(re.search(said, page()), "the page does not say: " + said)
        listed = {e["deviceId"]: e["transferInfo"]["state"] for e in self.call("GET", "/centralctrl/topological_list")["data"]}
        self.assertEqual((listed["dsp"], listed["env"]), (0, 1), listed)
        self.assertNotIn({"deviceId": "env", "state": 0}, self.pushed(STATE_PUSH))

    def test_the_environmental_sensor_needs_a_parameter_list_an_empty_one_will_do(self):
        self.assertIn("need a `reqParaList`: any list will do, an empty one (`[]`) too;\nwithout one the request"
                      " answers -5.", page())
        self.assertEqual(self.command("env", "none", 2, 0)["code"], -5)
        self.assertEqual(self.command("env", "empty", 2, 0, [])["code"], 0)

    def test_synchronous_answers_and_pushes_are_as_the_page_shows(self):
        text = page()
        answer = self.command("player", "play-sync", 0, 0, params(3), sync=True)
        self.assertEqual(answer["code"], 0, answer)
        got = answer["data"][0]["cmdInfo"]["respParaList"]
        self.assertIn("`%s` as sent" % json.dumps(got, separators=(",", ":")), text)

        # A self-reporting driver's synchronous order is pushed too, with order id 0.
        self.assertIn('0xF0604 too, with `"orderId":0`', text)
        answer = self.command("cam", "cam-sync", 0, 1, params(1, 1), sync=True)
        self.assertEqual(answer["code"], 0, answer)
        self.assertTrue(ac.wait_until(lambda: any(v.get("seqId") == "cam-sync" for v in self.pushed(RESULT_PUSH)), 60),
                        ac.read_text(self.pushes)[-2000:])
        pushed = next(v for v in self.pushed(RESULT_PUSH) if v.get("seqId") == "cam-sync")
        self.assertEqual((pushed["orderId"], pushed["code"], pushed["deviceId"]), (0, 0, "cam"))


if __name__ == "__main__":
    unittest.main()
