"""The dashboards: every PromQL expression of the Grafana dashboard parses, and on a running stand-in
org + sfprom + Prometheus, once with the built-in configuration and once with config/standard-org.yml,
its variables find sfprom, its panels answer (those of any configuration with both, the built-in
configuration's cases and orders with that configuration only), and the Prometheus console page,
opened in a real browser (headless Chromium), shows what the org served. Screenshots of the console
page (built-in configuration) and of a Prometheus graph are written beside the sfprom binary."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from e2e import harness
from stand_in import demo_data
from stand_in.org import StandInOrg

DEPLOY = os.path.join(harness.ROOT, "deploy")
STANDARD_ORG = os.path.join(harness.ROOT, "config", "standard-org.yml")
CASES = [
    {"Status": "New", "Categorie_de_Requete__c": "Réseau", "Sous_Categorie__c": None, "Name": "Amélie Durand",
     "Type": "Incident", "RecordTypeId": None, "Subject": None, "Organisation": None, "expr0": 3},
    {"Status": "Escalated", "Categorie_de_Requete__c": None, "Sous_Categorie__c": None, "Name": "Bruno Lefèvre",
     "Type": None, "RecordTypeId": None, "Subject": None, "Organisation": None, "expr0": 5},
]
ORDERS = [{"Status": "Draft", "Owner": "Hugo", "Secondary": None, "expr0": 4}]
BUILT_IN_ROW = "Built-in configuration (no file): cases and orders"
# Panels of families that only some orgs or configurations have: the org's limits (a file with a
# limits: section) and query failures (none while every query succeeds).
WHEN_PRESENT = {"Org limits: share used (top 10)", "Query failures by reason (last hour)"}


def grafana_dashboard():
    with open(os.path.join(DEPLOY, "grafana", "sfprom.json")) as f:
        return json.load(f)


def grafana_panels():
    """(row title, panel) for every panel with queries, in the dashboard's order."""
    row = None
    for panel in grafana_dashboard()["panels"]:
        if panel["type"] == "row":
            row = panel["title"]
            for inner in panel.get("panels", []):
                yield row, inner
        else:
            yield row, panel


def grafana_expressions():
    return [(panel["title"], target["expr"]) for _, panel in grafana_panels() for target in panel["targets"]]


def concrete(expr, instance=".*"):
    """The expression as Grafana sends it with job sfprom and the given instance pattern."""
    return expr.replace("$instance", instance).replace("$job", "sfprom")


def configured_metrics(path):
    with open(path) as f:
        return re.findall(r"^  - name: (\S+)$", f.read(), re.MULTILINE)


class GrafanaDashboardTest(unittest.TestCase):
    def test_every_panel_expression_parses(self):
        expressions = grafana_expressions()
        self.assertGreaterEqual(len(expressions), 18)
        with tempfile.TemporaryDirectory() as directory:
            rules = os.path.join(directory, "panels.yml")
            with open(rules, "w") as f:
                f.write("groups:\n  - name: panels\n    rules:\n")
                for i, (_, expr) in enumerate(expressions):
                    f.write(f"      - record: panel_{i}\n        expr: {json.dumps(concrete(expr))}\n")
            done = subprocess.run(["promtool", "check", "rules", rules], capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn(f"SUCCESS: {len(expressions)} rules found", done.stdout)


class DashboardsOnAStack:
    """A stand-in org, sfprom with self-metrics and the configuration `config` (None: built-in) and a
    Prometheus scraping it every second with the console pages, once both scrapes have data."""
    config = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        data = demo_data.standard() if cls.config else {"cases": CASES, "orders": ORDERS}
        cls.org = StandInOrg(**data).start()
        cls.addClassCleanup(cls.org.stop)
        env = dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=cls.org.url, SFPROM_SELF_METRICS="true")
        if cls.config:
            env["SFPROM_CONFIG"] = cls.config
        cls.exporter = harness.Exporter(env=env)
        cls.addClassCleanup(cls.exporter.stop)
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
        cls.addClassCleanup(cls.prometheus.wait)
        cls.addClassCleanup(cls.prometheus.kill)
        cls.api = harness.wait_for_prometheus(cls.prometheus)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if harness.prometheus_query(cls.api, "count_over_time(sfprom_query_rows[1m]) >= 2"):
                break
            time.sleep(0.25)
        cls.shots = os.path.dirname(os.path.abspath(harness.binary()))

    def chromium(self, url, *flags):
        profile = tempfile.mkdtemp(dir=self.work)
        done = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                               "--hide-scrollbars", f"--user-data-dir={profile}", "--window-size=1400,1000",
                               "--virtual-time-budget=5000", *flags, url],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        return done.stdout

    def console_page(self):
        """The console page's document as the browser built it, its table of queries checked (every
        configured metric, succeeded) and its calls by kind (a login at least)."""
        dom = self.chromium(self.api + "/consoles/sfprom.html", "--dump-dom")
        for metric in self.metrics():
            self.assertRegex(dom, rf"<td>{metric}</td>\s*<td[^>]*>1</td>")
        self.assertIn("<td>login</td>", dom)
        return dom

    def metrics(self):
        return configured_metrics(self.config) if self.config else ["salesforce_cases", "salesforce_orders"]

    def test_grafana_variables_find_sfprom(self):
        for variable in grafana_dashboard()["templating"]["list"]:
            selector = re.fullmatch(r"label_values\((.+), (\w+)\)", variable["query"]["query"])
            self.assertIsNotNone(selector, variable["query"]["query"])
            series, label = selector.groups()
            query = urllib.parse.urlencode({"match[]": concrete(series)})
            with urllib.request.urlopen(f"{self.api}/api/v1/label/{label}/values?{query}", timeout=10) as answer:
                values = json.load(answer)["data"]
            expected = {"job": "sfprom", "instance": f"127.0.0.1:{self.exporter.port}"}[label]
            self.assertEqual(values, [expected], variable["name"])

    def test_grafana_panels_answer(self):
        instance = f"127.0.0.1:{self.exporter.port}"
        for row, panel in grafana_panels():
            for target in panel["targets"]:
                with self.subTest(panel=panel["title"], expr=target["expr"]):
                    result = harness.prometheus_query(self.api, concrete(target["expr"], instance))
                    if row == BUILT_IN_ROW:
                        self.assertEqual(bool(result), self.config is None)
                    elif panel["title"] not in WHEN_PRESENT:
                        self.assertTrue(result)

    def test_the_query_health_panel_names_every_configured_metric(self):
        health = next(p for _, p in grafana_panels() if p["title"].startswith("Query health"))
        result = harness.prometheus_query(self.api, concrete(health["targets"][0]["expr"]))
        self.assertEqual(sorted(r["metric"]["metric"] for r in result), sorted(self.metrics()))
        self.assertEqual({r["value"][1] for r in result}, {"1"})


class BuiltInConfigurationDashboardsTest(DashboardsOnAStack, unittest.TestCase):
    def test_the_console_shows_the_orgs_statuses_and_owners(self):
        dom = self.console_page()
        for text in ("Open cases by status", "Escalated", "New", "Amélie Durand", "Bruno Lefèvre", "Draft",
                     "Orders by status"):
            self.assertIn(text, dom)
        shot = os.path.join(self.shots, "dashboard.png")
        self.chromium(self.api + "/consoles/sfprom.html", f"--screenshot={shot}")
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


class StandardOrgDashboardsTest(DashboardsOnAStack, unittest.TestCase):
    config = STANDARD_ORG

    def test_the_console_shows_every_query_and_no_built_in_panel(self):
        dom = self.console_page()
        self.assertIn("<td>composite</td>", dom)
        for text in ("Open cases by status", "Orders by status"):
            self.assertNotIn(text, dom)


if __name__ == "__main__":
    unittest.main()
