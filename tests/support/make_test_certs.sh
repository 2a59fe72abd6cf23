#!/usr/bin/env bash
# Makes throwaway certificates for the TLS tests in DIR (created if missing):
#   ca.pem            the test CA, which the tests trust through SSL_CERT_FILE
#   server.pem        for localhost, 127.0.0.1 and ::1, under that CA (key: server.key)
#   other-name.pem    for other.test only, under that CA
#   expired.pem       for the same names as server.pem, valid only in January 2020
#   untrusted.pem     for the same names, under a second CA nobody trusts
# Every certificate uses server.key. Nothing here is fit for anything but tests.
# Usage: make_test_certs.sh DIR
set -euo pipefail

dir=${1:?directory}
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

make_ca() {  # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 30 -subj "$2" \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

sign() {  # ca out san
  printf 'subjectAltName=%s\nbasicConstraints=CA:false\nextendedKeyUsage=serverAuth\n' "$3" > "$2.ext"
  openssl x509 -req -in server.csr -CA "$1.pem" -CAkey "$1.key" -CAcreateserial -out "$2.pem" \
    -days 30 -extfile "$2.ext" 2>/dev/null
}

make_ca ca "/CN=KalVintMail Test CA"
make_ca rogue-ca "/CN=KalVintMail Untrusted CA"
key server.key
chmod 644 server.key
openssl req -new -key server.key -out server.csr -subj "/CN=localhost"

names='DNS:localhost,IP:127.0.0.1,IP:::1'
sign ca server "$names"
sign ca other-name 'DNS:other.test'
sign rogue-ca untrusted "$names"

# openssl x509 cannot date a certificate in the past; openssl ca can.
mkdir -p expired-ca/new
: > expired-ca/index.txt
echo 1000 > expired-ca/serial
cat > expired-ca/ca.cnf <<CNF
[ ca ]
default_ca = test
[ test ]
database = $dir/expired-ca/index.txt
new_certs_dir = $dir/expired-ca/new
serial = $dir/expired-ca/serial
default_md = sha256
policy = any
unique_subject = no
[ any ]
commonName = supplied
[ server ]
subjectAltName = $names
basicConstraints = CA:false
extendedKeyUsage = serverAuth
CNF
openssl ca -batch -config expired-ca/ca.cnf -cert ca.pem -keyfile ca.key -in server.csr \
  -out expired.pem -startdate 20200101000000Z -enddate 20200131000000Z -extensions server \
  -notext 2>/dev/null
