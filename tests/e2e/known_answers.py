#!/usr/bin/env python3
# Independent model of the key exchange's key schedule and of the record
# format, written from the protocol description with plain Python integers, so
# that the C++ code is checked against something that shares none of its
# code. Prints the values that key_schedule_test.cpp pins.
import hashlib
import hmac

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

p = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
n = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
a = p - 3
b = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def add(P, Q):
    if P is None:
        return Q
    if Q is None:
        return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0:
        return None
    if P == Q:
        l = (3 * P[0] * P[0] + a) * pow(2 * P[1], -1, p) % p
    else:
        l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)


def mul(k, P):
    R = None
    while k:
        if k & 1:
            R = add(R, P)
        P = add(P, P)
        k >>= 1
    return R


def decompress(h):
    raw = bytes.fromhex(h)
    x = int.from_bytes(raw[1:], "big")
    y = pow((x * x * x + a * x + b) % p, (p + 1) // 4, p)
    if y % 2 != raw[0] % 2:
        y = p - y
    return (x, y)


def enc(P):
    return b"\x04" + P[0].to_bytes(32, "big") + P[1].to_bytes(32, "big")


def neg(P):
    return (P[0], (p - P[1]) % p)


def hkdf(ikm, info, L):
    prk = hmac.new(b"\0" * 32, ikm, hashlib.sha256).digest()
    t, out, i = b"", b"", 1
    while len(out) < L:
        t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:L]


def field(x):
    return len(x).to_bytes(8, "little") + x


M = decompress("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f")
N = decompress("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49")
SALT = b"vyr-e2e-spake2-p256-salt"
A_ID, B_ID = b"vyr-viewer", b"vyr-host"

password = "123456"
w = int.from_bytes(hashlib.pbkdf2_hmac("sha256", password.encode(), SALT, 200000, 32), "big") % n or 1
x = 0x1111111111111111111111111111111111111111111111111111111111111111
y = 0x2222222222222222222222222222222222222222222222222222222222222222
pA = add(mul(x, G), mul(w, M))
pB = add(mul(y, G), mul(w, N))
K = mul(x, add(pB, neg(mul(w, N))))
assert K == mul(y, add(pA, neg(mul(w, M))))
TT = field(A_ID) + field(B_ID) + field(enc(pA)) + field(enc(pB)) + field(enc(K)) + field(w.to_bytes(32, "big"))
H = hashlib.sha256(TT).digest()
Ke, Ka = H[:16], H[16:]
cA = hmac.new(hkdf(Ka, b"vyr-e2e confirm A", 32), TT, hashlib.sha256).digest()
cB = hmac.new(hkdf(Ka, b"vyr-e2e confirm B", 32), TT, hashlib.sha256).digest()
k_hv = hkdf(Ke, b"vyr-e2e host->viewer", 32)
k_vh = hkdf(Ke, b"vyr-e2e viewer->host", 32)
fp = hkdf(Ke, b"vyr-e2e fingerprint", 4).hex()
up = hkdf(Ke, b"vyr-e2e upgrade v1", 32)

print("w   =", "%064x" % w)
print("pA  =", enc(pA).hex())
print("pB  =", enc(pB).hex())
print("K   =", enc(K).hex())
print("TT length =", len(TT))
print("H   =", H.hex())
print("cA  =", cA.hex())
print("cB  =", cB.hex())
print("khv =", k_hv.hex())
print("kvh =", k_vh.hex())
print("fp  =", fp[:4] + "-" + fp[4:])
print("up  =", up.hex())
# Records 0 and 1 sealed by the viewer on channel 2 with the text "hello".
g = AESGCM(k_vh)
for ctr in (0, 1):
    nonce = b"\0" * 4 + ctr.to_bytes(8, "big")
    print("rec%d =" % ctr, (nonce + g.encrypt(nonce, b"hello", b"\x02")).hex())
