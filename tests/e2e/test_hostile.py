"""A hostile org: credentials that must not follow a redirect elsewhere, and answers too large to
take."""
import os
import tempfile
import unittest

from e2e import harness
from e2e.test_salesforce_metrics import CASES, ORDERS, case, metric_lines


class HostileOrgTest(harness.OrgTestCase):

    def test_a_login_redirected_to_another_host_carries_no_credentials_there(self):
        elsewhere = self.org()
        org = self.org()
        org.login_behaviour = {"status": 307, "location": f"{elsewhere.url}/services/Soap/u/51.0"}
        exporter = self.start(org)
        with self.assertRaises(Exception):
            exporter.request("GET", "/metrics", timeout=20)
        self.assertEqual(exporter.wait_exit(), 1)
        self.assertEqual(exporter.messages()[-2:], ["[sfclient] request failed, 307",
                                                    "Erreur à l'authentification pour monitor@example.com"])
        self.assertEqual(elsewhere.requests, [])

    def test_answers_beyond_the_limits_fail_their_query_alone(self):
        long_label = case(status="x" * (64 * 1024 + 1))
        org = self.org(cases=[long_label], orders=ORDERS)
        exporter = self.start(org)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual((status, len(metric_lines(body, "salesforce_orders"))), (200, len(ORDERS)))
        self.assertEqual(metric_lines(body, "salesforce_cases"), [])
        exporter.wait_for_line(r"^query for salesforce_cases failed: a label value of 65537 bytes, more than 65536$")

        # Counted after decompression: a small compressed answer that inflates past the limit fails.
        big = self.org(cases=CASES * 200, orders=ORDERS)
        exporter = self.start(big, SFPROM_MAX_ANSWER_BYTES="100000")
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual((status, len(metric_lines(body, "salesforce_orders"))), (200, len(ORDERS)))
        self.assertTrue(any(r["gzip"] for r in big.requests))
        line = exporter.wait_for_line(r"^Erreur ' GET .* answer larger than 100000 bytes ' pendant la requete")
        self.assertNotIn("salesforce_cases{", body.decode())
        self.assertTrue(line)


    def test_interim_answers_that_lead_nowhere_fail_their_query_alone(self):
        org = self.org(cases=CASES, orders=ORDERS)
        exporter = self.start(org)
        # A stall uses the scrape's whole deadline: the queries after it have no time left.
        cases = [
            ({"count": 1, "then": "close"}, r"the connection broke off before the answer", len(ORDERS)),
            ({"count": 50, "then": "answer"}, r"more than 8 interim \(1xx\) answers", len(ORDERS)),
            ({"count": 1, "then": "hang"}, r"deadline exceeded", 0),
        ]
        for interim, reason, orders in cases:
            with self.subTest(interim=interim):
                org.query_behaviour["Case"] = {"interim": interim}
                # The scraper's own time-out bounds the wait: an endless scrape fails here.
                status, _, body = exporter.request("GET", "/metrics", timeout=30,
                                                   headers={"X-Prometheus-Scrape-Timeout-Seconds": "3"})
                self.assertEqual((status, len(metric_lines(body, "salesforce_orders"))), (200, orders))
                self.assertEqual(metric_lines(body, "salesforce_cases"), [])
                exporter.wait_for_line(reason)


class DeepAnswerTest(harness.OrgTestCase):
    def test_an_answer_nested_a_thousand_levels_is_read(self):
        deep = "[" * 1000 + "0" + "]" * 1000
        org = self.org(cases=[], orders=[])
        org.query_behaviour["Case"] = {
            "body": '{"totalSize":1,"done":true,"records":[{"Status":"Open","Subject":%s,"expr0":1}]}' % deep}
        exporter = self.start(org)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertIn('subject="' + deep.replace(",", "") + '"', body.decode())
        self.assertEqual(exporter.request("GET", "/test")[0], 404)  # whole rows, on a connection's thread
        self.assertEqual(exporter.wait_for_stdout(2)[0], "1")


class HostileEnvFileTest(unittest.TestCase):
    def start_in(self, directory):
        exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS), cwd=directory)
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        return exporter.wait_for_messages(lambda m: any(line.startswith("Server start") for line in m))

    def test_a_doubling_file_and_a_fifo_fall_back_to_the_environment(self):
        doubling = "A=xxxxxxxxxxxxxxxx\n" + "A=$A${A}\n" * 40 + "PORT=1\n"
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, ".env"), "w") as f:
                f.write(doubling)
            self.assertEqual(self.start_in(directory)[0], "No .env file to load")
        with tempfile.TemporaryDirectory() as directory:
            os.mkfifo(os.path.join(directory, ".env"))  # nobody will ever write to it
            self.assertEqual(self.start_in(directory)[0], "No .env file to load")


if __name__ == "__main__":
    unittest.main()
