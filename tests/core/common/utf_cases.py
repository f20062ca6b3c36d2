#!/usr/bin/env python3
"""Prints conversion cases whose expected results come from Python's own codecs.

E <utf-16le hex> <utf-8 hex>: random UTF-16 units (lone surrogates included) and their UTF-8 form
with 'surrogatepass'.
D <utf-8 hex> <utf-16le hex>: random valid UTF-8 and its UTF-16 form.
Both kinds hold NUL characters now and then: with a length, NUL is a character like any other.
"""
import random

rng = random.Random(20261216)


def random_unit():
    kind = rng.random()
    if kind < 0.02:
        return 0
    if kind < 0.3:
        return rng.randint(1, 0x7F)
    if kind < 0.5:
        return rng.randint(0x80, 0x7FF)
    if kind < 0.7:
        return rng.randint(0x800, 0xFFFF)
    if kind < 0.85:  # a pair
        return None
    return rng.randint(0xD800, 0xDFFF)  # lone surrogate


for _ in range(500):
    units = []
    for _ in range(rng.randint(0, 40)):
        u = random_unit()
        if u is None:
            units += [rng.randint(0xD800, 0xDBFF), rng.randint(0xDC00, 0xDFFF)]
        else:
            units.append(u)
    raw = b''.join(u.to_bytes(2, 'little') for u in units)
    text = raw.decode('utf-16-le', 'surrogatepass')
    print('E', raw.hex() or '-', text.encode('utf-8', 'surrogatepass').hex() or '-')

for _ in range(500):
    chars = []
    for _ in range(rng.randint(0, 40)):
        while True:
            cp = rng.choice([rng.choice([0, rng.randint(1, 0x7F)]), rng.randint(0x80, 0x7FF), rng.randint(0x800, 0xFFFF),
                             rng.randint(0x10000, 0x10FFFF)])
            if not 0xD800 <= cp <= 0xDFFF:
                break
        chars.append(chr(cp))
    text = ''.join(chars)
    print('D', text.encode('utf-8').hex() or '-', text.encode('utf-16-le').hex() or '-')
