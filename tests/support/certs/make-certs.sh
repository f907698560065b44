#!/usr/bin/env bash
# Makes a throw-away test CA and a server certificate signed by it:
#   make-certs.sh DIR [NAME...]
# The server certificate names 127.0.0.1, ::1 and localhost, plus every NAME
# (an IP address or a DNS name). Written into DIR (created if missing):
#   ca.pem, ca-key.pem            the CA certificate and its key
#   server.pem, server-key.pem    the server certificate and its key
# Both certificates are valid from an hour ago for two days; keys are P-256.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: make-certs.sh DIR [NAME...]" >&2
  exit 2
fi
dir=$1; shift
mkdir -p "$dir"
umask 077

san="IP:127.0.0.1,IP:::1,DNS:localhost"
for name in "$@"; do
  if [[ "$name" =~ ^[0-9.]+$ || "$name" == *:* ]]; then
    san+=",IP:$name"
  elif [[ "$name" =~ ^[A-Za-z0-9.-]+$ ]]; then
    san+=",DNS:$name"
  else
    echo "make-certs: not a host name or address: $name" >&2
    exit 2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/make-certs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# `openssl x509 -req` starts validity now; backdate through a CA config so
# a clock a little behind the one that signed still accepts the certificate.
start=$(date -u -d '1 hour ago' +%Y%m%d%H%M%SZ)
end=$(date -u -d '2 days' +%Y%m%d%H%M%SZ)
touch "$work/index.txt"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test_ca
[test_ca]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[ca_ext]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[server_ext]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $san
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
CNF
openssl rand -hex 16 >"$work/serial"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/ca-key.pem" 2>/dev/null
openssl req -new -key "$dir/ca-key.pem" -subj "/CN=Tavrenhold test CA $(openssl rand -hex 4)" \
  -out "$work/ca.csr"
openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$dir/ca-key.pem" \
  -in "$work/ca.csr" -startdate "$start" -enddate "$end" -extensions ca_ext \
  -notext -out "$dir/ca.pem" 2>/dev/null

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/server-key.pem" 2>/dev/null
openssl req -new -key "$dir/server-key.pem" -subj "/CN=localhost" -out "$work/server.csr"
openssl ca -batch -config "$work/ca.cnf" -cert "$dir/ca.pem" -keyfile "$dir/ca-key.pem" \
  -in "$work/server.csr" -startdate "$start" -enddate "$end" -extensions server_ext \
  -notext -out "$dir/server.pem" 2>/dev/null

chmod 644 "$dir/ca.pem" "$dir/server.pem"
openssl verify -CAfile "$dir/ca.pem" "$dir/server.pem" >/dev/null
