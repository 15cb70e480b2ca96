"""The shipped alerting rules: valid for Prometheus, and firing when and only when they should
(their cases are in deploy/prometheus/alerts_test.yml)."""
import os
import subprocess
import unittest

from e2e import harness

RULES = os.path.join(harness.ROOT, "deploy", "prometheus")


class AlertRulesTest(unittest.TestCase):
    def promtool(self, *args):
        return subprocess.run(["promtool", *args], cwd=RULES, capture_output=True, text=True, timeout=120)

    def test_rules_are_valid_and_pass_their_tests(self):
        for args in (("check", "rules", "alerts.yml"), ("test", "rules", "alerts_test.yml")):
            with self.subTest(args):
                done = self.promtool(*args)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
