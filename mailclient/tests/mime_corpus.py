#!/usr/bin/python3
"""Writes a corpus of messages made with Python's email package, each NAME.eml with NAME.json
beside it: what the message parser must find, as Python's own parser reads the message (header
values, the decoded text and HTML, the files with their names and decoded bytes, the
delivery-status fields). Byte values are hex strings.

    mime_corpus.py OUTDIR [RANDOM_COUNT]
"""
import binascii
import email
import json
import os
import random
import sys
from email import policy
from email.header import Header, decode_header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

SMTP = policy.SMTP  # CR LF line ends


def clean_name(name):
    """The parser's file-name rule, on bytes."""
    for sep in (b'\\', b'/'):
        name = name.rsplit(sep, 1)[-1]
    name = bytes(c for c in name if c >= 32 and c != 127 and c not in b'/\\><*?"|:;')[:255]
    return b'file' if name.strip(b'.') == b'' else name


def header_bytes(msg, name):
    value = msg.get(name)  # trailing blanks do not count in the parser's fields
    return b'' if value is None else str(value).rstrip().encode('utf-8')


def expect(raw):
    """What the parser must find in `raw`, read by Python's parser with the dispatch rules:
    mixed (or report) holds alternative and related, related holds alternative."""
    msg = email.message_from_bytes(raw, policy=policy.default)
    out = {k: b'' for k in ('text', 'html')}
    out.update(attachments=[], embeds=[], files={}, dsn={})
    taken = set()

    def name_of(part, cid):
        name = part.get_filename() or cid or part.get_param('name') or ''
        return clean_name(name.encode('utf-8'))

    def add_file(part, cid):
        name = name_of(part, cid)
        original, n = name, 1
        while name in taken:
            name = b'Copy (%d) ' % n + original
            n += 1
        taken.add(name)
        out['embeds' if cid else 'attachments'].append(name.hex())
        out['files'][name.hex()] = (part.get_payload(decode=True) or b'').hex()

    def attachment(part):
        cid = (part.get('content-id') or '').strip().strip('<>"')
        disp = part.get_content_disposition()
        named = part.get_filename() or part.get_param('name')
        if part.get_content_type() != 'message/rfc822' and disp != 'attachment' and not named:
            return
        add_file(part, cid)

    def text(part, key):
        out[key] += part.get_payload(decode=True) or b''

    def dsn(part):
        fields = {}
        for block in part.get_payload():
            for k, v in block.items():
                fields.setdefault(k.lower(), str(v))
        for k in ('original-recipient', 'final-recipient'):
            if k in fields:
                fields[k] = fields[k].split(';', 1)[1].strip()
        out['dsn'] = fields

    def walk(container, level):
        for part in container.iter_parts():
            ctype = part.get_content_type() if part.get('content-type') else ''
            disp = part.get_content_disposition() or ''
            named = bool(part.get_filename() or part.get_param('name'))
            if level == 'mixed':
                if ctype == 'text/plain' and named:
                    attachment(part)
                elif (ctype == 'text/plain' and disp != 'attachment') or (
                        not ctype and not disp and not named):
                    text(part, 'text')
                elif ctype == 'text/html' and disp in ('', 'inline'):
                    text(part, 'html')
                elif ctype == 'message/delivery-status' and not disp:
                    dsn(part)
                elif ctype == 'multipart/alternative':
                    walk(part, 'alternative')
                elif ctype == 'multipart/related':
                    walk(part, 'related')
                else:
                    attachment(part)
            else:
                if ctype == 'text/plain':
                    text(part, 'text')
                elif ctype == 'text/html':
                    text(part, 'html')
                elif ctype == 'message/delivery-status':
                    dsn(part)
                elif level == 'related':
                    if ctype == 'multipart/alternative':
                        walk(part, 'alternative')
                    else:
                        attachment(part)

    ctype = msg.get_content_type()
    if ctype in ('multipart/mixed', 'multipart/report'):
        walk(msg, 'mixed')
    elif ctype == 'multipart/alternative':
        walk(msg, 'alternative')
    elif ctype == 'multipart/related':
        walk(msg, 'related')
    elif ctype == 'text/html':
        text(msg, 'html')
    elif msg.get_filename() or msg.get_param('name') or msg.get_content_disposition() == 'attachment':
        attachment(msg)
    else:
        text(msg, 'text')
    for k in ('text', 'html'):
        out[k] = out[k].hex()
    for h in ('to', 'cc', 'from', 'subject'):
        out[h] = header_bytes(msg, h).hex()
    return out


def base(kind='mixed'):
    m = MIMEMultipart(kind) if kind else MIMEBase('text', 'plain')
    m['From'] = 'Sender <s@example.org>'
    m['To'] = 'a@example.org, B <b@example.org>'
    m['Subject'] = 'corpus'
    return m


def attach_file(m, data, name, ctype=('application', 'octet-stream'), encoding='base64',
                raw_name=None, cid=None):
    p = MIMEBase(*ctype)
    p.set_payload(data)
    if encoding == 'base64':
        email.encoders.encode_base64(p)
    elif encoding == 'quoted-printable':
        email.encoders.encode_quopri(p)
    else:
        p['Content-Transfer-Encoding'] = encoding
    if raw_name is not None:
        p['Content-Disposition'] = 'attachment; filename="%s"' % raw_name
    elif name is not None:
        p.add_header('Content-Disposition', 'inline' if cid else 'attachment', filename=name)
    if cid:
        p['Content-ID'] = '<%s>' % cid
    m.attach(p)
    return p


def fixed_cases(rng):
    cases = {}
    sizes = [0, 1, 1025, 1026, 1027, 3078, 1 << 20]

    m = EmailMessage(policy=SMTP)
    m['To'] = 'x@example.org'
    m['Subject'] = 'plain'
    m.set_content('Just text.\nTwo lines.\n')
    cases['plain'] = m.as_bytes()

    m = base()
    m.attach(MIMEText('see attached', 'plain', 'utf-8'))
    for i, size in enumerate(sizes):
        attach_file(m, rng.randbytes(size), 'same.bin' if i < 3 else 'size%d.bin' % size)
    cases['mixed_same_names_sizes'] = m.as_bytes(policy=SMTP)

    m = base('alternative')
    m.attach(MIMEText('caf\u00e9 ' * 50, 'plain', 'utf-8'))
    m.attach(MIMEText('<p>caf\u00e9</p>' * 700, 'html', 'utf-8'))
    m.set_boundary('----=_Part_Alt_XYZ')
    cases['alternative_capital_boundary'] = m.as_bytes(policy=SMTP)

    m = EmailMessage(policy=SMTP)
    m['Subject'] = 'related'
    m.set_content('text version')
    m.add_alternative('<img src="cid:logo@x">', subtype='html')
    m.get_payload()[1].add_related(rng.randbytes(3000), 'image', 'png', cid='<logo@x>',
                                   filename='logo.png')
    m.add_attachment(rng.randbytes(5000), 'application', 'pdf', filename='report.pdf')
    cases['mixed_alternative_related'] = m.as_bytes()

    # The shape of the builder: mixed > related > alternative, capitals in every boundary.
    m = base()
    m.set_boundary('--=_NextPart_000_AbC')
    rel = MIMEMultipart('related', boundary='--=_NextPart_002_DeF')
    alt = MIMEMultipart('alternative', boundary='--=_NextPart_001_GhI')
    alt.attach(MIMEText('long line ' * 500, 'plain', 'utf-8'))  # base64 by MIMEText
    h = MIMEText('<b>' + '\u00e9' * 4000 + '</b>', 'html', 'utf-8')
    del h['Content-Transfer-Encoding']
    h.set_payload(h.get_payload(decode=True))
    email.encoders.encode_quopri(h)  # long quoted-printable lines
    alt.attach(h)
    rel.attach(alt)
    attach_file(rel, rng.randbytes(1500), 'pic.gif', ('image', 'gif'), cid='pic.gif')
    m.attach(rel)
    attach_file(m, b'line one\r\nline two\r\n', 'notes.txt', ('text', 'plain'),
                encoding='quoted-printable')
    cases['builder_shape'] = m.as_bytes(policy=SMTP)

    m = base()
    m.attach(MIMEText('names', 'plain'))
    for raw in ('../../etc/passwd', 'C:\\\\x\\\\y.txt', 'a:b;c?d<e>f|g*.txt', '..', '...',
                '=?utf-8?b?w6lzdW3DqS5wZGY=?=', '=?UTF-8?Q?Gro=C3=9Fe_Datei.TXT?='):
        attach_file(m, rng.randbytes(64), None, raw_name=raw)
    cases['odd_names'] = m.as_bytes(policy=SMTP)

    m = base()
    m.replace_header('Subject', Header('R\u00e9sum\u00e9 \u2013 caf\u00e9 ' * 6, 'utf-8').encode())
    m.replace_header('To', '=?utf-8?q?M=C3=BCller=2C_Hans?= <h@example.org>, c@example.org')
    m['Cc'] = '=?utf-8?b?w4lsb2RpZSwgQQ==?= <e@example.org>'
    m.attach(MIMEText('encoded words', 'plain'))
    cases['encoded_headers'] = m.as_bytes(policy=SMTP)

    cases['delivery_status'] = (
        b'From: MAILER-DAEMON@example.org\r\nTo: s@example.org\r\nSubject: failed\r\n'
        b'MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status;\r\n'
        b' boundary="R_Report"\r\n\r\n--R_Report\r\nContent-Type: text/plain\r\n\r\n'
        b'It failed.\r\n--R_Report\r\nContent-Type: message/delivery-status\r\n\r\n'
        b'Reporting-MTA: dns; mx.example.org\r\n\r\n'
        b'Original-Recipient: rfc822;o@example.org\r\nFinal-Recipient: RFC822; f@example.org\r\n'
        b'Action: failed\r\nStatus: 5.1.1\r\nRemote-MTA: dns; mx.example.net\r\n'
        b'Diagnostic-Code: smtp; 550 5.1.1 no such user\r\n'
        b'Last-Attempt-Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n'
        b'--R_Report\r\nContent-Type: text/rfc822-headers\r\n\r\nSubject: original\r\n'
        b'\r\n--R_Report--\r\n')

    # A plain message with a uuencoded file: expected values written here, Python's parser
    # does not look for uuencoded blocks.
    data = rng.randbytes(200)
    uu = b''.join(binascii.b2a_uu(data[i:i + 45]) for i in range(0, len(data), 45))
    uu = uu.replace(b'\n', b'\r\n')
    text = b'begin the meeting at 10\r\nbefore the file\r\n'
    raw = (b'To: u@example.org\r\nSubject: uu\r\n\r\n' + text + b'begin 644 ../up/f.bin\r\n' +
           uu + b'`\r\nend\r\nafter\r\n')
    want = expect(raw)
    want['text'] = text.hex()
    want['attachments'] = [b'f.bin'.hex()]
    want['files'] = {b'f.bin'.hex(): data.hex()}
    cases['uuencoded'] = (raw, want)
    return cases


def random_case(rng, i):
    """A random tree: mixed with text or an alternative or a related level, files of random
    sizes, names and transfer encodings."""
    m = base()
    m.set_boundary('Mixed_%d_%s' % (i, ''.join(rng.choice('AbCxYz=_.') for _ in range(8))))
    body = 'T%d ' % i + ''.join(rng.choice('ab\u00e9 \n=.-') for _ in range(rng.randrange(400)))
    shape = rng.choice(['text', 'alt', 'rel'])
    charset = rng.choice(['utf-8', 'iso-8859-1'])

    def text_part(sub):
        p = MIMEText('', sub, charset)
        p.set_payload(None)
        del p['Content-Transfer-Encoding']
        p.set_payload(body.encode(charset, 'replace'))
        rng.choice([email.encoders.encode_base64, email.encoders.encode_quopri])(p)
        return p

    if shape == 'text':
        m.attach(text_part('plain'))
    else:
        alt = MIMEMultipart('alternative', boundary='Alt_%d_Q' % i)
        alt.attach(text_part('plain'))
        alt.attach(text_part('html'))
        if shape == 'alt':
            m.attach(alt)
        else:
            rel = MIMEMultipart('related', boundary='Rel_%d_Q' % i)
            rel.attach(alt)
            for k in range(rng.randrange(3)):
                attach_file(rel, rng.randbytes(rng.randrange(2000)), 'img%d.png' % (k % 2),
                            ('image', 'png'), cid='img%d.png' % k)
            m.attach(rel)
    for k in range(rng.randrange(4)):
        name = rng.choice(['f.bin', 'F.BIN', 'dir/f.bin', 'r\u00e9sum\u00e9.pdf', 'a b.txt'])
        if '\u00e9' in name:
            p = attach_file(m, rng.randbytes(rng.randrange(3000)), None,
                            raw_name=Header(name, 'utf-8').encode())
        else:
            p = attach_file(m, rng.randbytes(rng.randrange(3000)), name,
                            encoding=rng.choice(['base64', 'quoted-printable']))
        del p
    return m.as_bytes(policy=SMTP)


def main():
    outdir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    rng = random.Random(20240101)
    os.makedirs(outdir, exist_ok=True)
    cases = fixed_cases(rng)
    for i in range(count):
        cases['random_%02d' % i] = random_case(rng, i)
    for name, raw in cases.items():
        want = None
        if isinstance(raw, tuple):
            raw, want = raw
        with open(os.path.join(outdir, name + '.eml'), 'wb') as f:
            f.write(raw)
        with open(os.path.join(outdir, name + '.json'), 'w') as f:
            json.dump(want or expect(raw), f)


if __name__ == '__main__':
    main()
