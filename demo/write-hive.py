#!/usr/bin/python3
"""Writes the demo's machine settings in the registry stand-in's hive format: where the
configuration is, the generic recipient's key file, and the event log's registration
that an installer makes.

usage: write-hive.py HIVE CONFIG LIBRARY GENERIC_KEY
"""
import json
import os
import sys

hive, config, library, generic = sys.argv[1:5]


def text(name, data):
    return {"name": name, "type": "REG_SZ", "data": data}


keys = [
    {"path": "SOFTWARE\\SOR_VANE", "values": [text("ConfigFile", config), text("GenericRecipientKey", generic)]},
    {"path": "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane",
     "values": [text("CustomSD", "O:BAG:SYD:(A;;0x3;;;AU)")]},
    {"path": "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane\\Sorvane",
     "values": [text("EventMessageFile", library)]},
]
os.makedirs(os.path.dirname(hive), exist_ok=True)
with open(hive, "w", encoding="utf-8") as f:
    json.dump({"format": "Sorvane registry hive", "version": 1, "keys": keys}, f, indent=2)
    f.write("\n")
