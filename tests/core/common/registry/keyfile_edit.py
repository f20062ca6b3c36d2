#!/usr/bin/env python3
"""Changes a registry key file the way another writer would, while the registry holds the key.

keyfile_edit.py FILE ACTION [ACTION ...]; each action is one argument of fields separated by '|':
  set|KEYPATH|NAME|TYPE|DATA   set or add a value (DATA is stored between double quotes)
  delvalue|KEYPATH|NAME        remove a value
  addkey|KEYPATH|NAME          add an empty key
  delkey|KEYPATH|NAME          remove a key with everything below it
KEYPATH names nested keys below the root with '/' between them; empty for the root. A missing file
starts as an empty root named after the file. The file is written whole, then renamed over the old one.
"""
import os
import sys
import xml.etree.ElementTree as ET


def find_key(root, path):
    element = root
    for name in filter(None, path.split('/')):
        element = next(k for k in element.findall('key') if k.get('name') == name)
    return element


def child(element, tag, name):
    return next((c for c in element.findall(tag) if c.get('name') == name), None)


def main():
    path = sys.argv[1]
    if os.path.exists(path) and os.path.getsize(path) > 0:
        root = ET.parse(path).getroot()
    else:
        root = ET.Element('registry', name=os.path.basename(path).split('.')[0])
    for action in sys.argv[2:]:
        op, keypath, name, *rest = action.split('|')
        key = find_key(root, keypath)
        if op == 'set':
            value = child(key, 'value', name)
            if value is None:
                value = ET.SubElement(key, 'value', name=name)
            value.set('type', rest[0])
            value.text = '"' + rest[1] + '"'
        elif op == 'delvalue':
            key.remove(child(key, 'value', name))
        elif op == 'addkey':
            ET.SubElement(key, 'key', name=name)
        elif op == 'delkey':
            key.remove(child(key, 'key', name))
        else:
            sys.exit('unknown action ' + op)
    with open(path + '.py-tmp', 'wb') as out:
        ET.ElementTree(root).write(out, encoding='UTF-8', xml_declaration=True)
    os.rename(path + '.py-tmp', path)


main()
