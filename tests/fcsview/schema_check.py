#!/usr/bin/python3
"""Checks fcsview's JSON against its schema: check.py SCHEMA FILE [--ndjson].
A document is checked whole; with --ndjson each line is checked as a row.
Prints the first error and exits 1 when the output does not fit."""
import json
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    text = open(sys.argv[2], encoding="utf-8").read()
    validator = jsonschema.Draft202012Validator(schema)
    if len(sys.argv) > 3 and sys.argv[3] == "--ndjson":
        row = {"$ref": "#/$defs/row", "$defs": schema["$defs"]}
        instances = [json.loads(line) for line in text.splitlines()]
        validator = jsonschema.Draft202012Validator(row)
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
