"""Each example request of docs/openapi.yaml sent to the running service (the
simulated device-SDK service with the scripted devices of ./run.sh), in the
document's order; each answer validated against the documented schema and
its code checked; every report pushed meanwhile validated against the schema
named by its code."""
import json
import unittest

import jsonschema
import yaml

import api_common as ac

METHODS = ("get", "post", "put", "delete")
ASYNC_RESULT_PUSH = 0x000F0604


def examples(doc):
    """(method, path, body text or None, expected code or "nonzero", answer schema) in document order."""
    out = []
    for path, item in doc["paths"].items():
        for method in METHODS:
            op = item.get(method)
            if op is None:
                continue
            answer = op["responses"]["200"]["content"]
            schema = answer.get("application/json", {}).get("schema")
            if op.get("x-example"):
                out.append((method, path, None, None, schema))
            media = op.get("requestBody", {}).get("content", {}).get("application/json", {})
            for ex in media.get("examples", {}).values():
                out.append((method, path, json.dumps(ex["value"]), ex.get("x-answer-code", 0), schema))
    return out


class Contract(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ac.OPENAPI, encoding="utf-8") as f:
            cls.doc = yaml.safe_load(f)
        cls.resolver = jsonschema.RefResolver("", cls.doc)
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

    def validate(self, value, schema, what):
        errors = list(jsonschema.Draft4Validator(schema, resolver=self.resolver).iter_errors(value))
        self.assertEqual([e.message[:300] + " at " + "/".join(map(str, e.path)) for e in errors[:5]], [], what)

    def test_examples_answer_as_documented_and_pushes_match_their_schemas(self):
        cases = examples(self.doc)
        self.assertGreater(len(cases), 60)
        for method, path, body, code, schema in cases:
            what = "%s %s %s" % (method.upper(), path, body or "")
            with self.subTest(what):
                status, text = self.svc.request(method.upper(), path, body)
                self.assertEqual(status, 200, what + " -> " + text)
                answer = json.loads(text)
                if schema is not None:
                    self.validate(answer, schema, what + " -> " + text)
                if code == "nonzero":
                    self.assertNotEqual(answer["code"], 0, what + " -> " + text)
                elif code is not None:
                    self.assertEqual(answer["code"], code, what + " -> " + text)

        # The asynchronous device command's result arrives as a push.
        self.assertTrue(ac.wait_until(lambda: any(c == ASYNC_RESULT_PUSH for c, _, _ in ac.push_lines(self.pushes)), 60),
                        ac.read_text(self.pushes)[-3000:])
        schemas = self.doc["components"]["schemas"]
        for code, value, text in ac.push_lines(self.pushes):
            name = "push-0x%08x" % code
            with self.subTest(name):
                self.assertIn(name, schemas, "undocumented push " + text)
                self.assertIsNotNone(value, "push that is not JSON: " + text)
                self.validate(value, schemas[name], name + " " + text)

    def test_requests_without_a_token_get_the_documented_refusal(self):
        status, text = self.svc.request("GET", "/node/list", token=None)
        self.assertEqual(status, 401)
        schema = self.doc["components"]["responses"]["Unauthorized"]["content"]["application/json"]["schema"]
        self.validate(json.loads(text), schema, text)
        status, text = self.svc.request("GET", "/node/list", query="nodeId=99999999999")
        self.assertEqual(status, 400)
        schema = self.doc["components"]["responses"]["QueryRefused"]["content"]["application/json"]["schema"]
        self.validate(json.loads(text), schema, text)


if __name__ == "__main__":
    unittest.main()
