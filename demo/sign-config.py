#!/usr/bin/python3
"""Signs the demo configuration with the openssl command line.

The signed bytes are the configuration without version_control.signature in its
canonical form. The demo configuration is ASCII and holds integers only, so sorted,
compact JSON is that form. The signature is ECDSA over SHA-512 with the P-521 key,
written as Base64 of r and s, 66 bytes each.

usage: sign-config.py UNSIGNED KEY OUTPUT [--tamper]
"""
import base64
import json
import subprocess
import sys


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def der_integers(der):
    # SEQUENCE { INTEGER r, INTEGER s }
    def length(data, at):
        first = data[at]
        if first < 0x80:
            return first, at + 1
        count = first & 0x7F
        return int.from_bytes(data[at + 1:at + 1 + count], "big"), at + 1 + count

    if der[0] != 0x30:
        raise ValueError("not a DER sequence")
    _, at = length(der, 1)
    numbers = []
    for _ in range(2):
        if der[at] != 0x02:
            raise ValueError("not a DER integer")
        size, at = length(der, at + 1)
        numbers.append(int.from_bytes(der[at:at + size], "big"))
        at += size
    return numbers


def check_plain(value, where="configuration"):
    if isinstance(value, float):
        raise SystemExit(f"sign-config: {where} holds a non-integer number")
    if isinstance(value, str) and not value.isascii():
        raise SystemExit(f"sign-config: {where} holds a non-ASCII text")
    if isinstance(value, dict):
        for k, v in value.items():
            check_plain(k, where)
            check_plain(v, f"{where}.{k}")
    if isinstance(value, list):
        for i, v in enumerate(value):
            check_plain(v, f"{where}[{i}]")


def main():
    if len(sys.argv) not in (4, 5):
        raise SystemExit(__doc__)
    unsigned, key, output = sys.argv[1:4]
    tamper = len(sys.argv) == 5 and sys.argv[4] == "--tamper"
    with open(unsigned, encoding="ascii") as f:
        config = json.load(f)
    check_plain(config)
    config["version_control"].pop("signature", None)
    der = subprocess.run(["openssl", "dgst", "-sha512", "-sign", key], input=canonical(config),
                         check=True, capture_output=True).stdout
    r, s = der_integers(der)
    config["version_control"]["signature"] = base64.b64encode(r.to_bytes(66, "big") + s.to_bytes(66, "big")).decode()
    if tamper:
        # Changed after signing: the system must refuse it.
        config["version_control"]["versionNumber"] += "-changed"
    with open(output, "w", encoding="ascii") as f:
        json.dump(config, f, indent=2)
        f.write("\n")


main()
