#!/usr/bin/env python3
"""The program started on a data folder that an earlier version left, whose ToDel table has an
older layout (recorded in the upgrade store): the table is converted at start, its rows are
worked off (the files they name are deleted), and the old file leaves no copy behind.

usage: upgrade_e2e.py MAILSERVER UPGRADE_OLD_TODEL
"""

import os
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

import mailserver_e2e as base

FIXTURE = None


class OldToDel(unittest.TestCase):
    def test_an_old_todel_is_converted_at_start_and_worked_off(self):
        with tempfile.TemporaryDirectory() as cwd:
            data = os.path.join(cwd, "Data")
            os.mkdir(data, 0o700)
            base.write(os.path.join(data, "Options.xml"), base.OPTIONS)  # loopback only
            # Files a mailbox no longer lists: the only kind of file a ToDel row may name.
            gone = os.path.join(data, "MailBoxes", "gone")
            os.makedirs(gone, 0o700)
            owed = [os.path.join(gone, "owed%d.eml" % i) for i in range(3)]
            for path in owed:
                with open(path, "w") as f:
                    f.write("Subject: owed\r\n\r\nbody\r\n")
            made = subprocess.run([FIXTURE, data, *owed], capture_output=True, text=True,
                                  timeout=60)
            self.assertEqual(made.returncode, 0, made.stderr)
            self.assertEqual(self.declaration(data)[1], 2)  # FILENAME and ADDEDDATE

            server = base.Server(cwd, "/data=" + data, "/smtpport=0", "/popport=0")
            try:
                server.ports()
                deadline = time.monotonic() + base.START_WAIT
                while any(os.path.exists(p) for p in owed) and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertFalse([p for p in owed if os.path.exists(p)], server.lines)
            finally:
                status, _ = server.stop()
            self.assertEqual(status, 0, server.lines)
            declaration, fields, rows = self.declaration(data)
            self.assertEqual(fields, 1, declaration)
            self.assertIn("key\tTOD:FileName_Key\t", declaration)  # the current declaration
            self.assertEqual(rows, 0)
            self.assertEqual([f for f in os.listdir(data) if ".dstmp" in f], [])
            self.assertFalse(any("Possible file change" in l for l in server.lines), server.lines)

    @staticmethod
    def declaration(data):
        """The declaration ToDel.tps was made with, its field count and its row count."""
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, "ToDel.tps"), uri=True)
        try:
            values = [v for (v,) in db.execute("SELECT value FROM tablefile")]
            text = next(v for v in values if v and "\tFILENAME\t" in v)
            rows = db.execute("SELECT COUNT(*) FROM records").fetchone()[0]
            return text, text.count("field\t"), rows
        finally:
            db.close()


if __name__ == "__main__":
    base.BINARY = os.path.abspath(sys.argv.pop(1))
    FIXTURE = os.path.abspath(sys.argv.pop(1))
    sys.exit(base.run_tests(sys.modules[__name__], sys.argv[1:]))
