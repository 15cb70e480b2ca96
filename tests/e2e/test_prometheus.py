"""A real Prometheus server scrapes sfprom, which serves the stand-in org's rows: once with the
default negotiation (text) and once with native histograms on, where Prometheus asks for protobuf
first. promtool checks the text exposition."""
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from e2e import harness
from stand_in.org import StandInOrg

CASES = [
    {"Status": "New", "Categorie_de_Requete__c": "Réseau", "Sous_Categorie__c": None, "Name": "Amélie Durand",
     "Type": "Incident", "RecordTypeId": "0122p000000VgwkAAC", "Subject": "VPN \"lent\"",
     "Organisation": "Hôtel du Lac", "expr0": 3},
    {"Status": "Open", "Categorie_de_Requete__c": None, "Sous_Categorie__c": None, "Name": "Bruno Lefèvre",
     "Type": None, "RecordTypeId": "0122p000000VgwpAAC", "Subject": None, "Organisation": None, "expr0": 1000000},
    {"Status": "Escalated", "Categorie_de_Requete__c": "Accès", "Sous_Categorie__c": "VPN", "Name": "Chloé",
     "Type": "Demande", "RecordTypeId": None, "Subject": "a\\b\nc", "Organisation": "Garage", "expr0": 2},
]
ORDERS = [
    {"Status": "Draft", "Owner": "Hugo", "Secondary": None, "expr0": 5},
    {"Status": "Activated", "Owner": "Inès", "Secondary": "Jules", "expr0": 7},
]


def prometheus_available():
    return shutil.which("prometheus") and shutil.which("promtool")


class RelayRecorder:
    """A TCP relay between Prometheus and sfprom that records the Accept header of each scrape, so the
    test knows which format was negotiated."""

    def __init__(self, target_port):
        import socket
        self.target_port = target_port
        self.accepts = []
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self._sock.settimeout(0.5)
        self.port = self._sock.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        import socket
        while not self._stop.is_set():
            try:
                client, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
            threading.Thread(target=self._pipe, args=(client, upstream, True), daemon=True).start()
            threading.Thread(target=self._pipe, args=(upstream, client, False), daemon=True).start()

    def _pipe(self, src, dst, record):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if record:
                    for line in data.split(b"\r\n"):
                        if line.lower().startswith(b"accept:"):
                            self.accepts.append(line[7:].strip().decode())
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(2)
                except OSError:
                    pass
            src.close()

    def close(self):
        self._stop.set()
        self._sock.close()


@unittest.skipUnless(prometheus_available(), "the prometheus package is not installed")
class PrometheusScrapesSfprom(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.org = StandInOrg(cases=CASES, orders=ORDERS).start()
        env = dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=cls.org.url)
        cls.exporter = harness.Exporter(env=env)
        cls.exporter.wait_listening()

    @classmethod
    def tearDownClass(cls):
        cls.exporter.stop()
        cls.org.stop()

    def test_promtool_accepts_the_text_exposition(self):
        status, headers, body = self.exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        check = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True, timeout=60)
        remarks = [l for l in (check.stdout + check.stderr).decode().splitlines() if l.strip()]
        # The two Salesforce counters keep their established names, without the _total suffix.
        unexpected = [r for r in remarks if not r.startswith(("salesforce_cases", "salesforce_orders"))]
        self.assertEqual(unexpected, [], remarks)

    def scrape_with_prometheus(self, extra_flags):
        relay = RelayRecorder(self.exporter.port)
        workdir = tempfile.mkdtemp()
        try:
            config = os.path.join(workdir, "prometheus.yml")
            with open(config, "w") as f:
                f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                        "scrape_configs:\n  - job_name: sfprom\n    static_configs:\n"
                        f"      - targets: ['127.0.0.1:{relay.port}']\n")
            proc = subprocess.Popen(
                ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={workdir}/data",
                 "--web.listen-address=127.0.0.1:0", *extra_flags],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=workdir)
            try:
                api = self.wait_for_api(proc)
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    up = self.query(api, "up")
                    if up and up[0]["value"][1] == "1" and self.query(api, "count(salesforce_orders)"):
                        break
                    time.sleep(0.25)
                return api, relay.accepts, {
                    q: self.query(api, q) for q in
                    ("up", "count(salesforce_cases)", "sum(salesforce_cases)",
                     "count(salesforce_orders)", "sum(salesforce_orders)",
                     'salesforce_cases{recordtype="Service Clients"}')}
            finally:
                proc.kill()
                proc.wait()
        finally:
            relay.close()
            shutil.rmtree(workdir, ignore_errors=True)

    def wait_for_api(self, proc):
        return harness.wait_for_prometheus(proc)

    def query(self, api, expr):
        return harness.prometheus_query(api, expr)

    def check_results(self, results):
        value = lambda q: results[q][0]["value"][1] if results[q] else None
        self.assertEqual(value("up"), "1")
        self.assertEqual(value("count(salesforce_cases)"), str(len(CASES)))
        self.assertEqual(value("sum(salesforce_cases)"), str(sum(r["expr0"] for r in CASES)))
        self.assertEqual(value("count(salesforce_orders)"), str(len(ORDERS)))
        self.assertEqual(value("sum(salesforce_orders)"), str(sum(r["expr0"] for r in ORDERS)))
        labels = results['salesforce_cases{recordtype="Service Clients"}'][0]["metric"]
        self.assertEqual(labels["category"], "<nil>")
        self.assertEqual(labels["ressource"], "Bruno Lefèvre")

    def test_text_negotiation(self):
        _, accepts, results = self.scrape_with_prometheus([])
        self.check_results(results)
        # Prometheus asks for OpenMetrics first, which sfprom answers with the text format.
        self.assertTrue(accepts and accepts[0].startswith(("application/openmetrics-text", "text/plain")), accepts)

    def test_protobuf_negotiation(self):
        _, accepts, results = self.scrape_with_prometheus(["--enable-feature=native-histograms"])
        self.check_results(results)
        self.assertTrue(accepts and accepts[0].startswith("application/vnd.google.protobuf"), accepts)


if __name__ == "__main__":
    unittest.main()
