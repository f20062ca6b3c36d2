"""Mints JSON Web Tokens and key sets for the token tests, with PyJWT and keys made by openssl.

  jwt_tool.py SPEC_FILE

SPEC_FILE holds a JSON object:
  "keys": {name: path of a PEM private RSA key}
  "tokens": a list of {"alg", "key" (a key name; for "HS256" the HMAC secret is the text of the named
            key's public PEM), "headers" (extra header members), "payload"}; "alg" "none" gives an
            unsigned token.
Prints a JSON object: "tokens" (the tokens in order) and "jwk" ({name: {"kty", "n", "e"}}).
"""
import base64
import hashlib
import hmac
import json
import sys

import jwt
from cryptography.hazmat.primitives import serialization


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def number(value):
    return b64url(value.to_bytes((value.bit_length() + 7) // 8, "big"))


def compact(header, payload, sign):
    signed = b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(payload).encode())
    return signed + "." + b64url(sign(signed.encode()))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        spec = json.load(f)
    keys = {}
    for name, path in spec["keys"].items():
        with open(path, "rb") as f:
            keys[name] = serialization.load_pem_private_key(f.read(), password=None)
    tokens = []
    for item in spec["tokens"]:
        alg, headers, payload = item["alg"], item.get("headers", {}), item["payload"]
        key = keys.get(item.get("key"))
        if alg == "none":
            tokens.append(compact(dict({"alg": "none"}, **headers), payload, lambda data: b""))
        elif alg == "HS256":
            secret = key.public_key().public_bytes(serialization.Encoding.PEM,
                                                   serialization.PublicFormat.SubjectPublicKeyInfo)
            tokens.append(compact(dict({"alg": "HS256", "typ": "JWT"}, **headers), payload,
                                  lambda data: hmac.new(secret, data, hashlib.sha256).digest()))
        else:
            tokens.append(jwt.encode(payload, key, algorithm=alg, headers=headers or None))
    jwk = {}
    for name, key in keys.items():
        numbers = key.public_key().public_numbers()
        jwk[name] = {"kty": "RSA", "n": number(numbers.n), "e": number(numbers.e)}
    print(json.dumps({"tokens": tokens, "jwk": jwk}))


if __name__ == "__main__":
    main()
