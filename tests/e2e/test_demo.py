"""The demo (scripts/demo) as a reader of the README runs it, with the binary under test: a port asked
for that is in use stops it at once naming the port, without one it serves sfprom and Prometheus on
free ports, and an sfprom that exits at start is reported with its own log."""
import os
import re
import socket
import subprocess
import tempfile
import unittest

from e2e import harness

DEMO = os.path.join(harness.ROOT, "scripts", "demo")


def demo(*args, **env):
    """Runs the demo to its end against the stand-in org; (status, standard output, standard error)."""
    full_env = {k: v for k, v in os.environ.items()
                if not k.startswith(("SALESFORCE_", "SFPROM_")) and k not in ("PORT", "PROMETHEUS_PORT")}
    full_env.update(SFPROM_BIN=harness.binary(), **env)
    done = subprocess.run(["bash", DEMO, *args], env=full_env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=180)
    return done.returncode, done.stdout, done.stderr


def hold(port=0):
    """A socket listening on port (0: one the kernel picks), or None when the port is taken already."""
    s = socket.socket()
    try:
        s.bind(("", port))
    except OSError:
        s.close()
        return None
    s.listen()
    return s


class DemoTest(unittest.TestCase):
    def test_a_busy_port_asked_for_stops_it_naming_the_port(self):
        held = hold()
        self.addCleanup(held.close)
        port = str(held.getsockname()[1])
        for args, env, setting in (((), {"PORT": port}, "PORT"),
                                   (("--port", port), {}, "--port"),
                                   (("--prometheus",), {"PROMETHEUS_PORT": port}, "PROMETHEUS_PORT")):
            with self.subTest(setting=setting):
                status, out, err = demo("--once", *args, **env)
                self.assertEqual(status, 1, err)
                self.assertIn(f"scripts/demo: port {port} ({setting}) is in use", err)
                self.assertNotIn("stand-in Salesforce org", out)  # nothing started

    def test_without_ports_asked_for_it_serves_on_free_ones(self):
        for port in (3000, 9090):  # the usual ones, taken here whoever holds them
            held = hold(port)
            if held:
                self.addCleanup(held.close)
        status, out, err = demo("--once", "--prometheus")
        self.assertEqual(status, 0, err)
        sfprom = int(re.search(r"^== curl -s http://localhost:(\d+)/metrics ==$", out, re.MULTILINE).group(1))
        prometheus = int(re.search(r"^Prometheus at http://localhost:(\d+) ", out, re.MULTILINE).group(1))
        self.assertNotIn(sfprom, (3000, 9090, prometheus))
        self.assertNotIn(prometheus, (3000, 9090))
        self.assertRegex(out, r"\nsalesforce_cases\{")
        self.assertIn('== up{job="sfprom"} ==\n  {} 1\n', out)
        self.assertIn(f"Server start and listen on port {sfprom} ...", err)

    def test_an_sfprom_that_exits_at_start_is_shown_with_its_log(self):
        with tempfile.NamedTemporaryFile("w", suffix=".yml") as config:
            config.write("metrics:\n  - nmae: salesforce_cases\n")
            config.flush()
            status, out, err = demo("--once", "--config", config.name)
        self.assertEqual(status, 1, err)
        self.assertRegex(err, r"scripts/demo: sfprom \(port \d+\) exited with status 1 before serving; its log:\n"
                              rf"  .* configuration error: {re.escape(config.name)}:2:5: unknown key \"nmae\"")
        self.assertNotIn("== curl", out)


if __name__ == "__main__":
    unittest.main()
