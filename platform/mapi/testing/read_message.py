#!/usr/bin/python3
"""Prints a stored message as JSON, read with Python's e-mail parser: its headers (decoded),
its envelope (from NNNN.json beside it, when there is one) and its parts, each with its
file name, content type, size, SHA-256 of the decoded payload and, for text parts that are
no attachment, the text.

    read_message.py MESSAGE.eml"""

import email
import email.policy
import hashlib
import json
import os
import sys


def main():
    path = sys.argv[1]
    with open(path, "rb") as source:
        message = email.message_from_binary_file(source, policy=email.policy.default)
    envelope = {}
    sidecar = os.path.splitext(path)[0] + ".json"
    if os.path.exists(sidecar):
        with open(sidecar) as source:
            envelope = json.load(source)
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        entry = {
            "name": part.get_filename(),
            "type": part.get_content_type(),
            "size": len(payload),
            "sha256": hashlib.sha256(payload).hexdigest(),
        }
        if part.get_content_maintype() == "text" and part.get_filename() is None:
            entry["body"] = part.get_content()
        parts.append(entry)
    print(json.dumps({
        "headers": {name: str(value) for name, value in message.items()},
        "header_names": list(message.keys()),
        "mail_from": envelope.get("mail_from"),
        "recipients": envelope.get("rcpt_tos", []),
        "parts": parts,
    }))


if __name__ == "__main__":
    main()
