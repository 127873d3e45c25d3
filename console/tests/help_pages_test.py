#!/usr/bin/env python3
"""Every window of the program has its help page, every page of a window's sheet its section, and
every link of the help leads to a page that exists.

usage: help_pages_test.py SOURCE_DIR
"""

import os
import re
import sys
import unittest

SOURCE = None
# The folders whose windows the operator can open (tests aside).
FOLDERS = ("access", "app", "help", "server", "ui", "upgrade")
WINDOW = re.compile(r'\b(?:rt::Window|Window|ToolWindow|PropertyDialog)\(\s*"([A-Za-z0-9_$]+)"')


def read(*parts):
    with open(os.path.join(SOURCE, *parts), encoding="utf-8") as f:
        return f.read()


def page(name):
    path = os.path.join(SOURCE, "console", "help", name + ".html")
    return read(path) if os.path.exists(path) else None


class HelpPages(unittest.TestCase):
    def test_every_window_has_its_page(self):
        found = set()
        for folder in FOLDERS:
            for root, dirs, files in os.walk(os.path.join(SOURCE, folder)):
                dirs[:] = [d for d in dirs if d != "tests"]
                for f in files:
                    if f.endswith(".cpp"):
                        found.update(WINDOW.findall(read(root, f)))
        self.assertGreater(len(found), 25, found)
        missing = sorted(w for w in found if page(w.lower()) is None)
        self.assertEqual(missing, [])

    def test_every_page_of_a_sheet_has_its_section(self):
        sheets = {
            # the window's page: how many pages its sheet has, counted in its declaration
            "wizard": len(re.findall(r"AddPage\(\d+,", read("ui", "wizard_pages.cpp"))),
            "toolsoptions": len(re.findall(r"Add\(K::Tab, \"[^\"]+\", \"[^\"]*\", \{\}, sheet_\)",
                                           read("ui", "tools_options_tabs.cpp"))),
            "main": len(re.findall(r"Add\(K::Tab,", read("server", "window", "main_window_controls.cpp"))),
        }
        for name, pages in sheets.items():
            with self.subTest(name):
                self.assertGreater(pages, 1)
                text = page(name)
                for n in range(1, pages + 1):
                    self.assertIn('id="page-%d"' % n, text)

    def test_every_link_leads_to_a_page(self):
        folder = os.path.join(SOURCE, "console", "help")
        for f in sorted(os.listdir(folder)):
            if not f.endswith(".html"):
                continue
            text = read("console", "help", f)
            self.assertRegex(text, r"<title>[^<]+</title>", f)
            for link in re.findall(r'href="([^"#:]+)', text):
                self.assertTrue(os.path.exists(os.path.join(folder, link)), (f, link))


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
