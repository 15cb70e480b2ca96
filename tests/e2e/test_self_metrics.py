"""The exporter's own account of each scrape (SFPROM_SELF_METRICS), the org's API budget, the build
it is, and turning /test off (SFPROM_TEST_ENDPOINT)."""
import concurrent.futures
import subprocess
import time

from e2e import harness
from e2e.test_salesforce_metrics import CASES, ORDERS, metric_lines

SELF_FAMILIES = ("sfprom_", "salesforce_api_requests_")


def samples(body, name):
    """{labels text: value} of one family's samples."""
    found = {}
    for line in metric_lines(body, name):
        labels, _, value = line[len(name):].rpartition(" ")
        found[labels] = float(value)
    return found


class SelfMetricsTest(harness.OrgTestCase):

    def test_without_the_setting_nothing_is_added(self):
        exporter = self.start(self.org(cases=CASES, orders=ORDERS))
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual([l for l in body.decode().splitlines() if l.lstrip("# HELPTYPE").startswith(SELF_FAMILIES)],
                         [])

    def test_a_good_scrape_a_failing_query_and_the_api_budget(self):
        org = self.org(cases=CASES, orders=ORDERS)
        org.limit_info = "api-usage=18/5000; api-bursts=3/100"
        exporter = self.start(org, SFPROM_SELF_METRICS="true")
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(samples(body, "sfprom_login_success"), {"": 1})
        self.assertEqual(samples(body, "sfprom_query_success"),
                         {'{metric="salesforce_cases"}': 1, '{metric="salesforce_orders"}': 1})
        self.assertEqual(samples(body, "sfprom_query_rows"),
                         {'{metric="salesforce_cases"}': len(CASES), '{metric="salesforce_orders"}': len(ORDERS)})
        durations = samples(body, "sfprom_query_duration_seconds")
        self.assertEqual(len(durations), 2)
        self.assertTrue(all(0 < d < 30 for d in durations.values()), durations)
        self.assertTrue(0 < samples(body, "sfprom_login_duration_seconds")[""] < 30)
        self.assertEqual(samples(body, "salesforce_api_requests_used"), {"": 18})
        self.assertEqual(samples(body, "salesforce_api_requests_limit"), {"": 5000})
        self.assertEqual(samples(body, "sfprom_api_calls_total"),
                         {'{kind="login"}': 1, '{kind="token"}': 0, '{kind="query"}': 2, '{kind="composite"}': 0,
                          '{kind="limits"}': 0})
        self.assertEqual(set(samples(body, "sfprom_query_last_success_timestamp_seconds")),
                         {'{metric="salesforce_cases"}', '{metric="salesforce_orders"}'})
        info = metric_lines(body, "sfprom_build_info")
        self.assertEqual(len(info), 1)
        self.assertRegex(info[0], r'^sfprom_build_info\{revision="([0-9a-f]{40}|unknown)",version="\d+\.\d+\.\d+"\} 1$')

        # The org's own count, taken from the last answer of the scrape; a failing query says so.
        org.limit_info = None
        org.query_behaviour["Order"] = {"status": 500}
        _, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(samples(body, "sfprom_query_success"),
                         {'{metric="salesforce_cases"}': 1, '{metric="salesforce_orders"}': 0})
        self.assertEqual(samples(body, "sfprom_query_rows")['{metric="salesforce_orders"}'], 0)
        self.assertEqual(samples(body, "salesforce_api_requests_used"), {"": 4})  # the 4th query call
        self.assertEqual(samples(body, "salesforce_api_requests_limit"), {"": 15000})

        # No header in the answers: no API figures.
        org.limit_info = ""
        _, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(metric_lines(body, "salesforce_api_requests_used"), [])

    def test_a_failed_login_reports_every_query_failed(self):
        org = self.org(cases=CASES, orders=ORDERS)
        org.login_behaviour = {"status": 503}
        exporter = self.start(org, SFPROM_SELF_METRICS="true", SFPROM_ON_LOGIN_FAILURE="continue")
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(samples(body, "sfprom_login_success"), {"": 0})
        self.assertEqual(samples(body, "sfprom_query_success"),
                         {'{metric="salesforce_cases"}': 0, '{metric="salesforce_orders"}': 0})
        self.assertEqual(metric_lines(body, "salesforce_cases"), [])


class MinIntervalTest(harness.OrgTestCase):

    def logins(self, org):
        return [r for r in org.requests if r["method"] == "POST"]

    def test_scrapes_within_the_interval_share_one_collection(self):
        org = self.org(cases=CASES, orders=ORDERS)
        org.query_behaviour["Case"] = {"delay": 1}
        exporter = self.start(org, SFPROM_MIN_INTERVAL="60")
        before = time.time()
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            answers = list(pool.map(lambda _: exporter.request("GET", "/metrics"), range(4)))
        answers.append(exporter.request("GET", "/metrics"))  # later, within the interval
        after = time.time()
        self.assertEqual((len(self.logins(org)), len(org.requests)), (1, 3))  # one login, two queries
        stamps = set()
        for status, _, body in answers:
            self.assertEqual(status, 200)
            self.assertEqual(len(metric_lines(body, "salesforce_cases")), len(CASES))
            stamps.add(samples(body, "sfprom_collection_timestamp_seconds")[""])
        self.assertEqual(len(stamps), 1)
        self.assertTrue(before <= stamps.pop() <= after)

    def test_after_the_interval_a_scrape_collects_again(self):
        org = self.org(cases=CASES, orders=ORDERS)
        exporter = self.start(org, SFPROM_MIN_INTERVAL="0.2")
        deadline = time.monotonic() + 20
        while len(self.logins(org)) < 2 and time.monotonic() < deadline:
            self.assertEqual(exporter.request("GET", "/metrics")[0], 200)
        self.assertEqual(len(self.logins(org)), 2)


class TestEndpointSettingTest(harness.OrgTestCase):

    def test_test_endpoint_off_is_an_unknown_path_and_contacts_nobody(self):
        org = self.org(cases=CASES, orders=ORDERS)
        exporter = self.start(org, SFPROM_TEST_ENDPOINT="false")
        status, _, body = exporter.request("GET", "/test")
        self.assertEqual(status, 404)
        self.assertEqual(body, exporter.request("GET", "/no-such-path")[2])
        self.assertEqual(org.requests, [])
        self.assertEqual(exporter.request("GET", "/metrics")[0], 200)

    def test_a_bad_value_stops_the_start(self):
        org = self.org()
        for name in ("SFPROM_TEST_ENDPOINT", "SFPROM_SELF_METRICS", "SFPROM_MIN_INTERVAL"):
            with self.subTest(name):
                exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url,
                                                     **{name: "yes"}))
                self.addCleanup(exporter.stop)
                self.assertEqual(exporter.wait_exit(), 1)
                self.assertIn(f"yes : Bad {name}", exporter.messages())


class VersionTest(harness.OrgTestCase):

    def test_version(self):
        out = subprocess.run([harness.binary(), "--version"], capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0)
        self.assertRegex(out.stdout, r"^sfprom \d+\.\d+\.\d+ \(([0-9a-f]{40}|unknown)\)\n$")
        self.assertEqual(out.stderr, "")


if __name__ == "__main__":
    import unittest
    unittest.main()
