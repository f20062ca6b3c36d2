"""Makes a disk-image file that carries an injection region, as the installer's image injection reads it.

    make_image.py OUT [--size BYTES] [--at OFFSET] [--payload TEXT | --address TEXT [--param KEY=VALUE]...]
                      [--raw-token TEXT]... [--again]

The file is OUT: BYTES of filler (a repeating pattern without the markers), with the region
"ORVELINSTARTINJ" PAYLOAD "ORVELINENDINJ" written at OFFSET. The payload is TEXT as given, or the
'~'-joined tokens: the address, then each KEY=VALUE, each encoded with base64.urlsafe_b64encode,
then each --raw-token as it stands. --again writes a second region with the address "second"
right after the first.
"""
import argparse
import base64


def token(text):
    return base64.urlsafe_b64encode(text.encode("utf-8")).decode("ascii")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size", type=int, default=65536)
    parser.add_argument("--at", type=int, default=1000)
    parser.add_argument("--payload")
    parser.add_argument("--address")
    parser.add_argument("--param", action="append", default=[])
    parser.add_argument("--raw-token", action="append", default=[])
    parser.add_argument("--again", action="store_true")
    args = parser.parse_args()

    if args.payload is not None:
        payload = args.payload.encode("utf-8", "surrogateescape")
    else:
        tokens = ([token(args.address)] if args.address is not None else [""])
        tokens += [token(p) for p in args.param] + args.raw_token
        payload = "~".join(tokens).encode("utf-8", "surrogateescape")
    region = b"ORVELINSTARTINJ" + payload + b"ORVELINENDINJ"
    if args.again:
        region += b"ORVELINSTARTINJ" + token("second").encode("ascii") + b"ORVELINENDINJ"
    pattern = bytes(range(256))
    size = max(args.size, args.at + len(region))
    image = bytearray((pattern * (size // 256 + 1))[:size])
    image[args.at:args.at + len(region)] = region
    with open(args.out, "wb") as out:
        out.write(image)


main()
