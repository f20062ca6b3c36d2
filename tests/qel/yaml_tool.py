"""YAML files as another YAML implementation reads and writes them, for the configuration store tests.

  load FILE          prints the file's document as compact JSON with sorted keys ("<missing>" when the
                     file does not exist); exits 1 with the parser's message when it does not parse
  dump FILE          writes the JSON document read from standard input to FILE as YAML
"""
import json
import sys

import yaml


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "load":
        try:
            with open(path, encoding="utf-8") as f:
                document = yaml.safe_load(f)
        except FileNotFoundError:
            print("<missing>")
            return 0
        except yaml.YAMLError as e:
            print(f"not YAML: {e}")
            return 1
        print(json.dumps(document, sort_keys=True, separators=(",", ":")))
        return 0
    if command == "dump":
        document = json.load(sys.stdin)
        with open(path, "w", encoding="utf-8") as f:
            yaml.safe_dump(document, f, default_flow_style=False)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
