#!/usr/bin/python3
"""Checks what a demo run left, with readers that are not ours.

usage: accept.py FOLDER [PROPERTY]

FOLDER is the demo's folder (scripts/demo --dir). Exits non-zero naming each check that
failed.
"""
import hashlib
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

import docx
import openpyxl

from checks import check, finish

folder = sys.argv[1]
name = sys.argv[2] if len(sys.argv) > 2 else "SorvaneMarking"
files = os.path.join(folder, "files")
received = os.path.join(folder, "received")


def custom_property(path):
    with zipfile.ZipFile(path) as z:
        if "docProps/custom.xml" not in z.namelist():
            return None
        root = ET.fromstring(z.read("docProps/custom.xml"))
    for prop in root:
        if prop.get("name") == name:
            return "".join(prop.itertext())
    return None


def run(*args):
    return subprocess.run(args, capture_output=True, text=True)


def marking_is(text, cls):
    try:
        return json.loads(text).get("class") == cls
    except (TypeError, ValueError):
        return False


report = os.path.join(files, "report.docx")
budget = os.path.join(files, "budget.xlsx")
notice = os.path.join(files, "notice.pdf")

# The Office walks change report.docx and budget.xlsx later; the demo keeps them as the
# tool left them.
before = os.path.join(folder, "before-office")
if os.path.isdir(before):
    report = os.path.join(before, "report.docx")
    budget = os.path.join(before, "budget.xlsx")

# The classified report: python-docx opens it, its custom property holds the marking.
check("Sales grew" in "\n".join(p.text for p in docx.Document(report).paragraphs),
      "python-docx opens the classified report.docx with its text")
check(marking_is(custom_property(report), "R"), "report.docx's custom property holds the marking")

# The cleared budget: openpyxl opens it, no marking is stored.
wb = openpyxl.load_workbook(budget)
check(wb["Budget"]["B2"].value == 1200, "openpyxl opens budget.xlsx with its cells")
check(custom_property(budget) in (None, ""), "after clear budget.xlsx stores no marking")

# The PDF: pdfinfo -meta shows the marking line, qpdf --check passes.
meta = run("pdfinfo", "-meta", notice).stdout
lines = [l for l in meta.splitlines() if l.startswith(name + "=")]
check(bool(lines) and marking_is(lines[-1][len(name) + 1:], "R"), "pdfinfo -meta shows notice.pdf's marking line")
check(any(l.startswith("STANAG4774=") for l in meta.splitlines()), "pdfinfo -meta shows the STANAG4774 line")
check(run("qpdf", "--check", notice).returncode == 0, "qpdf --check passes on notice.pdf")

# The container and what was extracted from it elsewhere.
container = os.path.join(received, "report.docx.tdf")
listing = run("unzip", "-l", container).stdout
check(all(e in listing for e in ("0.manifest.json", "0.payload")), "unzip -l lists the container's entries")
extracted = os.path.join(received, "report.docx")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


check(os.path.exists(extracted) and digest(extracted) == digest(report),
      "the extracted file equals the classified original byte for byte")

# The event log holds the writes and reads of the walk.
events = []
with open(os.path.join(folder, "install", "eventlog.jsonl"), encoding="utf-8") as f:
    for line in f:
        try:
            events.append(json.loads(line))
        except ValueError:
            pass
ids = [e.get("id") for e in events]
check(1002 in ids, "the event log holds a write event")
if os.path.isdir(os.path.join(folder, "opened")):
    # Only "open" reads a container into a working copy.
    check(1001 in ids, "the event log holds a read event")

# open: the program the scratch association names appended a line, saved back on Ctrl+C.
notes_copy = os.path.join(folder, "opened", "notes.txt")
if os.path.exists(os.path.join(files, "notes.txt.tdf")):
    check(os.path.exists(notes_copy) and "edited by the associated program" in open(notes_copy).read(),
          "after open, Ctrl+C and extract the container holds the program's change")

# The Office walks: their own checks.
check(subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "accept_office.py"), folder]).returncode == 0, "the Office walks' checks (accept_office.py)")
check(subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "accept_outlook.py"), folder, name]).returncode == 0, "the mail walk's checks pass (accept_outlook.py)")

finish("accept")
