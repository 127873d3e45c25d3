"""Reads messages with Python's email package (policy default) for the builder's tests.

Usage: mime_check.py OUTDIR FILE... Prints one JSON line per file: the content types of its
parts in walk order, the header values as Python reads them, the decoded text and HTML (hex),
the defects Python found, the longest line, and its files (name in hex, Content-ID,
disposition),
whose decoded bytes go to OUTDIR/<file number>_<part number>.
"""
import email
import json
import os
import sys
from email import policy


def check(index, path, outdir):
    raw = open(path, 'rb').read()
    msg = email.message_from_bytes(raw, policy=policy.default)
    out = {'types': [], 'text': '', 'html': '', 'files': [], 'defects': 0,
           'longest': max(len(line) for line in raw.split(b'\r\n')),
           'subject': str(msg['subject'] or ''),
           'from': [[a.display_name, a.addr_spec] for a in msg['from'].addresses],
           'to': [[a.display_name, a.addr_spec] for a in msg['to'].addresses] if msg['to'] else []}
    for k, part in enumerate(msg.walk()):
        out['types'].append(part.get_content_type())
        out['defects'] += len(part.defects)
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b''
        name = part.get_filename() or part.get_param('name')
        if name is None and part.get_content_type() in ('text/plain', 'text/html'):
            out['text' if part.get_content_type() == 'text/plain' else 'html'] += data.hex()
            continue
        target = os.path.join(outdir, '%d_%d' % (index, k))
        with open(target, 'wb') as f:
            f.write(data)
        # A name written with raw 8-bit bytes comes back as those bytes.
        name = name.encode('utf-8', 'surrogateescape').hex() if name is not None else ''
        out['files'].append({'name': name, 'cid': (part['content-id'] or '').strip('<>'),
                             'disposition': part.get_content_disposition() or '',
                             'path': target})
    return out


for i, p in enumerate(sys.argv[2:]):
    print(json.dumps(check(i, p, sys.argv[1])), flush=True)
