#!/usr/bin/env python3
"""Makes the certificates of the SSL tests in FOLDER: a test CA and, signed by it, a server
certificate for localhost and 127.0.0.1, one for another name, an expired one and a client
certificate; a self-signed certificate for localhost; each with its key (NAME.pem, NAME.key).

  certs.py FOLDER
"""
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "GB"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def write(folder, base, cert, key):
    with open(os.path.join(folder, base + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, base + ".key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def make(subject, issuer, issuer_key, key, start, end, ca=False, alt=None):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(start).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if alt:
        b = b.add_extension(x509.SubjectAlternativeName(alt), critical=False)
    return b.sign(issuer_key, hashes.SHA256())


def main():
    folder = sys.argv[1]
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = make(name("Test CA"), name("Test CA"), ca_key, ca_key, now - day, now + 30 * day, ca=True)
    write(folder, "ca", ca, ca_key)
    local = [x509.DNSName("localhost"), x509.IPAddress(__import__("ipaddress").ip_address("127.0.0.1"))]
    for base, cn, alt, start, end in [
            ("server", "localhost", local, now - day, now + 30 * day),
            ("other", "other.example", [x509.DNSName("other.example")], now - day, now + 30 * day),
            ("expired", "localhost", local, now - 30 * day, now - day),
            ("client", "client.test", None, now - day, now + 30 * day)]:
        key = ec.generate_private_key(ec.SECP256R1())
        write(folder, base, make(name(cn), ca.subject, ca_key, key, start, end, alt=alt), key)
    key = ec.generate_private_key(ec.SECP256R1())
    write(folder, "self", make(name("localhost"), name("localhost"), key, key, now - day,
                               now + 30 * day, alt=local), key)
    print("ok")


if __name__ == "__main__":
    main()
