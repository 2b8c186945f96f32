#!/usr/bin/python3
"""Writes the demo's sample files with libraries that are not ours.

usage: make-samples.py FOLDER
"""
import os
import sys

import docx
import openpyxl


def pdf(path, text):
    # One page with one line of text; offsets computed so that qpdf --check is clean.
    stream = f"BT /F1 24 Tf 72 720 Td ({text}) Tj ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length " + str(len(stream)).encode() + b" >>\nstream\n" + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for offset in offsets:
        out += f"{offset:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(out)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    d = docx.Document()
    d.add_heading("Quarterly report", 1)
    d.add_paragraph("Sales grew in every region this quarter.")
    d.save(os.path.join(folder, "report.docx"))
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Budget"
    ws.append(["Item", "Amount"])
    ws.append(["Travel", 1200])
    ws.append(["Equipment", 3400])
    wb.save(os.path.join(folder, "budget.xlsx"))
    pdf(os.path.join(folder, "notice.pdf"), "Notice to all staff")
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("Meeting notes\n")


main()
