"""Reloading the configuration files while sfprom serves (SIGHUP, POST /-/reload): a metric added
shows up, a file that cannot be used is kept out with the configuration in force still served, the
metrics left unchanged keep their cached samples, basic-auth users and the TLS certificate follow the
web configuration; without a file SIGHUP changes nothing and /-/reload is unknown."""
import http.client
import os
import shutil
import signal
import ssl
import tempfile
import unittest

from e2e import harness
from e2e.test_batches import queried
from e2e.test_configuration import OBJECTS
from e2e.test_oauth_login import CLIENT_CREDENTIALS
from e2e.test_salesforce_metrics import metric_lines
from e2e.test_self_metrics import samples
from e2e.test_web_config import OTHER_HASH, PROM_HASH, basic
from stand_in.test_ca import make_test_ca

RELOAD = "/-/reload"

CASES_METRIC = """\
  - name: open_cases
    query: SELECT Status, COUNT(Id) FROM Case WHERE IsClosed = false GROUP BY Status
    labels: {status: Status}
"""
LEADS_METRIC = """\
  - name: leads
    query: SELECT Status, COUNT(Id) FROM Lead GROUP BY Status
    labels: {status: Status}
"""
PRIORITY_METRIC = """\
  - name: cases_by_priority
    query: SELECT Priority, COUNT(Id) FROM Case GROUP BY Priority
    labels: {priority: Priority}
"""


def metrics_file(*metrics, head=""):
    return head + "metrics:\n" + "".join(metrics)


class ReloadTestCase(harness.OrgTestCase):
    """Starts sfprom on files of a folder of its own, which the test then rewrites."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def write(self, name, text):
        """Writes the file in one step, as an editor saving it or a deployment would; gives its path."""
        path = os.path.join(self.dir, name)
        with open(path + ".new", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".new", path)
        return path

    def start_with(self, org, config=None, web=None, **env):
        if config is not None:
            env["SFPROM_CONFIG"] = self.write("queries.yml", config)
        if web is not None:
            env["SFPROM_WEB_CONFIG"] = self.write("web.yml", web)
        return self.start(org, **{k: v for k, v in env.items() if v is not None})

    def scrape(self, exporter, headers=None):
        status, _, body = exporter.request("GET", "/metrics", headers=headers)
        self.assertEqual(status, 200)
        return body

    def by_signal(self, exporter, outcome):
        """SIGHUP, then the first line logged since that begins with outcome."""
        seen = len(exporter.messages())
        exporter.proc.send_signal(signal.SIGHUP)
        lines = exporter.wait_for_messages(lambda m: any(l.startswith(outcome) for l in m[seen:]))
        return next(l for l in lines[seen:] if l.startswith(outcome))


class ReloadTest(ReloadTestCase):

    def test_a_metric_added_shows_up_by_signal_and_by_http(self):
        org = self.org(objects=OBJECTS)
        # A shared collection follows the new configuration too: the first scrape after a reload collects.
        for min_interval in (None, "300"):
            with self.subTest(min_interval=min_interval):
                exporter = self.start_with(org, metrics_file(CASES_METRIC), SFPROM_SELF_METRICS="true",
                                           SFPROM_MIN_INTERVAL=min_interval)
                self.added_metrics_show_up(exporter)
                exporter.stop()

    def added_metrics_show_up(self, exporter):
        body = self.scrape(exporter)
        self.assertEqual(len(metric_lines(body, "open_cases")), 2)
        self.assertEqual(samples(body, "sfprom_config_last_reload_successful"), {"": 1})
        started = samples(body, "sfprom_config_last_reload_success_timestamp_seconds")[""]
        path = os.path.join(self.dir, "queries.yml")
        text = metrics_file(CASES_METRIC)
        for how, added in (("signal", LEADS_METRIC), ("http", PRIORITY_METRIC)):
            with self.subTest(how):
                text += added
                self.write("queries.yml", text)
                if how == "signal":
                    self.assertEqual(self.by_signal(exporter, "configuration reloaded"),
                                     f"configuration reloaded from {path}")
                else:
                    status, headers, answer = exporter.request("POST", RELOAD)
                    self.assertEqual((status, answer), (200, b"configuration reloaded\n"))
                    self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                    exporter.wait_for_line(r"^configuration reloaded from ")
                body = self.scrape(exporter)
                name = added.split("name: ", 1)[1].split("\n", 1)[0]
                self.assertEqual(len(metric_lines(body, name)), 2)
                self.assertEqual(len(metric_lines(body, "open_cases")), 2)
                self.assertEqual(samples(body, "sfprom_config_last_reload_successful"), {"": 1})
                self.assertGreaterEqual(samples(body, "sfprom_config_last_reload_success_timestamp_seconds")[""],
                                        started)
                self.assertIn(f'{{metric="{name}"}}', samples(body, "sfprom_query_success"))

    def test_a_file_that_cannot_be_used_is_kept_out_until_mended(self):
        org = self.org(objects=OBJECTS)
        exporter = self.start_with(org, metrics_file(CASES_METRIC), SFPROM_SELF_METRICS="true")
        good = self.scrape(exporter)
        stamp = samples(good, "sfprom_config_last_reload_success_timestamp_seconds")
        path = os.path.join(self.dir, "queries.yml")
        broken = [
            ("a key misspelt", metrics_file(CASES_METRIC.replace("query:", "qeury:")),
             f'reload failed: configuration error: {path}:3:5: unknown key "qeury"'),
            ("a name of the exporter's own", metrics_file(CASES_METRIC.replace("open_cases", "sfprom_build_info")),
             f"reload failed: configuration error: {path}: a previously registered descriptor"),
        ]
        for name, text, expected in broken:
            for how in ("http", "signal"):
                with self.subTest(name, how=how):
                    self.write("queries.yml", text)
                    if how == "http":
                        status, _, answer = exporter.request("POST", RELOAD)
                        self.assertEqual(status, 500)
                        line = answer.decode()
                        self.assertTrue(line.endswith("\n") and line.count("\n") == 1, line)
                        line = line[:-1]
                        exporter.wait_for_messages(lambda m: line in m)
                    else:
                        line = self.by_signal(exporter, "reload failed: ")
                    self.assertTrue(line.startswith(expected), line)
                    body = self.scrape(exporter)
                    self.assertEqual(metric_lines(body, "open_cases"), metric_lines(good, "open_cases"))
                    self.assertEqual(samples(body, "sfprom_config_last_reload_successful"), {"": 0})
                    self.assertEqual(samples(body, "sfprom_config_last_reload_success_timestamp_seconds"), stamp)
        self.write("queries.yml", metrics_file(CASES_METRIC, LEADS_METRIC))
        self.assertEqual(exporter.request("POST", RELOAD)[0], 200)
        body = self.scrape(exporter)
        self.assertEqual(samples(body, "sfprom_config_last_reload_successful"), {"": 1})
        self.assertEqual(len(metric_lines(body, "leads")), 2)

    def test_unchanged_metrics_keep_their_cached_samples(self):
        org = self.org(objects=OBJECTS)
        hourly = "batch: none\ninterval: 1h\n"
        exporter = self.start_with(org, metrics_file(CASES_METRIC, LEADS_METRIC, head=hourly))
        before = len(org.requests)
        self.scrape(exporter)
        self.assertEqual(queried(org.requests[before:]), ["login", "Case", "Lead"])
        # The leads' query changes, the cases' does not: only the leads are asked again.
        changed = LEADS_METRIC.replace("FROM Lead", "FROM Lead WHERE IsConverted = false")
        self.write("queries.yml", metrics_file(CASES_METRIC, changed, head=hourly))
        self.assertEqual(exporter.request("POST", RELOAD)[0], 200)
        before = len(org.requests)
        body = self.scrape(exporter)
        self.assertEqual(queried(org.requests[before:]), ["login", "Lead"])
        self.assertEqual(len(metric_lines(body, "open_cases")), 2)
        self.assertEqual(len(metric_lines(body, "leads")), 2)

    def test_the_oauth_token_is_kept(self):
        org = self.org(objects=OBJECTS)
        exporter = self.start_with(org, metrics_file(CASES_METRIC), **CLIENT_CREDENTIALS)
        self.scrape(exporter)
        self.write("queries.yml", metrics_file(CASES_METRIC, LEADS_METRIC))
        self.assertEqual(exporter.request("POST", RELOAD)[0], 200)
        before = len(org.requests)
        self.assertEqual(len(metric_lines(self.scrape(exporter), "leads")), 2)
        self.assertEqual(queried(org.requests[before:]), [["Case", "Lead"]])  # one Composite call, no token
        self.assertEqual(len(org.oauth.issued), 1)

    def test_only_post_reloads(self):
        exporter = self.start_with(self.org(objects=OBJECTS), metrics_file(CASES_METRIC))
        for method in ("GET", "HEAD", "PUT"):
            with self.subTest(method):
                status, headers, _ = exporter.request(method, RELOAD)
                self.assertEqual((status, headers.get("allow")), (405, "POST"))
        self.assertFalse(any(m.startswith(("configuration reloaded", "reload failed")) for m in exporter.messages()))

    def test_without_files_nothing_is_reloaded(self):
        org = self.org(objects=OBJECTS)
        cases = [("no setting", {}), ("self-metrics alone", {"SFPROM_SELF_METRICS": "true"})]
        for name, env in cases:
            with self.subTest(name):
                exporter = self.start_with(org, **env)
                for method in ("GET", "POST"):
                    self.assertEqual(exporter.request(method, RELOAD)[0], 404)
                self.assertEqual(self.by_signal(exporter, "SIGHUP received"), "SIGHUP received: nothing to reload")
                self.assertIsNone(exporter.proc.poll())
                self.assertNotIn(b"sfprom_config_", self.scrape(exporter))
                self.assertFalse(any(m.startswith("configuration reloaded") for m in exporter.messages()))
                exporter.stop()

    def test_without_self_metrics_there_is_no_reload_status(self):
        exporter = self.start_with(self.org(objects=OBJECTS), metrics_file(CASES_METRIC))
        self.assertNotIn(b"sfprom_config_", self.scrape(exporter))
        self.assertEqual(exporter.request("POST", RELOAD)[0], 200)
        self.assertNotIn(b"sfprom_config_", self.scrape(exporter))


class WebConfigReloadTest(ReloadTestCase):

    def test_a_user_added(self):
        org = self.org(objects=OBJECTS)
        exporter = self.start_with(org, web=f"basic_auth_users:\n  prom: {PROM_HASH}\n")
        prom = {"Authorization": basic("prom", "s3cret pass")}
        other = {"Authorization": basic("other", "other")}
        self.assertEqual(exporter.request("GET", "/metrics", headers=other)[0], 401)
        self.assertEqual(exporter.request("POST", RELOAD)[0], 401)  # behind authentication like every path
        self.write("web.yml", f"basic_auth_users:\n  prom: {PROM_HASH}\n  other: {OTHER_HASH}\n")
        status, _, answer = exporter.request("POST", RELOAD, headers=prom)
        self.assertEqual((status, answer), (200, b"configuration reloaded\n"))
        exporter.wait_for_line(r"^configuration reloaded from .*web\.yml$")
        for headers in (prom, other):
            self.assertEqual(exporter.request("GET", "/metrics", headers=headers)[0], 200)
        # Every user gone: no authentication.
        self.write("web.yml", "")
        self.assertEqual(exporter.request("POST", RELOAD, headers=other)[0], 200)
        self.assertEqual(exporter.request("GET", "/metrics")[0], 200)

    def test_a_rotated_certificate_serves_new_connections(self):
        first = make_test_ca(os.path.join(self.dir, "first"))
        second = make_test_ca(os.path.join(self.dir, "second"))

        def tls(ca):
            return f"tls_server_config:\n  cert_file: {ca['cert']}\n  key_file: {ca['key']}\n"

        def https(trusted, method="GET", path="/-/healthy"):
            context = ssl.create_default_context(cafile=trusted["ca"])
            conn = http.client.HTTPSConnection("127.0.0.1", exporter.port, context=context, timeout=30)
            try:
                conn.request(method, path)
                resp = conn.getresponse()
                return resp.status, resp.read()
            finally:
                conn.close()

        exporter = self.start_with(self.org(objects=OBJECTS), web=tls(first))
        self.assertEqual(https(first)[0], 200)
        self.write("web.yml", tls(second))
        self.assertEqual(self.by_signal(exporter, "configuration reloaded"),
                         f"configuration reloaded from {os.path.join(self.dir, 'web.yml')}")
        self.assertEqual(https(second)[0], 200)
        with self.assertRaises(ssl.SSLCertVerificationError):
            https(first)
        # TLS is not turned off by a reload: the listener keeps serving TLS with the certificate in force.
        self.write("web.yml", "")
        status, answer = https(second, "POST", RELOAD)
        self.assertEqual(status, 500)
        self.assertEqual(answer.decode(), f"reload failed: SFPROM_WEB_CONFIG: {os.path.join(self.dir, 'web.yml')}: "
                                          "TLS cannot be turned off by a reload: restart sfprom\n")
        self.assertEqual(https(second)[0], 200)


if __name__ == "__main__":
    unittest.main()
