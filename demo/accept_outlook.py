#!/usr/bin/python3
"""Checks what the demo's mail walk left, with readers that are not ours.

usage: accept_outlook.py FOLDER [PROPERTY]

FOLDER is the demo's folder (scripts/demo --dir); its sent/ folder holds the mails the
walk sent, one RFC 5322 file each. PROPERTY is the marking header's name (the
configuration's property key, "SorvaneMarking" unless given). Exits non-zero naming
each check that failed.
"""
import email
import email.policy
import email.utils
import glob
import json
import os
import re
import subprocess
import sys

from checks import check, finish

folder = sys.argv[1]
name = sys.argv[2] if len(sys.argv) > 2 else "SorvaneMarking"
top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def marking_of(text):
    try:
        value = json.loads(text)
    except (TypeError, ValueError):
        return None
    return value if isinstance(value, dict) else None


# The class names of the demo's configuration: the banner shows the name, the subject
# the code.
with open(os.path.join(top, "demo", "configuration.json"), encoding="utf-8") as f:
    names = {c["class"]: c["real"] for c in json.load(f)["classifications"]}

mails = sorted(glob.glob(os.path.join(folder, "sent", "*.eml")))
check(len(mails) == 2, f"two sent mails in sent/ (found {len(mails)})")
subjects = []
for path in mails:
    label = os.path.basename(path)
    with open(path, "rb") as f:
        mail = email.message_from_binary_file(f, policy=email.policy.default)
    check(not [d for part in mail.walk() for d in part.defects], f"{label}: Python's email reads it without defects")
    check(bool(mail["From"]) and bool(mail["To"]), f"{label}: has From and To")
    try:
        dated = email.utils.parsedate_to_datetime(mail["Date"]) is not None
    except (TypeError, ValueError):
        dated = False
    check(dated, f"{label}: has a Date that reads")
    marking = marking_of(mail[name])
    check(marking is not None and marking.get("class") in names,
          f"{label}: the {name} header holds a marking of a configured class")
    cls = (marking or {}).get("class")
    subject = str(mail["Subject"] or "")
    subjects.append(subject)
    bracket = re.match(r"\[([^\]]+)\] ", subject)
    check(bracket is not None and bracket.group(1) == cls,
          f"{label}: the subject {subject!r} begins with the header's class in brackets")
    version = str(mail["xSorvaneVersion"] or "")
    check(re.fullmatch(r"SorvaNE v\d+\.\d+\.\d+", version.strip()) is not None,
          f"{label}: the xSorvaneVersion header {version!r} names the version")
    body = mail.get_body(("plain",))
    text = body.get_content() if body is not None else ""
    first = next((line.strip() for line in text.splitlines() if line.strip()), "")
    check(cls in names and first.startswith(names[cls]),
          f"{label}: the body's banner {first!r} shows the class's name")
    check(not any(h.lower().startswith("x-sorvane") for h in mail.keys()),
          f"{label}: no working property left as a header")

check(len(subjects) == 2 and subjects[0].startswith("[R] "),
      "the first mail went out with the quick-select entry's class R")

# The event log: both sends, and the refused send of the mail whose prefix was deleted.
eventlog = os.path.join(folder, "install", "eventlog.jsonl")


def events(number):
    return subprocess.run([os.path.join(top, "scripts", "eventlog"), "--file", eventlog, "--id", str(number)],
                          capture_output=True, text=True).stdout


check("Reason: BodyMarkingInvalid" in events(1004), "scripts/eventlog shows 1004 with the reason BodyMarkingInvalid")
check(events(1003).count("  1003  ") >= 2, "scripts/eventlog shows 1003 for both sent mails")

finish("accept_outlook")
