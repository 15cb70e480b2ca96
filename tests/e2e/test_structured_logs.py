"""SFPROM_LOG_FORMAT and SFPROM_LOG_LEVEL: every line of a run a record read back by a log collector's
rules (logfmt, JSON), failures with their fields, the level leaving lines out, unknown values refused."""
import http.client
import json
import re
import signal

from e2e import harness
from e2e.test_oauth_login import CLIENT_CREDENTIALS
from e2e.test_startup import FATAL, NO_ENV, bad

TS = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")
LEVELS = ("debug", "info", "warn", "error")
ESCAPES = {'"': '"', "\\": "\\", "n": "\n", "r": "\r", "t": "\t"}
CASE_FAILED = "Erreur ' general failure ' pendant la requete : "
REFUSED = "Erreur à l'authentification pour monitor@example.com"
INVALID_LOGIN = "Invalid username, password, security token; or user locked out."
CONTINUE = {"SFPROM_ON_LOGIN_FAILURE": "continue"}


def parse_logfmt(line):
    """The pairs of one logfmt line; fails on anything a logfmt reader would not take."""
    record, i = {}, 0
    while i < len(line):
        equals = line.index("=", i)
        key = line[i:equals]
        assert re.fullmatch(r"[a-z_]+", key), (key, line)
        i = equals + 1
        if line.startswith('"', i):
            value, i = [], i + 1
            while line[i] != '"':
                if line[i] == "\\":
                    if line[i + 1] == "u":
                        value.append(chr(int(line[i + 2:i + 6], 16)))
                        i += 6
                        continue
                    value.append(ESCAPES[line[i + 1]])
                    i += 2
                    continue
                value.append(line[i])
                i += 1
            value, i = "".join(value), i + 1
        else:
            end = line.find(" ", i)
            end = len(line) if end < 0 else end
            value, i = line[i:end], end
            assert value and not re.search(r'["=\\]', value), (value, line)
        assert key not in record, (key, line)
        record[key] = value
        if i < len(line):
            assert line[i] == " ", line
            i += 1
    return record


PARSERS = {"logfmt": parse_logfmt, "json": json.loads}


class StructuredLogsTest(harness.OrgTestCase):
    def records(self, exporter, log_format):
        """Every line written, read back as a record with ts, level and msg."""
        records = []
        for line in exporter.raw_lines():
            record = PARSERS[log_format](line)
            self.assertRegex(record.get("ts", ""), TS, line)
            self.assertIn(record.get("level"), LEVELS, line)
            self.assertIn("msg", record, line)
            self.assertTrue(all(isinstance(v, str) for v in record.values()), line)
            records.append(record)
        return records

    def stop(self, exporter):
        exporter.proc.send_signal(signal.SIGTERM)
        self.assertEqual(exporter.wait_exit(), 0)

    def test_a_run_with_a_failed_query_is_one_record_a_line(self):
        for log_format in ("logfmt", "json"):
            with self.subTest(log_format):
                org = self.org()
                org.query_behaviour["Case"] = {"status": 400}
                exporter = self.start(org, SFPROM_LOG_FORMAT=log_format)
                status, _, _ = exporter.request("GET", "/metrics")
                self.assertEqual(status, 200)
                exporter.wait_for_line(re.escape(CASE_FAILED[:-3]))
                self.stop(exporter)

                records = self.records(exporter, log_format)
                by_message = {r["msg"]: r for r in records}
                self.assertEqual(by_message["Server start and listen on port 0 ..."]["level"], "info")
                self.assertEqual(by_message["User monitor@example.com authenticated."]["level"], "info")
                self.assertRegex(records[-1]["msg"], r"^Stopping on SIGTERM: waiting for \d+ request\(s\) in flight$")
                failed = [r for r in records if r["msg"].startswith(CASE_FAILED)]
                self.assertEqual(len(failed), 1, records)
                self.assertEqual({k: failed[0][k] for k in ("level", "metric", "status", "error_message")},
                                 {"level": "error", "metric": "salesforce_cases", "status": "400",
                                  "error_message": "general failure"})
                self.assertRegex(failed[0]["url"], r"^http://127\.0\.0\.1:\d+/services/data/v51\.0/query\?q=")
                self.assertFalse([r for r in records if r.get("metric") == "salesforce_orders"])
                self.assertFalse([line for line in exporter.raw_lines() if "s3cret" in line or "TOKEN123" in line])

    def test_a_refused_soap_login_carries_the_fault(self):
        # exit: the refusal is the last record before exit status 1.
        for log_format, on_failure in (("logfmt", "continue"), ("json", "exit")):
            with self.subTest(log_format=log_format, on_failure=on_failure):
                org = self.org()
                exporter = self.start(org, SALESFORCE_PWD="wrong", SFPROM_LOG_FORMAT=log_format,
                                      SFPROM_ON_LOGIN_FAILURE=on_failure)
                try:
                    exporter.request("GET", "/metrics")
                except (OSError, http.client.HTTPException):
                    pass  # the exporter ended during the scrape
                if on_failure == "exit":
                    self.assertEqual(exporter.wait_exit(), 1)
                else:
                    exporter.wait_for_line("next login attempt in 10 s")
                records = self.records(exporter, log_format)
                refused = [r for r in records if r["msg"] == REFUSED]
                self.assertEqual(len(refused), 1, records)
                self.assertEqual({k: refused[0].get(k) for k in ("level", "user", "status", "error_code", "error_message")},
                                 {"level": "error", "user": "monitor@example.com", "status": "500",
                                  "error_code": "INVALID_LOGIN", "error_message": INVALID_LOGIN})
                self.assertEqual(refused[0]["url"], f"{org.url}//services/Soap/u/51.0")
                if on_failure == "exit":
                    self.assertEqual(records[-1], refused[0])
                self.assertFalse([line for line in exporter.raw_lines() if "wrong" in line or "TOKEN123" in line])

    def test_a_refused_token_request_carries_the_oauth_error(self):
        org = self.org()
        org.token_behaviour = {"status": 400, "body": json.dumps(
            {"error": "invalid_client", "error_description": "invalid client credentials"})}
        exporter = harness.Exporter(env=dict(CLIENT_CREDENTIALS, SALESFORCE_URL=org.url, SFPROM_LOG_FORMAT="json"))
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        exporter.request("GET", "/metrics")
        exporter.wait_for_line("next login attempt in 10 s")
        records = self.records(exporter, "json")
        refused = [r for r in records if r["msg"].startswith("OAuth token request (client_credentials) failed:")]
        self.assertEqual(len(refused), 1, records)
        self.assertEqual({k: refused[0].get(k) for k in ("level", "status", "error_code", "error_message")},
                         {"level": "error", "status": "400", "error_code": "invalid_client",
                          "error_message": "invalid client credentials"})
        self.assertEqual(records[-1]["level"], "warn")

    def test_level_error_leaves_out_every_other_line(self):
        plain = ["[sfclient] status: 400", "HTTP GET request failed: ", CASE_FAILED]
        for log_format in (None, "logfmt"):
            with self.subTest(log_format=log_format):
                org = self.org()
                org.query_behaviour["Case"] = {"status": 400}
                chosen = {"SFPROM_LOG_FORMAT": log_format} if log_format else {}
                exporter = self.start(org, SFPROM_LOG_LEVEL="error", **chosen)
                status, _, _ = exporter.request("GET", "/metrics")
                self.assertEqual(status, 200)
                exporter.wait_for_line(re.escape(CASE_FAILED[:-3]))
                self.stop(exporter)
                if log_format is None:
                    self.assertEqual([l for l in exporter.raw_lines() if not harness.LOG_PREFIX.match(l)], [])
                    messages = exporter.messages()
                else:
                    records = self.records(exporter, log_format)
                    self.assertEqual({r["level"] for r in records}, {"error"})
                    messages = [r["msg"] for r in records]
                self.assertEqual(len(messages), len(plain), messages)
                for message, begins in zip(messages, plain):
                    self.assertTrue(message.startswith(begins), message)

    def test_level_debug_adds_what_each_query_published(self):
        org = self.org()
        exporter = self.start(org, SFPROM_LOG_LEVEL="debug", SFPROM_LOG_FORMAT="logfmt")
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        exporter.wait_for_line("query for salesforce_orders published")
        records = self.records(exporter, "logfmt")
        published = {r["metric"]: r for r in records if r["level"] == "debug"}
        self.assertEqual(sorted(published), ["salesforce_cases", "salesforce_orders"])
        for metric, record in published.items():
            samples = [l for l in body.decode().splitlines() if l.startswith(metric + "{")]
            self.assertEqual(record["samples"], str(len(samples)))
            self.assertEqual(record["msg"], f"query for {metric} published {len(samples)} samples")

    def test_unknown_values_are_refused(self):
        cases = [("SFPROM_LOG_FORMAT", v) for v in ("text", "JSON", "logfmt ")] + \
                [("SFPROM_LOG_LEVEL", v) for v in ("verbose", "ERROR", "warning")]
        for name, value in cases:
            with self.subTest(name=name, value=value):
                exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, **{name: value}))
                self.addCleanup(exporter.stop)
                self.assertEqual(exporter.wait_exit(), 1)
                self.assertEqual(exporter.messages(), [bad(value, name), FATAL])

    def test_start_up_refusals_take_the_chosen_format(self):
        exporter = harness.Exporter(env={"SFPROM_LOG_FORMAT": "json"})
        self.addCleanup(exporter.stop)
        self.assertEqual(exporter.wait_exit(), 1)
        records = self.records(exporter, "json")
        self.assertEqual([(r["level"], r["msg"]) for r in records],
                         [("info", NO_ENV), ("error", bad("", "SALESFORCE_CLIENT_ID")), ("error", FATAL)])
