"""sfprom --check-config --online: after the checks of --check-config, a login with the service's
settings and one explain call per metric, which the org answers without running the query."""
import json
import os
import subprocess
import tempfile
import textwrap
import unittest
import urllib.parse

from e2e import harness
from e2e.test_configuration import OBJECTS, THREE_METRICS
from e2e.test_oauth_login import CLIENT_CREDENTIALS
from e2e.test_stand_in_soql import FIELD_HINT

USAGE = "usage: sfprom [--check-config [FILE] | --version]\n"

REFUSED = """
metrics:
  - name: leads
    query: >-
      SELECT LeadSrc, COUNT(Id) FROM Lead
      GROUP BY LeadSrc
    labels:
      source: LeadSrc
  - name: open_cases
    query: SELECT Status, COUNT(Id) FROM Case WHERE IsClosed = false GROUP BY Status
    labels:
      status: Status
  - name: broken
    query: SELECT Status, COUNT(Id) FROM Case WHERE GROUP BY Status
    labels:
      status: Status
"""


def refusal(statement, column, text):
    """What the stand-in says of a statement it refuses, as the check puts it on one line."""
    return f"{statement} ^ ERROR at Row:1:Column:{column} {text}"


class CheckOnlineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from stand_in.org import StandInOrg
        cls.org = StandInOrg(objects=OBJECTS).start()
        cls.directory = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.org.stop()
        cls.directory.cleanup()

    def write(self, name, text):
        path = os.path.join(self.directory.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))
        return path

    def check(self, *arguments, credentials=harness.VALID_CREDENTIALS, **env):
        """The exit status, standard output, standard error without the log's time stamps, and the
        calls the org received: "login", "token" or the statement explained."""
        before = len(self.org.requests)
        done = subprocess.run([harness.binary(), *arguments], capture_output=True, timeout=60,
                              cwd=self.directory.name, stdin=subprocess.DEVNULL,
                              env=harness.base_env(**dict(credentials, SALESFORCE_URL=self.org.url, **env)))
        errors = [harness.LOG_PREFIX.sub("", line) for line in done.stderr.decode().splitlines()]
        calls = []
        for r in self.org.requests[before:]:
            if "Soap" in r["path"]:
                calls.append("login")
            elif r["path"].endswith("/oauth2/token"):
                calls.append("token")
            else:
                self.assertEqual((r["method"], r["path"]), ("GET", "/services/data/v51.0/query/"))
                parameters = urllib.parse.parse_qs(r["query"])
                self.assertEqual(list(parameters), ["explain"])
                calls.append(parameters["explain"][0])
        secrets = [harness.VALID_CREDENTIALS["SALESFORCE_PWD"], CLIENT_CREDENTIALS["SALESFORCE_CLIENT_TOKEN"],
                   *self.org.sessions_issued, *self.org.oauth.issued]
        for secret in secrets:
            self.assertNotIn(secret, done.stdout.decode() + done.stderr.decode())
        return done.returncode, done.stdout.decode(), errors, calls

    def test_accepted_queries_are_explained_and_not_run(self):
        path = self.write("good.yml", THREE_METRICS)
        statements = [
            "SELECT Status, Priority, COUNT(Id) FROM Case WHERE IsClosed = false GROUP BY Status, Priority",
            "SELECT LeadSource, COUNT(Id) n FROM Lead GROUP BY LeadSource",
            "SELECT Id, Owner.Name, Account.Name FROM Case WHERE IsClosed = false ORDER BY Id",
        ]
        out = ("configuration ok: 3 metrics\nok: open_cases\nok: leads_total\nok: case_owner\n"
               "configuration ok online: 3 metrics\n")
        cases = [
            (harness.VALID_CREDENTIALS, "login", "User monitor@example.com authenticated."),
            (CLIENT_CREDENTIALS, "token", f"OAuth token obtained (client_credentials) for {self.org.url}"),
        ]
        for credentials, login, logged in cases:
            with self.subTest(login=login):
                used = self.org.api_calls
                self.assertEqual(self.check("--check-config", "--online", path, credentials=credentials),
                                 (0, out, ["No .env file to load", logged], [login, *statements]))
                self.assertEqual(self.org.api_calls - used, 3)
        # The file may come from SFPROM_CONFIG, as for --check-config.
        self.assertEqual(self.check("--check-config", "--online", SFPROM_CONFIG=path)[:2], (0, out))

    def test_a_refused_query_is_told_at_its_place_in_the_file(self):
        path = self.write("refused.yml", REFUSED)
        leads = "SELECT LeadSrc, COUNT(Id) FROM Lead GROUP BY LeadSrc"
        broken = "SELECT Status, COUNT(Id) FROM Case WHERE GROUP BY Status"
        self.assertEqual(self.check("--check-config", "--online", path), (
            1, "configuration ok: 3 metrics\nok: open_cases\n",
            ["No .env file to load", "User monitor@example.com authenticated.",
             f"{path}:4:12: leads: status 400: INVALID_FIELD: "
             + refusal(leads, 8, f"No such column 'LeadSrc' on entity 'Lead'. {FIELD_HINT}"),
             f"{path}:14:12: broken: status 400: MALFORMED_QUERY: "
             + refusal(broken, 42, "unexpected token: 'GROUP'"),
             "configuration refused online: 2 of 3 queries"],
            ["login", leads, "SELECT Status, COUNT(Id) FROM Case WHERE IsClosed = false GROUP BY Status", broken]))

        # The built-in configuration has no file: its metrics are named alone. This org has neither
        # its custom fields nor orders.
        status, out, errors, calls = self.check("--check-config", "--online")
        self.assertEqual((status, out, calls[0], len(calls)), (1, "configuration ok: 2 metrics\n", "login", 3))
        self.assertEqual(len(errors), 5)
        for line, metric, told in ((errors[2], "salesforce_cases: status 400: INVALID_FIELD: ",
                                    " No such column 'Categorie_de_Requete__c' on entity 'Case'. "),
                                   (errors[3], "salesforce_orders: status 400: INVALID_TYPE: ",
                                    " sObject type 'Order' is not supported. ")):
            self.assertTrue(line.startswith(metric), line)
            self.assertIn(told, line)
        self.assertEqual(errors[4], "configuration refused online: 2 of 2 queries")

        # What the org says stays one line, whatever bytes it holds.
        good = self.write("good.yml", THREE_METRICS)
        self.org.query_behaviour["Case"] = {"once": True, "status": 400, "body": json.dumps(
            [{"errorCode": "INVALID_FIELD", "message": "No\nsuch\x1b[31m column"}])}
        self.assertEqual(self.check("--check-config", "--online", good)[1:3], (
            "configuration ok: 3 metrics\nok: leads_total\nok: case_owner\n",
            ["No .env file to load", "User monitor@example.com authenticated.",
             f"{good}:5:12: open_cases: status 400: INVALID_FIELD: No such\\x1b[31m column",
             "configuration refused online: 1 of 3 queries"]))

        # A file that fails the checks made without the org goes no further.
        bad = self.write("bad.yml", "metrics:\n  - name: a\n    query: q\n    type: histogram\n")
        self.assertEqual(self.check("--check-config", "--online", bad),
                         (1, "", [f'configuration error: {bad}:4:11: unknown type "histogram" '
                                  "(gauge, counter or untyped)"], []))

    def test_a_refused_login_ends_the_check_with_its_own_line(self):
        path = self.write("good.yml", THREE_METRICS)
        cases = [
            (dict(harness.VALID_CREDENTIALS, SALESFORCE_PWD="wrong"), "login",
             ["Erreur à l'authentification pour monitor@example.com"]),
            # A service would try again later; the check has nothing more to try.
            (dict(CLIENT_CREDENTIALS, SALESFORCE_CLIENT_TOKEN="wrong"), "token",
             ["OAuth token request (client_credentials) failed: status 400: invalid_client: "
              "invalid client credentials", "next login attempt in 10 s",
              "configuration not checked online: no session with the org"]),
        ]
        for credentials, login, last in cases:
            with self.subTest(login=login):
                status, out, errors, calls = self.check("--check-config", "--online", path, credentials=credentials)
                self.assertEqual((status, out, calls), (1, "configuration ok: 3 metrics\n", [login]))
                self.assertEqual(errors[-len(last):], last)

    def test_a_command_line_it_cannot_read_is_a_usage_error(self):
        for arguments in (["--check-config", "--online", "a.yml", "b.yml"], ["--check-config", "a.yml", "--online"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.check(*arguments), (2, "", USAGE.splitlines(), []))


if __name__ == "__main__":
    unittest.main()
