#!/usr/bin/env python3
"""Prints the element names and attribute values of XML files as Python's xml.etree reads them.

For each file: a line "file <path>", then one line per element in document order,
"<depth> <name>", each followed by its attributes sorted by name, "@<name> <UTF-8 of the value in hex>".
A file that does not parse gives "error <message>" after its file line.
"""
import sys
import xml.etree.ElementTree as ET


def dump(element, depth, out):
    out.append(f"{depth} {element.tag}")
    for name in sorted(element.attrib):
        out.append(f"@{name} {element.attrib[name].encode('utf-8').hex()}")
    for child in element:
        dump(child, depth + 1, out)


def main():
    out = []
    for path in sys.argv[1:]:
        out.append(f"file {path}")
        try:
            dump(ET.parse(path).getroot(), 0, out)
        except ET.ParseError as error:
            out.append(f"error {error}")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
