#!/usr/bin/python3
"""Prints the marking a file stores, read with readers that are not ours: the custom
property of an Office package (zipfile, xml.etree), the PDF's metadata (pdfinfo -meta),
the manifest of a container (zipfile, json). "unclassified" when none is stored.

usage: read-marking.py FILE [PROPERTY]
"""
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

path = sys.argv[1]
name = sys.argv[2] if len(sys.argv) > 2 else "SorvaneMarking"


def office(path):
    with zipfile.ZipFile(path) as z:
        if "docProps/custom.xml" not in z.namelist():
            return None
        root = ET.fromstring(z.read("docProps/custom.xml"))
    for prop in root:
        if prop.get("name") == name:
            return "".join(prop.itertext())
    return None


def pdf(path):
    out = subprocess.run(["pdfinfo", "-meta", path], capture_output=True, text=True).stdout
    # Lines "name=value"; a later update's line stands over an earlier one.
    found = None
    for line in out.splitlines():
        if line.startswith(name + "="):
            found = line[len(name) + 1:].strip() or None
    return found


def container(path):
    # The manifest's marking assertion; the container is not opened.
    with zipfile.ZipFile(path) as z:
        manifest = json.loads(z.read("0.manifest.json"))
    assertions = manifest.get("assertions")
    marking = assertions.get("oRIVA") if isinstance(assertions, dict) else None
    return json.dumps(marking) if marking else None


try:
    lower = path.lower()
    if lower.endswith(".tdf"):
        found = container(path)
    elif lower.endswith(".pdf"):
        found = pdf(path)
    elif zipfile.is_zipfile(path):
        found = office(path)
    else:
        found = None
except Exception as e:  # the summary names the file's trouble rather than stopping
    found = f"(unreadable: {e})"
print(found if found else "unclassified")
