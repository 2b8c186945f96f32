#!/usr/bin/python3
"""Writes the demo's machine settings in the registry stand-in's hive format: where the
configuration is, and the event log's registration that an installer makes.

usage: write-hive.py HIVE CONFIG LIBRARY
"""
import json
import os
import sys

hive, config, library = sys.argv[1:4]


def text(name, data):
    return {"name": name, "type": "REG_SZ", "data": data}


keys = [
    {"path": "SOFTWARE\\SOR_VANE", "values": [text("ConfigFile", config)]},
    {"path": "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane",
     "values": [text("CustomSD", "O:BAG:SYD:(A;;0x3;;;AU)")]},
    {"path": "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane\\Sorvane",
     "values": [text("EventMessageFile", library)]},
]
os.makedirs(os.path.dirname(hive), exist_ok=True)
with open(hive, "w", encoding="utf-8") as f:
    json.dump({"format": "Sorvane registry hive", "version": 1, "keys": keys}, f, indent=2)
    f.write("\n")
