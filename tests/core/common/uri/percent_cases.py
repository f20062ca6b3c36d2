#!/usr/bin/env python3
"""Prints percent-encoding cases whose expected results come from urllib.parse.

E <flags hex> <input hex> <encoded hex>: quote() with the characters the flags admit as the safe set,
escapes in lower case.
D <input hex> <decoded hex>: unquote_to_bytes() of texts whose every '%' is followed by two
hexadecimal digits or stands within the last two bytes.
An empty field is written as '-'.
"""
import random
from urllib.parse import quote, unquote_to_bytes

ALWAYS = "!$'()*,-._|~"  # letters and digits are always safe in quote() too
FLAG_CHARS = [(0x001, '/\\'), (0x002, '?'), (0x004, ':'), (0x008, '&'), (0x010, '='),
              (0x020, '+'), (0x040, '@'), (0x080, '%'), (0x100, ';')]

rng = random.Random(20261217)


def safe_set(flags):
    return ALWAYS + ''.join(chars for bit, chars in FLAG_CHARS if flags & bit)


def encode(data, flags):
    safe = safe_set(flags)
    whole = quote(data, safe=safe)
    # quote() writes upper-case escapes; ours are lower-case. Quote byte by byte to know which
    # '%' begin escapes.
    parts = []
    for b in data:
        q = quote(bytes([b]), safe=safe)
        parts.append(q.lower() if len(q) == 3 else q)
    out = ''.join(parts)
    assert out.upper() == whole.upper()
    return out.encode('ascii')


def field(data):
    return data.hex() or '-'


def interesting_byte():
    return rng.choice([rng.randint(0, 255), ord(rng.choice(ALWAYS + '/\\?:&=+@%;"#<>[]^`{} '))])


cases = [(flags, bytes(range(256))) for flags in [0, 0x1FF] + [bit for bit, _ in FLAG_CHARS]]
cases += [(rng.randint(0, 0x1FF), bytes(interesting_byte() for _ in range(rng.randint(0, 30))))
          for _ in range(300)]
cases.append((0, b''))
for flags, data in cases:
    print('E', format(flags, 'x'), field(data), field(encode(data, flags)))

HEX = '0123456789abcdefABCDEF'
for _ in range(300):
    pieces = []
    for _ in range(rng.randint(0, 12)):
        kind = rng.random()
        if kind < 0.5:
            pieces.append('%' + rng.choice(HEX) + rng.choice(HEX))
        elif kind < 0.6:
            pieces.append('%25')
        else:
            pieces.append(bytes([b for b in [rng.randint(1, 255)] if b != ord('%')]).decode('latin-1'))
    tail = rng.choice(['', '', '%', '%' + rng.choice(HEX), '%' + rng.choice('zg%')])
    data = (''.join(pieces) + tail).encode('latin-1')
    print('D', field(data), field(unquote_to_bytes(data)))
