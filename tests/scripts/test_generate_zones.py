#!/usr/bin/env python3
"""The zone generator on a small table: each kind of row, the bootstrap and its overrides, second-level
zones, the help page section, refusing bad data, and --check."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "generate-zones.py")

WHOIS = """# zone\tkind\tserver
# Facts gathered from the whois server table of the Debian whois client 9.9 (Mar 2031) and its new-gTLD list.
com\tthin\twhois.verisign-grs.com
me\treferral\twhois.nic.me
de\twhois\twhois.denic.de
uk\twhois\twhois.nic.uk
br.com\twhois\twhois.centralnic.net
info\tnone\t
es\tweb\thttps://www.dominios.es/en?a=1&b=<2>
gb\tnone\t
kg\tnone\t
xn--qxam\tweb\thttps://grweb.example/
"""

BOOTSTRAP = {
    "publication": "2031-03-01T00:00:00Z",
    "services": [
        [["com", "net"], ["https://rdap.verisign.com/com/v1/", "http://rdap.verisign.com/com/v1/"]],
        [["info"], ["https://rdap.identitydigital.services/rdap"]],
        [["uk"], ["https://rdap.nominet.uk/uk/"]],
        [["kg"], ["http://rdap.cctld.kg/"]],
        [["xn--p1ai"], ["https://rdap.tcinet.ru/"]],
    ],
}

OVERRIDES = """# zone\tRDAP base URL\tnote
de\thttps://rdap.denic.de/\tDENIC
uk\thttps://rdap.nominet.uk/uk/\talready in the bootstrap
"""

SECOND_LEVEL = """# zone\tparent
co.uk\tuk
br.com\tcom
"""

HELP = "<html><body><h2>Zones without a service</h2>\n<!-- generated: zones without a service -->\nold\n<!-- end of generated list -->\n<h2>RDAP</h2></body></html>\n"


class Generator(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.files = {}
        for name, text in (("whois.tsv", WHOIS), ("dns.json", json.dumps(BOOTSTRAP)), ("overrides.tsv", OVERRIDES),
                           ("second.tsv", SECOND_LEVEL), ("help.html", HELP)):
            self.write(name, text)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        self.files[name] = path

    def run_generator(self, *extra):
        f = self.files
        return subprocess.run([sys.executable, GENERATOR, "--whois", f["whois.tsv"], "--bootstrap", f["dns.json"],
                               "--overrides", f["overrides.tsv"], "--second-level", f["second.tsv"],
                               "--out", os.path.join(self.dir, "zones"), "--stamp", os.path.join(self.dir, "set.txt"),
                               "--help-page", f["help.html"], *extra], capture_output=True, text=True)

    def zone(self, name):
        with open(os.path.join(self.dir, "zones", name + ".ini"), encoding="utf-8") as f:
            return f.read()

    def read(self, name):
        with open(os.path.join(self.dir, name), encoding="utf-8") as f:
            return f.read()

    def test_each_kind_of_row(self):
        result = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        active = lambda *hosts: "".join(f"[{h}]\nStatus=Active\n" for h in hosts)
        cases = {
            "com": active("https://rdap.verisign.com/com/v1/", "whois.verisign-grs.com"),  # thin; http base dropped
            "net": active("https://rdap.verisign.com/com/v1/"),  # bootstrap only
            "me": active("whois.nic.me"),  # referral
            "de": active("https://rdap.denic.de/", "whois.denic.de"),  # override before WHOIS
            "uk": active("https://rdap.nominet.uk/uk/", "whois.nic.uk"),  # override already there: once
            "info": active("https://rdap.identitydigital.services/rdap/"),  # no WHOIS; the slash is added
            "co.uk": active("https://rdap.nominet.uk/uk/", "whois.nic.uk"),  # parent's servers
            "br.com": active("whois.centralnic.net"),  # the table wins: never the com registry's RDAP
            "xn--p1ai": active("https://rdap.tcinet.ru/"),
        }
        for zone, text in cases.items():
            with self.subTest(zone=zone):
                self.assertEqual(self.zone(zone), text)
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "zones"))), sorted(z + ".ini" for z in cases))

        page = self.read("help.html")
        self.assertNotIn("old", page)
        self.assertTrue(page.endswith("<!-- end of generated list -->\n<h2>RDAP</h2></body></html>\n"))
        self.assertIn("<tr><td>.gb</td><td>no WHOIS or RDAP service known</td></tr>", page)
        self.assertIn("<tr><td>.kg</td><td>no WHOIS or RDAP service known</td></tr>", page)  # http-only RDAP
        self.assertIn('web form only: <a href="https://www.dominios.es/en?a=1&amp;b=&lt;2&gt;">', page)
        self.assertIn("<tr><td>.ελ (xn--qxam)</td>", page)
        self.assertIn("4 zones have neither", page)
        stamp = self.read("set.txt")
        self.assertIn("whois-table\tDebian whois 9.9, Mar 2031\n", stamp)
        self.assertIn("rdap-bootstrap\t2031-03-01T00:00:00Z\n", stamp)

    def test_stale_files_go_and_check_reports_drift(self):
        self.assertEqual(self.run_generator().returncode, 0)
        self.assertEqual(self.run_generator("--check").returncode, 0)
        os.remove(os.path.join(self.dir, "zones", "me.ini"))
        with open(os.path.join(self.dir, "zones", "gone.ini"), "w") as f:
            f.write("[whois.gone]\nStatus=Active\n")
        drift = self.run_generator("--check")
        self.assertEqual(drift.returncode, 1)
        self.assertIn("out of date", drift.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "zones", "me.ini")))  # --check writes nothing
        self.assertEqual(self.run_generator().returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "zones", "me.ini")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "zones", "gone.ini")))

    def test_bad_data_is_refused_and_nothing_written(self):
        bad = {
            "whois.tsv": [WHOIS + "bad_zone\twhois\twhois.x.example\n", WHOIS + "xy\twhois\tnot a host\n",
                          WHOIS + "xy\tsometimes\twhois.xy\n", WHOIS + "com\twhois\twhois.again.example\n",
                          WHOIS + "xy\tweb\tftp://x/\n", WHOIS + "../etc\twhois\twhois.x.example\n"],
            "dns.json": ["{", '{"services": 3}', '{"services": [["com"]]}'],
            "overrides.tsv": ["de\thttp://rdap.denic.de/\n", "de\n"],
            "second.tsv": ["co.uk\tcom\n"],
            "help.html": ["<html>no markers</html>"],
        }
        for name, texts in bad.items():
            good = self.read(name)
            for text in texts:
                with self.subTest(file=name, text=text[-40:]):
                    self.write(name, text)
                    result = self.run_generator()
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("generate-zones:", result.stderr)
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "zones")))
            self.write(name, good)


if __name__ == "__main__":
    unittest.main()
