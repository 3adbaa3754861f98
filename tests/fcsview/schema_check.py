#!/usr/bin/python3
"""Checks fcsview's JSON against its schema: check.py SCHEMA FILE [--ndjson |
--lines DEF]. A document is checked whole; with --ndjson each line is
checked as a row, with --lines DEF each line as $defs/DEF (report, check).
Prints the first error and exits 1 when the output does not fit."""
import json
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    text = open(sys.argv[2], encoding="utf-8").read()
    validator = jsonschema.Draft202012Validator(schema)
    if len(sys.argv) > 3 and sys.argv[3] in ("--ndjson", "--lines"):
        name = "row" if sys.argv[3] == "--ndjson" else sys.argv[4]
        one = {"$ref": f"#/$defs/{name}", "$defs": schema["$defs"]}
        instances = [json.loads(line) for line in text.splitlines()]
        validator = jsonschema.Draft202012Validator(one)
    else:
        instances = [json.loads(text)]
    for instance in instances:
        error = jsonschema.exceptions.best_match(validator.iter_errors(instance))
        if error is not None:
            print(f"{list(error.absolute_path)}: {error.message}")
            return 1
    print(f"{len(instances)} checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
