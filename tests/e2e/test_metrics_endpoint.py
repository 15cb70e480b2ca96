"""The metrics endpoint of the real sfprom binary over loopback: exposition formats, gzip, the
handler's own counters, and the 500 answer when gathering finds duplicate samples."""
import gzip
import os
import subprocess
import unittest

from e2e import harness
from stand_in.org import StandInOrg

PROTO_RANGE = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding="
PROTO_TYPE = "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding="
TEXT_TYPE = "text/plain; version=0.0.4; charset=utf-8"
PROTO_FILE = os.path.join(harness.ROOT, "proto", "metrics.proto")

CASE = {"Status": "New", "Categorie_de_Requete__c": "Réseau", "Sous_Categorie__c": None, "Name": "Amélie",
        "Type": "Incident", "RecordTypeId": None, "Subject": "VPN \"lent\"", "Organisation": "Garage", "expr0": 3}
ORDER = {"Status": "Draft", "Owner": "Hugo", "Secondary": None, "expr0": 5}


def handler_metrics(in_flight, ok, failed=0):
    return ("# HELP metrics_handler_requests_in_flight Current number of scrapes being served.\n"
            "# TYPE metrics_handler_requests_in_flight gauge\n"
            f"metrics_handler_requests_in_flight {in_flight}\n"
            "# HELP metrics_handler_requests_total Total number of scrapes by HTTP status code.\n"
            "# TYPE metrics_handler_requests_total counter\n"
            f'metrics_handler_requests_total{{code="200"}} {ok}\n'
            f'metrics_handler_requests_total{{code="500"}} {failed}\n'
            'metrics_handler_requests_total{code="503"} 0\n')


def split_delimited(body):
    """The messages of a length-delimited stream: each an unsigned varint length, then its bytes."""
    messages, at = [], 0
    while at < len(body):
        length, shift = 0, 0
        while True:
            byte = body[at]
            at += 1
            length |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                break
        messages.append(body[at:at + length])
        at += length
    if at != len(body):
        raise AssertionError("the last message runs past the end of the body")
    return messages


def protoc(mode, data):
    """protoc --decode or --encode of one MetricFamily; returns its output."""
    done = subprocess.run(["protoc", f"--{mode}=io.prometheus.client.MetricFamily",
                           "-I", os.path.dirname(PROTO_FILE), PROTO_FILE],
                          input=data, capture_output=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"protoc --{mode} failed: {done.stderr.decode()} on {data[:200]!r}")
    return done.stdout


class MetricsEndpoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.org = StandInOrg(cases=[CASE], orders=[ORDER]).start()

    @classmethod
    def tearDownClass(cls):
        cls.org.stop()

    def setUp(self):
        # A fresh process per test, so that its scrape counter starts from zero.
        self.exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=self.org.url))
        self.addCleanup(self.exporter.stop)
        self.exporter.wait_listening()

    def scrape(self, method="GET", **headers):
        return self.exporter.request(method, "/metrics", headers={k.replace("_", "-"): v for k, v in headers.items()})

    def test_text_scrape_passes_promtool(self):
        status, headers, body = self.scrape()
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], TEXT_TYPE)
        self.assertNotIn("content-encoding", headers)
        check = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True, timeout=60)
        remarks = [l for l in (check.stdout + check.stderr).decode().splitlines() if l.strip()]
        # The Salesforce counters keep their established names, without a _total suffix.
        unexpected = [r for r in remarks if not r.startswith(("salesforce_cases", "salesforce_orders"))]
        self.assertEqual(unexpected, [], remarks)
        for name in ("process_cpu_seconds_total", "cxx_build_info", "metrics_handler_requests_total"):
            self.assertIn(f"\n# TYPE {name} ", body.decode())

    def test_first_and_second_scrape_counters(self):
        for scrape in range(2):
            with self.subTest(scrape=scrape):
                status, _, body = self.scrape()
                self.assertEqual(status, 200)
                self.assertIn(handler_metrics(1, scrape), body.decode())

    def test_head_and_post_are_served_and_counted_under_200(self):
        status, headers, body = self.scrape("HEAD")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(headers["content-type"], TEXT_TYPE)
        status, _, body = self.scrape("POST")
        self.assertEqual(status, 200)
        self.assertIn(handler_metrics(1, 1), body.decode())
        _, _, body = self.scrape()
        self.assertIn(handler_metrics(1, 2), body.decode())

    def test_gzip_scrape(self):
        for accept_encoding in ("gzip", "deflate, gzip;q=0"):
            with self.subTest(accept_encoding=accept_encoding):
                status, headers, body = self.scrape(Accept_Encoding=accept_encoding)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-encoding"], "gzip")
                text = gzip.decompress(body).decode()
                self.assertTrue(text.startswith("# HELP "), text[:100])
                self.assertIn("\nmetrics_handler_requests_in_flight 1\n", text)
        _, headers, _ = self.scrape(Accept_Encoding="GZIP")
        self.assertNotIn("content-encoding", headers)

    def test_delimited_protobuf_decodes_with_protoc(self):
        status, headers, body = self.scrape(Accept=PROTO_RANGE + "delimited;q=0.7,text/plain;version=0.0.4;q=0.3")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], PROTO_TYPE + "delimited")
        decoded = [protoc("decode", message).decode() for message in split_delimited(body)]
        names = [text.split('"', 2)[1] for text in decoded]
        self.assertEqual(names, sorted(names))
        self.assertIn("process_open_fds", names)
        counter = decoded[names.index("metrics_handler_requests_total")]
        self.assertIn("type: COUNTER", counter)
        self.assertIn('name: "code"\n    value: "200"\n  }\n  counter {\n    value: 0\n', counter)

    def test_protobuf_text_forms_encode_with_protoc(self):
        for encoding, separator in (("text", "\n\n"), ("compact-text", "\n")):
            with self.subTest(encoding=encoding):
                status, headers, body = self.scrape(Accept=PROTO_RANGE + encoding)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], PROTO_TYPE + encoding)
                self.assertTrue(body.endswith(separator.encode()))
                families = body[:-len(separator)].split(separator.encode())
                self.assertGreater(len(families), 3)
                for family in families:
                    protoc("encode", family)

    def test_duplicate_samples_answer_500(self):
        _, _, body = self.scrape()
        if b"salesforce_cases{" not in body:
            self.skipTest("the Salesforce collector is not registered yet")
        prefix = 'collected metric "salesforce_cases" { '
        suffix = "} was collected before with the same name and label values"
        for copies, lead in ((2, ""), (3, "2 error(s) occurred:\n* ")):
            with self.subTest(copies=copies):
                self.org.cases = [dict(CASE, expr0=n) for n in range(1, copies + 1)]
                try:
                    status, headers, body = self.scrape(Accept_Encoding="gzip")
                finally:
                    self.org.cases = [CASE]
                self.assertEqual(status, 500)
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertNotIn("content-encoding", headers)
                text = body.decode()
                head = "An error has occurred while serving metrics:\n\n" + lead
                self.assertTrue(text.startswith(head + prefix), text)
                self.assertTrue(text.endswith(suffix + "\n"), text)
                self.assertEqual(text.count(suffix), copies - 1)
                self.assertNotIn("# HELP", text)


if __name__ == "__main__":
    unittest.main()
