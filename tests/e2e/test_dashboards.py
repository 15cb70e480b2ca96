"""The dashboards: every PromQL expression of the Grafana dashboard parses, and the Prometheus
console page, opened in a real browser (headless Chromium) on a running stand-in org + sfprom +
Prometheus, shows what the org served. Screenshots of the console page and of a Prometheus graph
are written beside the sfprom binary."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from e2e import harness
from stand_in.org import StandInOrg

DEPLOY = os.path.join(harness.ROOT, "deploy")
CASES = [
    {"Status": "New", "Categorie_de_Requete__c": "Réseau", "Sous_Categorie__c": None, "Name": "Amélie Durand",
     "Type": "Incident", "RecordTypeId": None, "Subject": None, "Organisation": None, "expr0": 3},
    {"Status": "Escalated", "Categorie_de_Requete__c": None, "Sous_Categorie__c": None, "Name": "Bruno Lefèvre",
     "Type": None, "RecordTypeId": None, "Subject": None, "Organisation": None, "expr0": 5},
]
ORDERS = [{"Status": "Draft", "Owner": "Hugo", "Secondary": None, "expr0": 4}]


def grafana_expressions():
    with open(os.path.join(DEPLOY, "grafana", "sfprom.json")) as f:
        dashboard = json.load(f)
    return [(panel["title"], target["expr"]) for panel in dashboard["panels"] for target in panel["targets"]]


class GrafanaDashboardTest(unittest.TestCase):
    def test_every_panel_expression_parses(self):
        expressions = grafana_expressions()
        self.assertGreaterEqual(len(expressions), 10)
        with tempfile.TemporaryDirectory() as directory:
            rules = os.path.join(directory, "panels.yml")
            with open(rules, "w") as f:
                f.write("groups:\n  - name: panels\n    rules:\n")
                for i, (_, expr) in enumerate(expressions):
                    concrete = expr.replace("$instance", ".*").replace("$job", "sfprom")
                    f.write(f"      - record: panel_{i}\n        expr: {json.dumps(concrete)}\n")
            done = subprocess.run(["promtool", "check", "rules", rules], capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn(f"SUCCESS: {len(expressions)} rules found", done.stdout)


class ConsoleInABrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.org = StandInOrg(cases=CASES, orders=ORDERS).start()
        cls.exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=cls.org.url,
                                                 SFPROM_SELF_METRICS="true"))
        cls.exporter.wait_listening()
        config = os.path.join(cls.work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    f"rule_files:\n  - {os.path.join(DEPLOY, 'prometheus', 'alerts.yml')}\n"
                    "scrape_configs:\n  - job_name: sfprom\n    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{cls.exporter.port}']\n")
        cls.prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={cls.work}/data",
             "--web.listen-address=127.0.0.1:0",
             f"--web.console.templates={os.path.join(DEPLOY, 'prometheus', 'consoles')}",
             f"--web.console.libraries={os.path.join(DEPLOY, 'prometheus', 'console_libraries')}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cls.work)
        cls.api = harness.wait_for_prometheus(cls.prometheus)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if harness.prometheus_query(cls.api, "count_over_time(salesforce_cases[1m]) >= 2"):
                break
            time.sleep(0.25)
        cls.shots = os.path.dirname(os.path.abspath(harness.binary()))

    @classmethod
    def tearDownClass(cls):
        cls.prometheus.kill()
        cls.prometheus.wait()
        cls.exporter.stop()
        cls.org.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def chromium(self, url, *flags):
        profile = tempfile.mkdtemp(dir=self.work)
        done = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                               "--hide-scrollbars", f"--user-data-dir={profile}", "--window-size=1400,1000",
                               "--virtual-time-budget=5000", *flags, url],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        return done.stdout

    def test_the_console_shows_the_orgs_statuses_and_owners(self):
        url = self.api + "/consoles/sfprom.html"
        dom = self.chromium(url, "--dump-dom")
        for text in ("Open cases by status", "Escalated", "New", "Amélie Durand", "Bruno Lefèvre", "Draft",
                     "salesforce_cases", "salesforce_orders"):
            self.assertIn(text, dom)
        shot = os.path.join(self.shots, "dashboard.png")
        self.chromium(url, f"--screenshot={shot}")
        self.assertGreater(os.path.getsize(shot), 10_000)

    def test_a_graph_of_cases_by_status(self):
        query = urllib.parse.urlencode({"g0.expr": "sum by (status) (salesforce_cases)", "g0.tab": "0",
                                        "g0.range_input": "5m"})
        url = f"{self.api}/classic/graph?{query}"
        dom = self.chromium(url, "--dump-dom")
        self.assertIn("sum by (status) (salesforce_cases)", dom)
        shot = os.path.join(self.shots, "graph.png")
        self.chromium(url, f"--screenshot={shot}")
        self.assertGreater(os.path.getsize(shot), 10_000)


if __name__ == "__main__":
    unittest.main()
