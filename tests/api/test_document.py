"""docs/openapi.yaml against the compiled route tables and against the
OpenAPI 3.0 schema that Debian's openapi-specification package ships."""
import json
import os
import re
import subprocess
import unittest

import jsonschema
import yaml

import api_common as ac

OPENAPI_30_SCHEMA = "/usr/share/openapi-specification/schemas/v3.0/schema.json"
METHODS = ("get", "post", "put", "delete")


def load_doc():
    with open(ac.OPENAPI, encoding="utf-8") as f:
        return yaml.safe_load(f)


def table_rows():
    """(method, path below /olvan/v1, code) of every row of the route tables."""
    out = subprocess.run([os.environ["API_PROBE_BIN"], "routes"], capture_output=True, text=True, check=True)
    rows = []
    for line in out.stdout.splitlines():
        method, uri, code = line.split()
        assert uri.startswith(ac.API_BASE + "/"), uri
        rows.append((method.lower(), uri[len(ac.API_BASE):], code))
    return rows


class RouteCoverage(unittest.TestCase):
    def test_every_row_is_documented_and_every_documented_route_is_a_row(self):
        doc = load_doc()
        rows = table_rows()
        self.assertGreater(len(rows), 100)
        documented = {(m, p): op for p, item in doc["paths"].items() for m, op in item.items() if m in METHODS}
        in_table = {(m, p): code for m, p, code in rows}
        self.assertEqual(sorted(set(in_table) - set(documented)), [], "rows missing from docs/openapi.yaml")
        self.assertEqual(sorted(set(documented) - set(in_table)), [], "documented routes no table row has")
        wrong = [(m, p, op.get("x-command-code"), in_table[(m, p)]) for (m, p), op in documented.items()
                 if op.get("x-command-code") != in_table[(m, p)]]
        self.assertEqual(wrong, [], "documented command codes that differ from the table's")

    def test_server_base_is_the_routes_prefix(self):
        doc = load_doc()
        self.assertTrue(all(s["url"].endswith(ac.API_BASE) for s in doc["servers"]))


class OpenApiSchema(unittest.TestCase):
    def test_document_validates_against_the_openapi_30_schema(self):
        with open(OPENAPI_30_SCHEMA, encoding="utf-8") as f:
            schema = json.load(f)
        doc = json.loads(json.dumps(load_doc()))  # plain JSON types, as a tool reads it
        self.assertTrue(doc["openapi"].startswith("3.0."))
        errors = sorted(jsonschema.Draft4Validator(schema).iter_errors(doc), key=lambda e: list(e.path))
        self.assertEqual(["%s: %s" % ("/".join(map(str, e.path)), e.message[:300]) for e in errors[:20]], [])

    def test_push_schemas_are_named_by_their_code_and_the_frame_head_is_described(self):
        schemas = load_doc()["components"]["schemas"]
        self.assertIn("PushFrameHead", schemas)
        pushes = [n for n in schemas if n.startswith("push-")]
        self.assertGreater(len(pushes), 20)
        for name in pushes:
            self.assertRegex(name, r"^push-0x[0-9a-f]{8}$")
            self.assertIn("0x%s" % name[7:].upper(), schemas[name]["description"])

    def test_descriptions_render_as_written_and_every_push_is_reachable_from_a_tag(self):
        doc = load_doc()
        texts = []

        def walk(node):
            if isinstance(node, dict):
                for key, value in node.items():
                    if key in ("description", "summary") and isinstance(value, str):
                        texts.append(value)
                    walk(value)
            elif isinstance(node, list):
                for value in node:
                    walk(value)
        walk(doc)
        # An HTML renderer takes "<word" for a tag and drops it.
        self.assertEqual([t[:120] for t in texts if re.search(r"<[A-Za-z/!]", t)], [])
        tagged = " ".join(t.get("description", "") for t in doc["tags"])
        grouped = {name for group in doc.get("x-tagGroups", []) for name in group["tags"]}
        self.assertEqual(grouped, {t["name"] for t in doc["tags"]})
        pushes = [n for n in doc["components"]["schemas"] if n.startswith("push-")]
        self.assertEqual([n for n in pushes if n not in tagged], [])

    def test_every_schema_reference_resolves(self):
        doc = load_doc()
        text = json.dumps(doc)
        for ref in set(re.findall(r'"\$ref": "#/([^"]+)"', text)):
            node = doc
            for part in ref.split("/"):
                self.assertIn(part, node, ref)
                node = node[part]


if __name__ == "__main__":
    unittest.main()
