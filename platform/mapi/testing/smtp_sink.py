#!/usr/bin/python3
"""An SMTP server for tests: serves SMTP on 127.0.0.1 on a free port, prints the port on
its first line, stores each message it takes in FOLDER (NNNN.eml, and NNNN.json with the
envelope) and ends when its standard input ends.

    smtp_sink.py FOLDER [USER PASSWORD_FILE]

With USER and PASSWORD_FILE, mail is taken only after AUTH with that user and password."""

import asyncio
import json
import os
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        with open(base + ".json", "w") as out:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, out)
        with open(base + ".tmp", "wb") as out:
            out.write(envelope.original_content or envelope.content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK"


def main():
    folder = sys.argv[1]
    options = {"hostname": "localhost", "auth_require_tls": False}
    if len(sys.argv) > 3:
        user = sys.argv[2].encode()
        with open(sys.argv[3], "rb") as secret:
            password = secret.read().strip()

        def check(server, session, envelope, mechanism, auth_data):
            good = auth_data.login == user and auth_data.password == password
            return AuthResult(success=good, handled=False)

        options.update(authenticator=check, auth_required=True)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    store = Store(folder)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(store, loop=loop, **options), "127.0.0.1", 0))
    print(server.sockets[0].getsockname()[1], flush=True)

    def wait_for_end_of_input():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_end_of_input, daemon=True).start()
    loop.run_forever()
    server.close()
    loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()
