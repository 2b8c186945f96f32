#!/usr/bin/python3
"""Checks what the demo's Office walks left, with readers that are not ours.

usage: accept_office.py FOLDER

FOLDER is the demo's folder (scripts/demo --dir). Prints one line per check and exits
non-zero when one failed.
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

import docx
import openpyxl

from checks import check, finish

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
folder = sys.argv[1]
files = os.path.join(folder, "files")
with open(os.path.join(top, "demo", "configuration.json"), encoding="utf-8") as f:
    config = json.load(f)
key = config["sorvane_control"]["propertyKeyName"]

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
P = "{http://schemas.openxmlformats.org/presentationml/2006/main}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
LABEL_NS = "urn:pellomar:sorvane:stanag4774:1"


def marking(text):
    try:
        value = json.loads(text)
        return value if isinstance(value, dict) else {}
    except (TypeError, ValueError):
        return {}


def custom_property(z, name):
    if "docProps/custom.xml" not in z.namelist():
        return None
    for prop in ET.fromstring(z.read("docProps/custom.xml")):
        if prop.get("name") == name:
            return "".join(prop.itertext())
    return None


def label_items(z):
    """The custom XML items in the label's namespace."""
    found = []
    for name in z.namelist():
        if re.fullmatch(r"customXml/item\d+\.xml", name):
            root = ET.fromstring(z.read(name))
            if root.tag.startswith("{" + LABEL_NS + "}"):
                found.append("".join(root.itertext()))
    return found


# ---- Word: report.docx after the walk ---------------------------------------------------
report = os.path.join(files, "report.docx")
with zipfile.ZipFile(report) as z:
    settings = ET.fromstring(z.read("word/settings.xml"))
    variables = {v.get(W + "name"): v.get(W + "val") for v in settings.iter(W + "docVar")}
    applied = marking(variables.get(key))
    parts = {n: ET.fromstring(z.read(n)) for n in z.namelist()
             if re.fullmatch(r"word/(header|footer)\d+\.xml", n)}
    labels = label_items(z)

check(applied.get("class") == "R" and "BRV" in (applied.get("rel") or []),
      f"report.docx's w:docVar \"{key}\" holds the marking applied in Word (RESTRICTED, released to BRAVO too)")


def locked_controls(root):
    out = []
    for sdt in root.iter(W + "sdt"):
        pr = sdt.find(W + "sdtPr")
        if pr is None:
            continue
        tag = pr.find(W + "tag")
        alias = pr.find(W + "alias")
        lock = pr.find(W + "lock")
        names = {e.get(W + "val") for e in (tag, alias) if e is not None}
        if "Sorvane_Class" in names and lock is not None and lock.get(W + "val") == "sdtContentLocked":
            out.append("".join(t.text or "" for t in sdt.iter(W + "t")))
    return out


headers = [c for n, r in parts.items() if "header" in n for c in locked_controls(r)]
footers = [c for n, r in parts.items() if "footer" in n for c in locked_controls(r)]
check(bool(headers) and bool(footers),
      "report.docx's headers and footers hold a locked w:sdt \"Sorvane_Class\"")
shown = headers[0] if headers else ""
check("RESTRICTED" in shown and "BRAVO" in shown,
      f"the header control shows the applied marking ({shown!r})")


def label_in_line(text):
    ocl = marking(text).get("ocl") or {}
    releases = [v for c in ocl.get("catl") or [] for v in c.get("vals") or []]
    return ocl.get("cls") == "RESTRICTED" and "BRV" in releases


check(len(labels) == 1 and label_in_line(labels[0]),
      "report.docx holds one label item (customXml, the label's namespace), in line with the applied marking")

d = docx.Document(report)
header_text = "\n".join(
    "".join(t.text or "" for t in s.header._element.iter(W + "t")) for s in d.sections)
check(shown != "" and shown in header_text, "python-docx opens report.docx; its headers hold the marking text")
body = "\n".join(p.text for p in d.paragraphs)
check("Sales grew" in body and "typed in Word" in body,
      "python-docx reads report.docx's text with the paragraph typed in Word")

# ---- Excel: the workbook's header -------------------------------------------------------
budget = os.path.join(files, "budget.xlsx")
wb = openpyxl.load_workbook(budget)
ws = wb["Budget"]
header = ws.oddHeader.center.text or ""
check("RESTRICTED" in header, f"openpyxl reads budget.xlsx's centre header ({header!r})")
check(ws["B2"].value == 1200, "budget.xlsx keeps its cells")
with zipfile.ZipFile(budget) as z:
    check(marking(custom_property(z, key)).get("class") == "R",
          "budget.xlsx's custom property holds the quick-select marking")

# ---- PowerPoint: the "Sorvane" shape, its tag and the property --------------------------
deck = os.path.join(files, "deck.pptx")
shape_text, tagged = "", False
with zipfile.ZipFile(deck) as z:
    for name in sorted(n for n in z.namelist() if re.fullmatch(r"ppt/slides/slide\d+\.xml", n)):
        root = ET.fromstring(z.read(name))
        for sp in root.iter(P + "sp"):
            nv = sp.find(f"{P}nvSpPr/{P}cNvPr")
            if nv is not None and nv.get("name") == "Sorvane":
                shape_text = "".join(t.text or "" for t in sp.iter(A + "t"))
        rels_name = name.replace("slides/", "slides/_rels/") + ".rels"
        if rels_name in z.namelist():
            for rel in ET.fromstring(z.read(rels_name)):
                if rel.get("Type", "").endswith("/tags"):
                    target = os.path.normpath(os.path.join("ppt/slides", rel.get("Target"))).replace(os.sep, "/")
                    for tag in ET.fromstring(z.read(target)).iter(P + "tag"):
                        if "SORVANE" in (tag.get("name") or "").upper() and tag.get("val"):
                            tagged = True
    prop = marking(custom_property(z, key))
# The walk's quick-select entry R replaced the default marking the new slide got.
real = {c["class"]: c["real"] for c in config["classifications"]}
check(prop.get("class") == "R", "deck.pptx's custom property holds the quick-select marking (R)")
check(real["R"] in shape_text,
      f"deck.pptx has a \"Sorvane\" shape with the marking text ({shape_text!r})")
check(tagged, "deck.pptx's slide carries the add-in's tag")

# ---- the ribbon: quick-select captions only after the start-up load's refresh ---------
# The host prints what each ribbon shows at every refresh: "ribbon ID refresh N" and one
# line "ribbon ID refresh N: svQSk \"label\"" per visible quick-select control; refresh 0
# is the ribbon as first shown, before the configuration is loaded.
with open(os.path.join(folder, "demo.log"), encoding="utf-8", errors="replace") as f:
    log = f.read()
captions = {e.get(k) for e in config["quickSelect"] for k in ("display", "title")} - {None, ""}
line = re.compile(r'^ribbon (\S+) refresh (\d+): (svQS\d+) "((?:[^"\\]|\\.)*)"\s*$')
for ribbon in ("Microsoft.Word.Document", "Microsoft.Excel.Workbook", "Microsoft.PowerPoint.Presentation"):
    runs = [r for r in log.split("$ sorvane_office_host")[1:] if f"ribbon {ribbon} refresh 0" in r]
    ok = bool(runs)
    for run in runs:
        shown = {}
        for l in run.splitlines():
            m = line.match(l.strip())
            if m and m.group(1) == ribbon and m.group(4):
                shown.setdefault(int(m.group(2)), []).append(m.group(4))
        first = shown.get(0, [])
        later = [c for n, labels in shown.items() if n > 0 for c in labels]
        ok = ok and not first and any(c in captions for c in later)
    check(ok, f"{ribbon}: the quick-select captions appear only after the start-up load's refresh")

# ---- the event log: the reads and saves of the walks, by application ------------------
events = subprocess.run([os.path.join(top, "scripts", "eventlog"), "--raw", "--file",
                         os.path.join(folder, "install", "eventlog.jsonl")],
                        capture_output=True, text=True).stdout
seen = set()
for raw in events.splitlines():
    try:
        event = json.loads(raw)
    except ValueError:
        continue
    inserts = event.get("inserts") or [""]
    seen.add((event.get("id"), inserts[0]))
check((1001, "Word") in seen and (1002, "Word") in seen,
      "scripts/eventlog shows Word's 1001 (the classified report opened) and 1002 (saved)")
check((1002, "Excel") in seen and (1002, "PowerPoint") in seen,
      "scripts/eventlog shows the 1002 saves of Excel and PowerPoint")
if os.path.exists(os.path.join(top, "demo", "outlook.sh")):
    check(any(i == 1003 for i, _ in seen), "scripts/eventlog shows 1003 (a mail sent)")

finish("accept_office")
