"""Several orgs from one exporter: two stand-in orgs with different data and login flows, probed by name
(GET /probe?org=<name>) through the orgs of a configuration file, each with its own credentials; refused
probes, an org down, concurrent probes, /metrics beside them, --check-config, and a real Prometheus scraping
both through relabelling."""
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from e2e import harness
from stand_in.org import StandInOrg

PROD = {"client_id": "prod-app", "client_secret": "prod-consumer-secret"}
UAT = {"user": "monitor@acme.com.uat", "password": "uat-pa55word", "security_token": "UATSECURITYTOKEN"}
PROD_CASES = [{"Status": "Working", "expr0": 5}, {"Status": "New", "expr0": 3}]
PROD_ORDERS = [{"Status": "Draft", "expr0": 2}]
UAT_CASES = [{"Status": "Escalated", "expr0": 11}]

METRICS = """metrics:
  - name: sf_cases
    help: Open cases by status.
    query: SELECT Status, COUNT(Id) FROM Case GROUP BY Status
    labels: {status: Status}
  - name: sf_orders
    help: Orders by status.
    query: SELECT Status, COUNT(Id) FROM Order GROUP BY Status
    labels: {status: Status}
"""

PROD_BODY = ("# HELP sf_cases Open cases by status.\n# TYPE sf_cases gauge\n"
             "sf_cases{status=\"New\"} 3\nsf_cases{status=\"Working\"} 5\n"
             "# HELP sf_orders Orders by status.\n# TYPE sf_orders gauge\nsf_orders{status=\"Draft\"} 2\n")
UAT_BODY = "# HELP sf_cases Open cases by status.\n# TYPE sf_cases gauge\nsf_cases{status=\"Escalated\"} 11\n"


def orgs_config(prod_url, uat_url):
    """The orgs of the tests: prod with the client-credentials flow and every metric, uat with the SOAP
    login and the cases only. Secrets come from files beside the configuration and from UAT_PASSWORD."""
    return METRICS + f"""orgs:
  - name: prod
    url: {prod_url}
    auth: client_credentials
    client_id: {PROD["client_id"]}
    client_secret_file: prod-secret
  - name: uat
    url: {uat_url}
    auth: soap
    user: {UAT["user"]}
    password_env: UAT_PASSWORD
    security_token_file: secrets/uat-token
    metrics: [sf_cases]
"""


def write_files(directory, config):
    """config as directory/orgs.yml with the secret files it names; gives its path."""
    os.makedirs(os.path.join(directory, "secrets"), exist_ok=True)
    with open(os.path.join(directory, "prod-secret"), "w") as f:
        f.write(PROD["client_secret"] + "\n")
    with open(os.path.join(directory, "secrets", "uat-token"), "w") as f:
        f.write(UAT["security_token"])
    path = os.path.join(directory, "orgs.yml")
    with open(path, "w") as f:
        f.write(config)
    return path


def families(body):
    return [line.split(" ")[2] for line in body.decode().splitlines() if line.startswith("# TYPE ")]


def sample(body, name):
    """The value of the unlabelled sample name, or None."""
    for line in body.decode().splitlines():
        if line.startswith(name + " "):
            return line.split(" ")[1]
    return None


def received(org):
    """Everything the stand-in org was sent, as one text: paths, queries, headers and bodies."""
    parts = []
    for record in list(org.requests):
        parts += [record["path"], record["query"], record["body"].decode("utf-8", "replace")]
        parts += [f"{k}: {v}" for k, v in record["headers"].items()]
    return "\n".join(parts)


def calls(*orgs):
    return sum(len(org.requests) + len(org.oauth.requests) for org in orgs)


class OrgsTestCase(unittest.TestCase):
    def setUp(self):
        self.prod = StandInOrg(cases=PROD_CASES, orders=PROD_ORDERS, **PROD).start()
        self.addCleanup(self.prod.stop)
        self.uat = StandInOrg(cases=UAT_CASES, **UAT).start()
        self.addCleanup(self.uat.stop)
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.config = write_files(self.dir, orgs_config(self.prod.url, self.uat.url))

    def start(self, **env):
        """An exporter probing both orgs, without SALESFORCE_* credentials unless env gives them."""
        env = dict({"SFPROM_CONFIG": self.config, "UAT_PASSWORD": UAT["password"]}, **env)
        exporter = harness.Exporter(env=env)
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        return exporter

    def probe(self, exporter, org, status=200):
        code, headers, body = exporter.request("GET", f"/probe?org={org}")
        self.assertEqual(code, status, body)
        return body


class ProbeTest(OrgsTestCase):
    def test_each_probe_serves_its_own_orgs_metrics_exactly(self):
        exporter = self.start()
        for _ in range(2):  # the token is reused, the SOAP login made again
            self.assertEqual(self.probe(exporter, "prod").decode(), PROD_BODY)
            self.assertEqual(self.probe(exporter, "uat").decode(), UAT_BODY)
        self.assertIn("Orgs probed at /probe?org=<name>: prod, uat", exporter.messages())

    def test_credentials_and_tokens_of_one_org_never_reach_the_other(self):
        exporter = self.start()
        for _ in range(2):
            self.probe(exporter, "prod")
            self.probe(exporter, "uat")
        to_prod, to_uat = received(self.prod), received(self.uat)
        prod_tokens, uat_sessions = list(self.prod.oauth.issued), list(self.uat.sessions_issued)
        self.assertEqual(len(prod_tokens), 1)
        self.assertEqual(len(uat_sessions), 2)
        # Each got its own: the consumer secret in a token request, the password and token in a login,
        # and its own token or sessions on its queries.
        self.assertIn("client_secret=" + PROD["client_secret"], to_prod)
        self.assertIn(UAT["password"] + UAT["security_token"], to_uat)
        self.assertIn("Bearer " + prod_tokens[0], to_prod)
        for session in uat_sessions:
            self.assertIn("Bearer " + session, to_uat)
        # And nothing of the other's.
        for secret in (*UAT.values(), *uat_sessions):
            self.assertNotIn(secret, to_prod)
        for secret in (*PROD.values(), *prod_tokens):
            self.assertNotIn(secret, to_uat)
        messages = "\n".join(exporter.messages())
        for secret in (PROD["client_secret"], UAT["password"], UAT["security_token"], *prod_tokens, *uat_sessions):
            self.assertNotIn(secret, messages)

    def test_a_missing_repeated_or_unknown_org_is_refused_without_a_call(self):
        exporter = self.start()
        before = calls(self.prod, self.uat)
        for target, line in [
            ("/probe", "missing org"),
            ("/probe?target=prod", "missing org"),
            ("/probe?org=prod&org=uat", "repeated org"),
            ("/probe?org=uat&org=uat", "repeated org"),
            ("/probe?org=staging", 'unknown org "staging"'),
            (f"/probe?org={self.prod.url}", f'unknown org "{self.prod.url}"'),
            ("/probe?org=", 'unknown org ""'),
        ]:
            with self.subTest(target=target):
                status, headers, body = exporter.request("GET", target)
                self.assertEqual(status, 400)
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                self.assertEqual(body.decode(), line + "\n")
        self.assertEqual(calls(self.prod, self.uat), before)

    def test_an_org_down_leaves_the_other_unaffected(self):
        exporter = self.start(SFPROM_SELF_METRICS="true")
        self.uat.stop()
        body = self.probe(exporter, "uat")
        self.assertEqual(sample(body, "sfprom_login_success"), "0")
        self.assertNotIn("sf_cases", families(body))
        exporter.wait_for_line("^Erreur à l'authentification pour monitor@acme.com.uat$")
        body = self.probe(exporter, "prod")
        self.assertEqual(sample(body, "sfprom_login_success"), "1")
        self.assertIn('sf_cases{status="Working"} 5', body.decode())
        self.assertIn('sf_orders{status="Draft"} 2', body.decode())
        self.assertIsNone(exporter.proc.poll())  # a refused SOAP login of an org never ends sfprom

    def test_a_probe_holds_the_orgs_self_metrics_and_nothing_of_the_process(self):
        exporter = self.start(SFPROM_SELF_METRICS="true")
        body = self.probe(exporter, "uat")
        self.assertEqual(families(body), [
            "salesforce_api_requests_limit", "salesforce_api_requests_used", "sf_cases",
            "sfprom_login_duration_seconds", "sfprom_login_success", "sfprom_query_duration_seconds",
            "sfprom_query_last_success_timestamp_seconds", "sfprom_query_rows", "sfprom_query_success"])
        self.assertIn('sfprom_query_success{metric="sf_cases"} 1', body.decode())
        self.assertNotIn("org=", body.decode())  # Prometheus adds the target's labels

    def test_concurrent_probes_of_both_orgs(self):
        exporter = self.start()
        results, lock = [], threading.Lock()

        def probe(org):
            for _ in range(3):
                status, _, body = exporter.request("GET", f"/probe?org={org}")
                with lock:
                    results.append((org, status, body.decode()))

        threads = [threading.Thread(target=probe, args=(org,)) for org in ("prod", "uat") * 3]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        self.assertEqual(len(results), 18)
        for org, status, body in results:
            self.assertEqual((status, body), (200, PROD_BODY if org == "prod" else UAT_BODY), org)
        self.assertEqual(len(self.prod.oauth.issued), 1)  # one token for every probe of prod


class OrgsReloadTest(OrgsTestCase):
    def test_a_reload_reads_the_orgs_again(self):
        exporter = self.start()
        self.probe(exporter, "uat")
        # uat removed: no longer probed, and no call reaches it; prod probed as before.
        with open(self.config, "w") as f:
            f.write(orgs_config(self.prod.url, self.uat.url).split("  - name: uat")[0])
        status, _, body = exporter.request("POST", "/-/reload")
        self.assertEqual(status, 200, body)
        before = len(self.uat.requests)
        self.assertEqual(self.probe(exporter, "uat", status=400).decode(), 'unknown org "uat"\n')
        self.assertEqual(len(self.uat.requests), before)
        self.assertIn('sf_orders{status="Draft"} 2', self.probe(exporter, "prod").decode())
        # An org whose secret cannot be had keeps the orgs in force.
        with open(self.config, "w") as f:
            f.write(orgs_config(self.prod.url, self.uat.url).replace("prod-secret", "no-such-secret"))
        status, _, body = exporter.request("POST", "/-/reload")
        self.assertEqual(status, 500)
        self.assertIn("client_secret_file", body.decode())
        self.probe(exporter, "uat", status=400)
        self.probe(exporter, "prod")


class MetricsBesideProbesTest(OrgsTestCase):
    def test_without_salesforce_credentials_metrics_serves_sfproms_own_families(self):
        exporter = self.start(SFPROM_SELF_METRICS="true")
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        names = families(body)
        self.assertIn("process_open_fds", names)
        self.assertIn("cxx_threads", names)
        self.assertIn("metrics_handler_requests_total", names)
        self.assertIn("sfprom_build_info", names)
        self.assertFalse([n for n in names if n.startswith(("sf_", "salesforce_", "sfprom_login", "sfprom_query"))],
                         names)
        status, _, _ = exporter.request("GET", "/test")
        self.assertEqual(status, 404)
        self.assertEqual(calls(self.prod, self.uat), 0)

    def test_with_salesforce_credentials_metrics_and_test_stay_the_default_orgs(self):
        default = StandInOrg(cases=[{"Status": "Closed", "expr0": 42}]).start()
        self.addCleanup(default.stop)
        exporter = self.start(SALESFORCE_URL=default.url, **harness.VALID_CREDENTIALS)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertIn('sf_cases{status="Closed"} 42', body.decode())
        self.assertIn("process_open_fds", families(body))
        exporter.request("GET", "/test")
        self.assertIn("Closed", "\n".join(exporter.wait_for_stdout(2)))
        self.assertEqual(self.probe(exporter, "prod").decode(), PROD_BODY)
        self.assertNotIn(harness.VALID_CREDENTIALS["SALESFORCE_PWD"], received(self.prod) + received(self.uat))

    def test_without_orgs_probe_is_an_unknown_path(self):
        exporter = harness.Exporter(env=harness.org_env())
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        unknown = exporter.request("GET", "/nothing")
        self.assertEqual(unknown[0], 404)
        for target in ("/probe?org=prod", "/probe"):
            status, headers, body = exporter.request("GET", target)
            self.assertEqual((status, body), (unknown[0], unknown[2]))
            self.assertEqual(headers["content-type"], unknown[1]["content-type"])


class OrgsConfigurationTest(OrgsTestCase):
    def check(self, config, env=None):
        path = write_files(self.dir, config)
        result = subprocess.run([harness.binary(), "--check-config", path], capture_output=True, timeout=30,
                                env=harness.base_env(**(env or {})), cwd=self.dir)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_check_config_accepts_the_orgs_and_refuses_what_cannot_be_used(self):
        good = orgs_config(self.prod.url, self.uat.url)
        self.assertEqual(self.check(good, {"UAT_PASSWORD": "x"}), (0, "configuration ok: 2 metrics, 2 orgs\n", ""))
        path = os.path.join(self.dir, "orgs.yml")
        for config, env, error in [
            (good.replace("    metrics: [sf_cases]", "    metric: [sf_cases]"), {"UAT_PASSWORD": "x"},
             "22:5: unknown key \"metric\" (an org has name, url, auth, client_id, user, client_secret_file, "
             "client_secret_env, password_file, password_env, security_token_file, security_token_env, "
             "jwt_key_file, jwt_audience, metrics, limits)"),
            (good.replace("[sf_cases]", "[sf_cases, sf_leads]"), {"UAT_PASSWORD": "x"},
             "22:25: no metric is named \"sf_leads\" in \"metrics\""),
            (good.replace("    password_env: UAT_PASSWORD\n", ""), {},
             "16:5: org \"uat\" (auth soap) needs password_file or password_env"),
            (good.replace("password_env: UAT_PASSWORD", "password: uat-pa55word"), {},
             "20:5: \"password\" is a secret: name the file that holds it (password_file) or an environment "
             "variable (password_env)"),
            (good, {}, "20:19: password_env: UAT_PASSWORD is unset or empty"),
            (good.replace("secrets/uat-token", "secrets/missing"), {"UAT_PASSWORD": "x"},
             f"21:26: security_token_file: open {self.dir}/secrets/missing: No such file or directory"),
        ]:
            with self.subTest(error=error):
                self.assertEqual(self.check(config, env), (1, "", f"configuration error: {path}:{error}\n"))

    def test_a_secret_that_cannot_be_had_stops_the_start(self):
        exporter = harness.Exporter(env={"SFPROM_CONFIG": self.config})
        try:
            self.assertEqual(exporter.wait_exit(), 1)
            self.assertEqual(exporter.messages()[-1],
                             f"configuration error: {self.config}:20:19: password_env: UAT_PASSWORD is unset or empty")
        finally:
            exporter.stop()
        self.assertEqual(calls(self.prod, self.uat), 0)


def prometheus_available():
    return shutil.which("prometheus") is not None


@unittest.skipUnless(prometheus_available(), "the prometheus package is not installed")
class PrometheusProbesOrgsTest(OrgsTestCase):
    def test_prometheus_scrapes_both_orgs_through_relabelling(self):
        exporter = self.start()
        workdir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, workdir, True)
        config = os.path.join(workdir, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: salesforce
    metrics_path: /probe
    static_configs:
      - targets: [prod, uat]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_org
      - source_labels: [__param_org]
        target_label: instance
      - target_label: __address__
        replacement: 127.0.0.1:{exporter.port}
""")
        proc = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={workdir}/data",
             "--web.listen-address=127.0.0.1:0"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=workdir)
        try:
            api = harness.wait_for_prometheus(proc)
            by_instance = lambda expr: {r["metric"].get("instance"): r["value"][1]
                                        for r in harness.prometheus_query(api, expr)}
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if (by_instance('up{job="salesforce"}') == {"prod": "1", "uat": "1"}
                        and len(by_instance("sum by (instance) (sf_cases)")) == 2):
                    break
                time.sleep(0.25)
            self.assertEqual(by_instance('up{job="salesforce"}'), {"prod": "1", "uat": "1"})
            self.assertEqual(by_instance("sum by (instance) (sf_cases)"), {"prod": "8", "uat": "11"})
            self.assertEqual(by_instance("sum by (instance) (sf_orders)"), {"prod": "2"})
            labels = harness.prometheus_query(api, 'sf_cases{instance="uat"}')[0]["metric"]
            self.assertEqual(labels, {"__name__": "sf_cases", "instance": "uat", "job": "salesforce",
                                      "status": "Escalated"})
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    unittest.main()
