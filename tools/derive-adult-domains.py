#!/usr/bin/env python3
"""Derives resources/adult-domains.txt from a hosts-file list of adult sites.

    tools/derive-adult-domains.py SOURCE_HOSTS_FILE [OUTPUT]

Each hosts-file line ("0.0.0.0 host" or "127.0.0.1 host") gives the host right after its address, as the
catalogue's own line rule reads it; any other non-comment line is taken whole. The host is lower-cased, one
leading "www." and the full stops at both ends are dropped, and only plain domain names are kept (letters,
digits and hyphens in at least two labels), so that every line of the catalogue is a domain exactly as the
application's normaliser would give it back. The result is de-duplicated, sorted and written one domain a
line after a header naming the source and its licence (the licence text sits beside the catalogue as
adult-domains.LICENSE). Run it again on a newer copy of the list to refresh the catalogue.
"""

import re
import sys
from pathlib import Path

DOMAIN = re.compile(r"[a-z0-9-]+(\.[a-z0-9-]+)+")

HEADER = """\
# Adult domains blocked by Morvane's adult-content protection, one a line.
# Derived by tools/derive-adult-domains.py from the list "pornography-hosts"
# (Copyright (c) 2016 Sinfonietta), published under the MIT licence; its text is in
# adult-domains.LICENSE beside this file.
"""


def domain_of(line):
    line = line.strip()
    if not line or line.startswith("#"):
        return None
    if line.startswith("0.0.0.0 ") or line.startswith("127.0.0.1 "):
        words = line.split(" ")
        words = [w for w in words if w]
        if len(words) < 2:
            return None
        line = words[1]
    host = line.lower().strip(".")
    # The application drops one leading "www." from what it reads; dropping them all here makes every line
    # read back as itself.
    while host.startswith("www."):
        host = host[4:].strip(".")
    return host if DOMAIN.fullmatch(host) else None


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    source = Path(argv[1])
    output = Path(argv[2]) if len(argv) == 3 else Path(__file__).resolve().parent.parent / "resources" / "adult-domains.txt"
    domains = set()
    for line in source.read_text(encoding="utf-8").splitlines():
        domain = domain_of(line)
        if domain:
            domains.add(domain)
    output.write_text(HEADER + "".join(d + "\n" for d in sorted(domains)), encoding="utf-8")
    print(f"{len(domains)} domains written to {output}")


if __name__ == "__main__":
    main(sys.argv)
