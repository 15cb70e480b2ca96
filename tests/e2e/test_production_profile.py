"""The package's production profile (deploy/sfprom.env) as systemd hands it to sfprom, in a working
folder laid out as the package lays out /etc/sfprom: refused until its placeholder is replaced, then
serving the standard configuration over OAuth client credentials, the secret read from a credential
file, collections shared, self-metrics on, /test off and logfmt records."""
import os
import shutil
import tempfile
import unittest

from e2e import harness
from e2e.test_salesforce_metrics import metric_lines
from e2e.test_startup import FATAL, NO_ENV, bad
from e2e.test_structured_logs import parse_logfmt
from stand_in import demo_data

PROFILE = os.path.join(harness.ROOT, "deploy", "sfprom.env")
CREDENTIAL = "/run/credentials/sfprom.service/client-secret"


def profile():
    """The profile's variables, read as systemd reads an environment file of plain KEY=value lines."""
    values = {}
    with open(PROFILE) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", ";")):
                key, _, value = line.partition("=")
                values[key.strip()] = value.strip()
    return values


class ProductionProfileTest(harness.OrgTestCase):
    def etc_sfprom(self):
        """A folder holding what the package installs in /etc/sfprom."""
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        shutil.copy(os.path.join(harness.ROOT, "config", "standard-org.yml"), folder)
        return folder

    def start(self, **changes):
        env = dict(profile(), PORT="0", **changes)
        exporter = harness.Exporter(env=env, cwd=self.etc_sfprom(), port=None)
        self.addCleanup(exporter.stop)
        return exporter

    def test_the_profile_names_its_secret_by_credential(self):
        values = profile()
        self.assertEqual(values["SALESFORCE_CLIENT_TOKEN_FILE"], CREDENTIAL)
        self.assertNotIn("SALESFORCE_CLIENT_TOKEN", values)
        self.assertEqual(values["SALESFORCE_AUTH"], "client_credentials")

    def test_as_shipped_it_refuses_to_start_until_the_consumer_key_is_set(self):
        exporter = self.start()
        self.assertEqual(exporter.wait_exit(), 1)
        records = [parse_logfmt(line) for line in exporter.raw_lines()]
        self.assertEqual([r["msg"] for r in records], [NO_ENV, bad("default-client-id", "SALESFORCE_CLIENT_ID"), FATAL])
        self.assertEqual(records[-1]["level"], "error")

    def test_filled_in_it_serves_the_standard_configuration(self):
        org = self.org(**demo_data.standard())
        credentials = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, credentials, ignore_errors=True)
        secret = os.path.join(credentials, "client-secret")
        with open(secret, "w") as f:
            f.write("app-token\n")
        exporter = self.start(SALESFORCE_URL=org.url, SALESFORCE_CLIENT_ID="exporter-tests",
                              SALESFORCE_CLIENT_TOKEN_FILE=secret)
        exporter.wait_listening()
        self.assertEqual(exporter.request("GET", "/-/healthy")[0], 200)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(metric_lines(body, "salesforce_open_cases"))
        self.assertEqual(metric_lines(body, "sfprom_login_success"), ["sfprom_login_success 1"])
        self.assertEqual(len(metric_lines(body, "sfprom_collection_timestamp_seconds")), 1)
        queries = len(org.requests)
        self.assertEqual(exporter.request("GET", "/metrics")[0], 200)
        self.assertEqual(len(org.requests), queries)  # the second scrape shares the first collection
        self.assertEqual(exporter.request("GET", "/test")[0], 404)
        self.assertFalse(any("app-token" in m for m in exporter.messages()))
        self.assertTrue(all(parse_logfmt(line)["msg"] for line in exporter.raw_lines()))


if __name__ == "__main__":
    unittest.main()
