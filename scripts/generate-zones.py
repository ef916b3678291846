#!/usr/bin/env python3
"""Generates the shipped zone files from the WHOIS server table and the RDAP bootstrap data.

Every zone with an RDAP base (https) or a port-43 server gets a file: its RDAP bases first, then its WHOIS
server, each active. Zones with neither are listed on the help page between the generated-section markers,
with the reason. Run it from anywhere after refreshing the sources under data/:

    scripts/generate-zones.py            # rewrites data/zones/, data/zone-set.txt and docs/help.html
    scripts/generate-zones.py --check    # fails when the committed files differ from what it would write

Only the standard library is used.
"""

import argparse
import html
import json
import os
import re
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LABEL = re.compile(r"^(?!-)[a-z0-9-]{1,63}(?<!-)$")
HOST = re.compile(r"^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+(:[0-9]{1,5})?$")
KINDS = {"whois", "thin", "referral", "web", "none"}
BEGIN = "<!-- generated: zones without a service -->"
END = "<!-- end of generated list -->"


class DataError(Exception):
    pass


def valid_zone(zone):
    return len(zone) <= 253 and all(LABEL.match(label) for label in zone.split("."))


def data_rows(path):
    """Yields (line number, fields) for every row that is not a comment or blank."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n").rstrip("\r")
            if not line.strip() or line.startswith("#"):
                continue
            yield number, line.split("\t")


def header_comments(path):
    with open(path, encoding="utf-8") as f:
        return [line[1:].strip() for line in f if line.startswith("#")]


def read_whois_table(path):
    table = {}
    for number, fields in data_rows(path):
        where = f"{os.path.basename(path)}:{number}"
        if len(fields) < 2:
            raise DataError(f"{where}: expected zone, kind and server")
        zone, kind = fields[0].strip().lower(), fields[1].strip()
        server = fields[2].strip() if len(fields) > 2 else ""
        if not valid_zone(zone):
            raise DataError(f"{where}: '{zone}' is not a zone name")
        if kind not in KINDS:
            raise DataError(f"{where}: unknown kind '{kind}'")
        if zone in table:
            raise DataError(f"{where}: zone '{zone}' appears twice")
        if kind in ("whois", "thin", "referral"):
            server = server.lower()
            if not HOST.match(server):
                raise DataError(f"{where}: '{server}' is not a server name")
        elif kind == "web" and not re.match(r"^https?://\S+$", server):
            raise DataError(f"{where}: a web row needs the form's http(s) address")
        table[zone] = (kind, server)
    return table


def https_base(url):
    url = url.strip()
    if not re.match(r"^https://[^\s/?#]+(/\S*)?$", url, re.IGNORECASE):
        return None
    return url if url.endswith("/") else url + "/"


def read_bootstrap(path):
    """zone -> https bases, in the file's order. Plain-http bases are left out: RDAP is asked over TLS only."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    services = data.get("services")
    if not isinstance(services, list):
        raise DataError(f"{os.path.basename(path)}: no services list")
    bases = {}
    for entry in services:
        if not (isinstance(entry, list) and len(entry) >= 2 and all(isinstance(x, list) for x in entry[:2])):
            raise DataError(f"{os.path.basename(path)}: a service is not [[zones], [bases]]")
        secure = [b for b in (https_base(u) for u in entry[1] if isinstance(u, str)) if b]
        for zone in entry[0]:
            zone = str(zone).strip().lower()
            if valid_zone(zone) and secure:
                bases.setdefault(zone, [])
                bases[zone] += [b for b in secure if b not in bases[zone]]
    return bases, str(data.get("publication", "unknown"))


def read_overrides(path, bases):
    for number, fields in data_rows(path):
        zone = fields[0].strip().lower()
        base = https_base(fields[1]) if len(fields) > 1 else None
        if not valid_zone(zone) or not base:
            raise DataError(f"{os.path.basename(path)}:{number}: expected a zone and an https base URL")
        bases.setdefault(zone, [])
        if base not in bases[zone]:
            bases[zone].append(base)


def read_second_level(path, table):
    extra = {}
    for number, fields in data_rows(path):
        zone = fields[0].strip().lower()
        parent = fields[1].strip().lower() if len(fields) > 1 else ""
        if not valid_zone(zone) or not zone.endswith("." + parent):
            raise DataError(f"{os.path.basename(path)}:{number}: expected a second-level zone and its parent")
        if zone not in table:
            extra[zone] = parent
    return extra


def whois_host(table, zone):
    kind, server = table.get(zone, ("none", ""))
    return server if kind in ("whois", "thin", "referral") else None


def build(table, bases, second_level):
    """zone -> hosts in the order they are asked, and zone -> reason for the zones left out."""
    zones, missing = {}, {}
    for zone in sorted(set(table) | set(bases)):
        hosts = list(bases.get(zone, []))
        if (server := whois_host(table, zone)) is not None:
            hosts.append(server)
        if hosts:
            zones[zone] = hosts
        else:
            kind, server = table[zone]
            missing[zone] = ("web", server) if kind == "web" else ("none", "")
    for zone, parent in sorted(second_level.items()):
        hosts = list(bases.get(parent, []))
        if (server := whois_host(table, parent)) is not None:
            hosts.append(server)
        if hosts:
            zones[zone] = hosts
    return zones, missing


def unicode_zone(zone):
    labels = []
    for label in zone.split("."):
        if label.startswith("xn--"):
            try:
                label = label[4:].encode("ascii").decode("punycode")
            except UnicodeError:
                pass
        labels.append(label)
    return ".".join(labels)


def zone_file_text(hosts):
    return "".join(f"[{h}]\nStatus=Active\n" for h in hosts)


def help_section(missing, whois_date, publication):
    lines = [BEGIN,
             f"<p>From the WHOIS server table ({html.escape(whois_date)}) and the RDAP bootstrap file of "
             f"{html.escape(publication[:10])}: {len(missing)} zones have neither a WHOIS server nor an RDAP "
             "service, so no zone file is shipped for them.</p>",
             "<table>", "<tr><th>Zone</th><th>Why</th></tr>"]
    for zone, (kind, url) in sorted(missing.items()):
        shown = unicode_zone(zone)
        name = html.escape(shown) + (f" ({zone})" if shown != zone else "")
        if kind == "web":
            why = f'web form only: <a href="{html.escape(url, quote=True)}">{html.escape(url)}</a>'
        else:
            why = "no WHOIS or RDAP service known"
        lines.append(f"<tr><td>.{name}</td><td>{why}</td></tr>")
    lines += ["</table>", END]
    return "\n".join(lines)


def replace_section(page, section):
    start, stop = page.find(BEGIN), page.find(END)
    if start < 0 or stop < start:
        raise DataError("the help page has no generated-section markers")
    return page[:start] + section + page[stop + len(END):]


def write_if_changed(path, text, check, changed):
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    if old == text:
        return
    changed.append(path)
    if check:
        return
    directory = os.path.dirname(path) or "."
    fd, temp = tempfile.mkstemp(dir=directory, prefix=".gen-")
    with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.chmod(temp, 0o644)
    os.replace(temp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--whois", default=os.path.join(ROOT, "data/sources/whois-servers.tsv"))
    parser.add_argument("--second-level", default=os.path.join(ROOT, "data/sources/second-level.tsv"))
    parser.add_argument("--bootstrap", default=os.path.join(ROOT, "data/rdap/dns.json"))
    parser.add_argument("--overrides", default=os.path.join(ROOT, "data/rdap/overrides.tsv"))
    parser.add_argument("--out", default=os.path.join(ROOT, "data/zones"))
    parser.add_argument("--stamp", default=os.path.join(ROOT, "data/zone-set.txt"))
    parser.add_argument("--help-page", default=os.path.join(ROOT, "docs/help.html"))
    parser.add_argument("--check", action="store_true", help="change nothing; fail when a file would change")
    args = parser.parse_args()

    try:
        table = read_whois_table(args.whois)
        bases, publication = read_bootstrap(args.bootstrap)
        read_overrides(args.overrides, bases)
        second_level = read_second_level(args.second_level, table)
        zones, missing = build(table, bases, second_level)
        comments = header_comments(args.whois)
        dated = [m for m in (re.search(r"whois client ([\w.]+) \((\w+ \d{4})\)", c) for c in comments) if m]
        whois_date = f"Debian whois {dated[0][1]}, {dated[0][2]}" if dated else "undated"

        new_page = None
        if args.help_page:
            with open(args.help_page, encoding="utf-8") as f:
                new_page = replace_section(f.read(), help_section(missing, whois_date, publication))

        changed = []
        os.makedirs(args.out, exist_ok=True)
        wanted = {f"{zone}.ini": zone_file_text(hosts) for zone, hosts in zones.items()}
        for name, text in sorted(wanted.items()):
            write_if_changed(os.path.join(args.out, name), text, args.check, changed)
        for name in sorted(os.listdir(args.out)):
            if name.endswith(".ini") and name not in wanted:
                changed.append(os.path.join(args.out, name))
                if not args.check:
                    os.remove(os.path.join(args.out, name))

        stamp = (f"# The shipped zone files, written by scripts/generate-zones.py; edit the sources, not the files.\n"
                 f"whois-table\t{whois_date}\n"
                 f"rdap-bootstrap\t{publication}\n"
                 f"zones\t{len(zones)}\n"
                 f"without-service\t{len(missing)}\n")
        write_if_changed(args.stamp, stamp, args.check, changed)
        if new_page is not None:
            write_if_changed(args.help_page, new_page, args.check, changed)
    except (DataError, OSError, ValueError) as e:
        print(f"generate-zones: {e}", file=sys.stderr)
        return 1

    if args.check and changed:
        print("generate-zones: out of date: " + ", ".join(os.path.relpath(p) for p in changed[:10]), file=sys.stderr)
        return 1
    print(f"{len(zones)} zones, {len(missing)} without a service" + ("" if args.check else f", {len(changed)} files changed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
