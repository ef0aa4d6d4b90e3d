"""docs/openapi.yaml held to the running service (the simulated device-SDK
service with the scripted devices of ./run.sh): each example request sent in
the document's order, uploads as multipart/form-data; for every route that
reads a body or query a request with a required member missing, for every
file route a request when there is no file; each answer (status, media type,
body) validated against the document, and every report pushed meanwhile
against the schema named by its code."""
import copy
import json
import os
import re
import unittest

import jsonschema
import yaml

import api_common as ac

METHODS = ("get", "post", "put", "delete")
ASYNC_RESULT_PUSH = 0x000F0604
JSON, UPLOAD = "application/json", "multipart/form-data"


def load_doc():
    with open(ac.OPENAPI, encoding="utf-8") as f:
        return yaml.safe_load(f)


def operations(doc):
    """(method, path, operation) in document order."""
    return [(m, p, op) for p, item in doc["paths"].items() for m, op in item.items() if m in METHODS]


class Document:
    """The document's schemas, resolved and applied to answers and requests."""

    def __init__(self, doc):
        self.doc = doc
        self.resolver = jsonschema.RefResolver("", doc)

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            node = self.resolver.resolve(node["$ref"])[1]
        return node

    def errors(self, value, schema):
        found = jsonschema.Draft4Validator(schema, resolver=self.resolver).iter_errors(value)
        return [e.message[:300] + " at " + "/".join(map(str, e.path)) for e in list(found)[:5]]

    def answer_problems(self, op, status, body):
        """Why an answer (status, body bytes) is not one the operation documents; [] when it is."""
        response = self.resolve(op["responses"].get(str(status)))
        if response is None:
            return ["status %d is not documented" % status]
        content = response.get("content", {})
        if not body:
            if not content or any(mt != JSON and not self.errors("", m.get("schema", {})) for mt, m in content.items()):
                return []
            return ["an empty body is not documented"]
        try:
            value = json.loads(body.decode("utf-8"))
        except ValueError:
            value = None
        else:
            if JSON in content:
                found = self.errors(value, content[JSON].get("schema", {}))
                if not found or "application/octet-stream" in content:
                    return []
                return found
        if "application/octet-stream" in content:
            return []
        if "text/plain" in content:
            return self.errors(body.decode("utf-8", "replace"), content["text/plain"].get("schema", {}))
        return ["a body of this kind is not documented: %r" % body[:80]]

    def upload(self, media, value, leave_out=()):
        """The multipart body of an upload example, without the parts named in leave_out; (body, Content-Type)."""
        props = self.resolve(media["schema"]).get("properties", {})
        encoding = media.get("encoding", {})
        parts = []
        for name, part in value.items():
            if name in leave_out:
                continue
            if self.resolve(props.get(name, {})).get("format") == "binary":
                parts.append((name, name + ".bin", "application/octet-stream", part.encode()))
            else:
                text = part if isinstance(part, str) else json.dumps(part)
                parts.append((name, None, encoding.get(name, {}).get("contentType"), text.encode()))
        return ac.multipart(parts)


def examples(doc):
    """(method, path, operation, body, headers, expected code or "nonzero" or None) in document order."""
    out = []
    for method, path, op in operations(doc):
        if op.get("x-example"):
            out.append((method, path, op, None, {}, None))
        content = op.get("requestBody", {}).get("content", {})
        for ex in content.get(JSON, {}).get("examples", {}).values():
            out.append((method, path, op, json.dumps(ex["value"]), {}, ex.get("x-answer-code", 0)))
        for ex in content.get(UPLOAD, {}).get("examples", {}).values():
            body, ctype = Document(doc).upload(content[UPLOAD], ex["value"])
            out.append((method, path, op, body, {"Content-Type": ctype}, ex.get("x-answer-code", 0)))
    return out


def without_first_required(value, schema):
    """value (an object) with the first member the schema requires left out."""
    value = copy.deepcopy(value) if isinstance(value, dict) else {}
    for name in schema.get("required", []):
        value.pop(name, None)
        break
    return value


def refused_requests(d):
    """(method, path, operation, query, body, headers, what): for every route that reads a body or query, a request
    lacking a required member (a query key of an id no store holds where the query has none required, an empty
    body where the route reads none); for every upload, one without its file part and one without its other parts."""
    out = []
    for method, path, op in operations(d.doc):
        params = [d.resolve(p) for p in op.get("parameters", []) if d.resolve(p).get("in") == "query"]
        for p in params:
            if p.get("required"):
                out.append((method, path, op, "", None, {}, "no " + p["name"]))
            else:
                unknown = "99999" if d.resolve(p.get("schema", {})).get("type") == "integer" else '"nosuch"'
                out.append((method, path, op, p["name"] + "=" + unknown, None, {}, "unknown " + p["name"]))
        content = op.get("requestBody", {}).get("content", {})
        if JSON in content:
            schema = d.resolve(content[JSON].get("schema", {}))
            ex = next(iter(content[JSON].get("examples", {}).values()), {}).get("value")
            if schema.get("type") == "object":
                body = without_first_required(ex, schema)
            elif schema.get("type") == "array":
                item = ex[0] if isinstance(ex, list) and ex else None
                body = [without_first_required(item, d.resolve(schema.get("items", {})))]
            else:  # a body the route does not read: any will do
                out.append((method, path, op, "", "", {}, "a body it does not read"))
                continue
            out.append((method, path, op, "", json.dumps(body), {}, "missing member: " + json.dumps(body)))
        if UPLOAD in content:
            media = content[UPLOAD]
            ex = next(iter(media["examples"].values()))["value"]
            for leave_out, what in ((("file",), "no file part"), (tuple(n for n in ex if n != "file"), "only a file")):
                body, ctype = d.upload(media, ex, leave_out)
                out.append((method, path, op, "", body, {"Content-Type": ctype}, what))
    return out


class ServiceCase(unittest.TestCase):
    """A service of its own per class, with the push reader connected."""

    @classmethod
    def setUpClass(cls):
        cls.d = Document(load_doc())
        cls.svc = ac.Service()
        try:
            cls.svc.start()
            cls.pushes = cls.svc.push_reader()
        except Exception:
            cls.svc.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def check_pushes(self):
        """Every report pushed so far validated against the schema named by its code; the pushes."""
        schemas = self.d.doc["components"]["schemas"]
        lines = ac.push_lines(self.pushes)
        for code, value, text in lines:
            name = "push-0x%08x" % code
            with self.subTest(name):
                self.assertIn(name, schemas, "undocumented push " + text)
                self.assertIsNotNone(value, "push that is not JSON: " + text)
                self.assertEqual(self.d.errors(value, schemas[name]), [], name + " " + text)
        return lines

    def send_and_check(self, method, path, op, query="", body=None, headers=None, what="", token=""):
        """The request sent; its answer validated against the operation; (status, headers, body bytes)."""
        what = "%s %s?%s %s" % (method.upper(), path, query, what)
        status, heads, data = self.svc.exchange(method.upper(), path, body, query, token, headers=headers)
        self.assertEqual(self.d.answer_problems(op, status, data), [], what + " -> %d %r" % (status, data[:300]))
        return status, heads, data


class Contract(ServiceCase):
    def test_examples_answer_as_documented_and_pushes_match_their_schemas(self):
        cases = examples(self.d.doc)
        self.assertGreater(len(cases), 60)
        for method, path, op, body, headers, code in cases:
            what = "%s %s %s" % (method.upper(), path, (body if isinstance(body, str) else "(upload)") or "")
            with self.subTest(what):
                status, _, data = self.send_and_check(method, path, op, body=body, headers=headers)
                self.assertEqual(status, 200, what)
                answer = json.loads(data) if data.startswith(b"{") else None
                if code == "nonzero":
                    self.assertNotEqual(answer["code"], 0, what + " -> %r" % data)
                elif code is not None:
                    self.assertEqual(answer["code"], code, what + " -> %r" % data)

        # The asynchronous device command's result arrives as a push.
        self.assertTrue(ac.wait_until(lambda: any(c == ASYNC_RESULT_PUSH for c, _, _ in ac.push_lines(self.pushes)), 60),
                        ac.read_text(self.pushes)[-3000:])
        self.check_pushes()

    def test_requests_without_a_token_get_the_documented_refusal(self):
        op = self.d.doc["paths"]["/node/list"]["get"]
        status, _, _ = self.send_and_check("get", "/node/list", op, token=None)
        self.assertEqual(status, 401)
        status, _, _ = self.send_and_check("get", "/node/list", op, query="nodeId=99999999999")
        self.assertEqual(status, 400)


class ArraySchemas(unittest.TestCase):
    def test_every_array_schema_names_its_items(self):
        """An array schema without "items" is an error to OpenAPI 3.0 linters (the JSON schema lets it pass)."""
        missing = []

        def walk(node, path):
            if isinstance(node, dict):
                if node.get("type") == "array" and "items" not in node:
                    missing.append(path)
                for key, value in node.items():
                    walk(value, path + "/" + str(key))
            elif isinstance(node, list):
                for n, value in enumerate(node):
                    walk(value, "%s/%d" % (path, n))
        walk(load_doc(), "#")
        self.assertEqual(missing, [])


class StateAndMonitorPushes(ServiceCase):
    """0xF0605 and 0xF0606 as the service pushes them, held to their schemas: a probed audio processor on a serial
    port where nothing answers goes offline (its push indented), a PC's reachability is monitored."""

    def test_state_and_monitor_pushes_match_their_schemas(self):
        bind = [{"devModelid": 15729156, "deviceId": "dsp", "transferInfo": {
                    "type": 1, "usr": "", "password": "", "cascadeId": "1", "InterfaceId": 258}},
                {"devModelid": 15729901, "deviceId": "pc", "transferInfo": {
                    "type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": "192.0.2.43", "port": 9000}}]
        status, text = self.svc.request("POST", "/centralctrl/add_topological", json.dumps(bind))
        self.assertEqual((status, json.loads(text)["code"]), (200, 0), text)

        def seen():
            got = {(c, v.get("deviceId") if isinstance(v, dict) else v[0].get("deviceId") if v else None)
                   for c, v, _ in ac.push_lines(self.pushes) if v}
            return {(0x000F0605, "dsp"), (0x000F0606, "pc")} <= got
        self.assertTrue(ac.wait_until(seen, 90), ac.read_text(self.pushes)[-3000:])
        lines = self.check_pushes()
        self.assertIn({"deviceId": "dsp", "state": 0}, [v for c, v, _ in lines if c == 0x000F0605])
        indented = [t for c, v, t in lines if c == 0x000F0605 and v and v["deviceId"] == "dsp"]
        self.assertIn("\n", indented[0], "the audio processor's state push is indented")
        # The schemas hold the pushes to their members: a push lacking one is refused.
        schemas = self.d.doc["components"]["schemas"]
        state = next(v for c, v, _ in lines if c == 0x000F0605)
        monitor = next(v for c, v, _ in lines if c == 0x000F0606)
        for name, broken in (("push-0x000f0605", {"deviceId": state["deviceId"]}),
                             ("push-0x000f0606", [dict(monitor[0], cmdInfo={"cmdType": 0})]),
                             ("push-0x000f0606", monitor[0])):
            with self.subTest(name, broken=broken):
                self.assertNotEqual(self.d.errors(broken, schemas[name]), [])


class Refusals(ServiceCase):
    def remove_upload(self, name):
        try:
            os.remove(os.path.join(self.svc.root, "userdata", "iot", "file", name))
        except FileNotFoundError:
            pass

    def test_file_routes_without_a_file_answer_as_documented(self):
        # A fresh tree: no packed log, no UI-state file, no temporary file, no video port's EDID.
        paths = self.d.doc["paths"]
        for method, path, body, query in (("get", "/node/exportlog", None, ""),
                                          ("get", "/node/vi_cache_export", None, ""),
                                          ("post", "/system/auxiliary/tempfile/export", '{"type":1}', ""),
                                          ("get", "/interface/edid-file", None, "respondsType=0&interfaceId=256")):
            with self.subTest(path):
                status, _, data = self.send_and_check(method, path, paths[path][method], query, body)
                self.assertEqual((status, data), (200, b""))

    def test_requests_lacking_a_member_or_a_file_answer_as_documented(self):
        cases = refused_requests(self.d)
        self.assertGreater(len(cases), 60)
        for method, path, op, query, body, headers, what in cases:
            with self.subTest("%s %s %s" % (method.upper(), path, what)):
                self.remove_upload("file")
                self.remove_upload("config")
                self.send_and_check(method, path, op, query, body, headers, what)

    def test_json_answers_carry_no_content_type_and_file_answers_theirs(self):
        paths = self.d.doc["paths"]
        _, heads, _ = self.send_and_check("get", "/node/detail", paths["/node/detail"]["get"])
        self.assertNotIn("content-type", heads)
        status, heads, data = self.send_and_check("post", "/project-file/export", paths["/project-file/export"]["post"],
                                                  body='{"type":1}')
        self.assertEqual((status, data[:2]), (200, b"\x1f\x8b"))  # the archive's bytes, as a JSON answer is sent
        self.assertNotIn("content-type", heads)
        stored = os.path.join(self.svc.root, "userdata", "iot", "conf", "device", "vi_cache_new_file.json")
        os.makedirs(os.path.dirname(stored), exist_ok=True)
        with open(stored, "w") as f:
            f.write('[{"vId":"1"}]')
        status, heads, data = self.send_and_check("get", "/node/vi_cache_export", paths["/node/vi_cache_export"]["get"])
        self.assertEqual((status, heads.get("content-type"), data),
                         (200, "application/octet-stream; charset=UTF-8", b'[{"vId":"1"}]'))
        _, heads, _ = self.send_and_check("get", "/interface/edid-file", paths["/interface/edid-file"]["get"],
                                          "respondsType=0&interfaceId=256")
        self.assertEqual(heads.get("content-type"), "application/octet-stream")

RELAY_MODEL = 15729919


def relay_item(device, seq, sync):
    """Command 0 of the relay module (address 1, channel 2, on)."""
    item = {"deviceId": device, "seqId": seq, "cmdInfo": {"cmdType": 0, "cmdId": 0, "reqParaList": [
        {"valType": 5, "val": 1}, {"valType": 5, "val": 2}, {"valType": 5, "val": 1}]}}
    if sync:
        item["sync"] = 1
    return item


def params(*vals):
    return [{"valType": 9 if isinstance(v, str) else 5, "val": v} for v in vals]


class DeviceResults(ServiceCase):
    """The results of the families the scripted devices of ./run.sh answer, or that never wait for an answer:
    each asynchronous command's push and each synchronous answer held to the document."""

    # (device id, model, transfer info, cmdType, cmdId, parameters)
    DEVICES = (
        ("relay-com", RELAY_MODEL, {"type": 0, "InterfaceId": 257}, 0, 0, params(1, 2, 1)),
        ("relay-net", RELAY_MODEL, {"type": 3, "ip": "192.0.2.30", "port": 4001}, 0, 0, params(1, 2, 1)),
        ("cam", 15729925, {"type": 1, "InterfaceId": 258}, 0, 1, params(1, 1)),          # conference camera
        ("matrix", 15729902, {"type": 3, "ip": "192.0.2.31", "port": 4001}, 0, 1, params(3, "1,3")),
        ("hdmi", 15729975, {"type": 3, "ip": "192.0.2.32", "port": 4001}, 0, 4, params(2, "1,3")),
    )

    def test_result_pushes_and_synchronous_answers_match_the_document(self):
        op = self.d.doc["paths"]["/centralctrl/ctl_topological"]["post"]
        bind = [{"devModelid": model, "deviceId": device,
                 "transferInfo": dict(link, usr="", password="", cascadeId="1")}
                for device, model, link, _, _, _ in self.DEVICES]
        sync_lists = {}
        status, text = self.svc.request("POST", "/centralctrl/add_topological", json.dumps(bind))
        self.assertEqual((status, json.loads(text)["code"]), (200, 0), text)
        for device, _, _, cmd_type, cmd_id, para in self.DEVICES:
            item = {"deviceId": device, "seqId": device + "-async",
                    "cmdInfo": {"cmdType": cmd_type, "cmdId": cmd_id, "reqParaList": para}}
            _, _, data = self.send_and_check("post", "/centralctrl/ctl_topological", op, body=json.dumps([item]))
            self.assertEqual(json.loads(data)["code"], 0, data)
            item = dict(item, seqId=device + "-sync", sync=1)
            _, _, data = self.send_and_check("post", "/centralctrl/ctl_topological", op, body=json.dumps([item]))
            answer = json.loads(data)
            self.assertEqual((answer["code"], answer["data"][0]["cmdResult"]), (0, 0), data)
            sync_lists[device] = answer["data"][0]["cmdInfo"].get("respParaList")
        # The drivers that read no answer tell a synchronous caller that the command went out.
        success = [{"valType": 5, "val": 0, "valDesc": "success"}]
        self.assertEqual((sync_lists["cam"], sync_lists["matrix"]), (success, success))

        def results():
            return {v["seqId"]: v for c, v, _ in ac.push_lines(self.pushes) if c == ASYNC_RESULT_PUSH and v}
        wanted = {device + "-async" for device, _, _, _, _, _ in self.DEVICES}
        self.assertTrue(ac.wait_until(lambda: wanted <= set(results()), 60), ac.read_text(self.pushes)[-4000:])
        self.check_pushes()
        got = results()
        # Answered: the relay modules and the HDMI matrix carry their result list; the camera and the video
        # matrix, whose answers are not read, none. A text parameter is pushed as it was sent.
        self.assertEqual({seq: "respParaList" in got[seq]["cmdInfo"] for seq in wanted},
                         {"relay-com-async": True, "relay-net-async": True, "hdmi-async": True,
                          "cam-async": False, "matrix-async": False})
        self.assertEqual([got[seq]["cmdInfo"]["reqParaList"][1]["val"] for seq in ("matrix-async", "hdmi-async")],
                         ["1,3", "1,3"])
        self.assertTrue(all(got[seq]["code"] == 0 for seq in wanted), got)


class NotesOnTheWire(ServiceCase):
    """The lines of docs/api-notes.md that a client relies on, as the service answers them."""

    def call(self, method, path, body):
        status, text = self.svc.request(method, path, json.dumps(body))
        self.assertEqual(status, 200, text)
        return json.loads(text)

    def sim(self, line):
        self.assertEqual(ac.sim_control(self.svc.control, line), "ok", line)

    def test_a_synchronous_item_that_fails_ends_the_request(self):
        bind = [{"devModelid": RELAY_MODEL, "deviceId": "serial-relay", "transferInfo": {
                    "type": 0, "usr": "", "password": "", "cascadeId": "1", "InterfaceId": 257}},
                {"devModelid": RELAY_MODEL, "deviceId": "net-relay", "transferInfo": {
                    "type": 3, "usr": "", "password": "", "cascadeId": "1", "ip": "192.0.2.20", "port": 4001}}]
        answer = self.call("POST", "/centralctrl/add_topological", bind)
        # The bind answer's "data" holds the last item only.
        self.assertEqual((answer["code"], [i["deviceId"] for i in answer["data"]]), (0, ["net-relay"]))
        ok = self.call("POST", "/centralctrl/ctl_topological", [relay_item("serial-relay", "s0", True)])
        self.assertEqual((ok["code"], ok["data"][0]["cmdResult"]), (0, 0), ok)

        # Each failure ends the request: "code" is the failure, "data" the items before it, later items unsent.
        for sim_line, device, code in (("module uart=1:1 reply=feee00000000eeef", "serial-relay", -4001),  # not its ack
                                       ("module uart=1:1 silent=1", "serial-relay", -4001),
                                       (None, "nosuch", -3)):
            with self.subTest(sim_line or device):
                if sim_line:
                    self.sim(sim_line)
                items = [relay_item("net-relay", "a0", False), relay_item(device, "a1", True),
                         relay_item("net-relay", "a2", False)]
                answer = self.call("POST", "/centralctrl/ctl_topological", items)
                self.assertEqual(answer["code"], code, answer)
                self.assertEqual([i["seqId"] for i in answer["data"]], ["a0"], answer)

        # The items after the failing one were never sent: the result of a later command to the same device
        # arrives, none for "a2".
        def results():
            return [v.get("seqId") for c, v, _ in ac.push_lines(self.pushes) if c == ASYNC_RESULT_PUSH and v]
        self.call("POST", "/centralctrl/ctl_topological", [relay_item("net-relay", "last", False)])
        self.assertTrue(ac.wait_until(lambda: "last" in results(), 30), results())
        self.assertNotIn("a2", results())

    def test_an_unbind_answers_the_codes_the_documents_give(self):
        """The unbind's codes for an id that is not bound and for a removed device, as the API document, the notes
        and the device page give them, against a plain unbind of each."""
        op = self.d.doc["paths"]["/centralctrl/del_topological"]["delete"]
        with open(os.path.join(ac.SOURCE, "docs", "api-notes.md"), encoding="utf-8") as f:
            note = next((line for line in f if line.startswith("- DELETE centralctrl/del_topological:")), "")
        with open(os.path.join(ac.SOURCE, "docs", "devices.md"), encoding="utf-8") as f:
            page = " ".join(f.read().split())
        stated = {}
        for name, text, unknown, removed in (
                ("openapi.yaml", " ".join(op["responses"]["200"]["description"].split()),
                 r"(-?\d+) for an id that is not bound", r"(-?\d+) when its device was removed"),
                ("api-notes.md", note, r"(-?\d+) for an id that is not bound", r"(-?\d+) for a device that was removed"),
                ("devices.md", page, r"unbinds: an item answers -?\d+ when its device was removed and (-?\d+) for an id"
                 r" that is not bound", r"unbinds: an item answers (-?\d+) when its device was removed")):
            for what, pattern in (("unknown", unknown), ("removed", removed)):
                found = re.search(pattern, text)
                self.assertIsNotNone(found, "%s gives no unbind code for %s: %s" % (name, what, pattern))
                stated.setdefault(what, set()).add(int(found.group(1)))
        self.assertEqual({what: len(codes) for what, codes in stated.items()}, {"unknown": 1, "removed": 1}, stated)

        bind = [{"devModelid": RELAY_MODEL, "deviceId": "unbound-next", "transferInfo": {
                    "type": 3, "usr": "", "password": "", "cascadeId": "1", "ip": "192.0.2.21", "port": 4001}}]
        self.assertEqual(self.call("POST", "/centralctrl/add_topological", bind)["code"], 0)
        for what, device in (("unknown", "nosuch"), ("removed", "unbound-next")):
            with self.subTest(what):
                _, _, data = self.send_and_check("delete", "/centralctrl/del_topological", op,
                                                 body=json.dumps([{"deviceId": device}]))
                self.assertEqual(json.loads(data)["code"], stated[what].pop(), data)

    def test_rename_push_branding_and_heartbeat_answer_as_noted(self):
        paths = self.d.doc["paths"]
        self.assertEqual(self.call("PUT", "/node/general", {"general": {"name": "room-1"}})["code"], 0)
        renamed = lambda: [v for c, v, _ in ac.push_lines(self.pushes)  # noqa: E731
                           if c == 0x00050102 and v == {"general": {"name": "room-1"}}]
        self.assertTrue(ac.wait_until(renamed, 30), ac.read_text(self.pushes)[-2000:])

        branding = {"softwareName": "", "company": "", "customModel": {"customName": "room"}}
        self.assertEqual(self.call("POST", "/custom/info", branding)["code"], 0)
        _, _, data = self.send_and_check("get", "/custom", paths["/custom"]["get"])
        served = json.loads(data)["data"]
        self.assertEqual((served["company"]["customAttribute"], "mode" in served), ("", False))

        _, _, data = self.send_and_check("post", "/centralctrl/device_heartbeat",
                                         paths["/centralctrl/device_heartbeat"]["post"], body='{"modeCount":0}')
        self.assertEqual(list(json.loads(data)), ["modeCount"])

    def test_timeline_control_type_3_restarts_from_the_first_step(self):
        event = self.call("POST", "/centralctrl/event-create", [{"name": "relay 1 on", "eventPara": {
            "type": 5, "portId": 25600, "portMode": 0, "paraInfo": {"para1": "1"}}}])
        event_id = event["data"]["list"][0]["eventId"]
        points = [{"time": t, "timeSeq": n, "eventList": [{"eventSeq": 0, "eventId": event_id, "eventName": "relay",
                                                           "eventDesc": "step %d" % n}]} for n, t in enumerate((0, 1, 30))]
        created = self.call("POST", "/centralctrl/timeline_create", [{"cost": 40, "timePoint": points}])
        timeline = created["data"][0]["timelineId"]

        def steps(since):
            return [v["eventDesc"] for c, v, _ in ac.push_lines(self.pushes)[since:]
                    if c == 0x000F0406 and isinstance(v, dict) and v.get("timelineId") == timeline]
        self.assertEqual(self.call("POST", "/centralctrl/timeline_ctl", [{"timelineId": timeline, "type": 1}])["code"], 0)
        self.assertTrue(ac.wait_until(lambda: steps(0)[:2] == ["step 0", "step 1"], 30), steps(0))
        mark = len(ac.push_lines(self.pushes))
        self.assertEqual(self.call("POST", "/centralctrl/timeline_ctl", [{"timelineId": timeline, "type": 3}])["code"], 0)
        self.assertTrue(ac.wait_until(lambda: steps(mark)[:1] == ["step 0"], 30), steps(mark))
        self.call("POST", "/centralctrl/timeline_ctl", [{"timelineId": timeline, "type": 0}])


if __name__ == "__main__":
    unittest.main()
