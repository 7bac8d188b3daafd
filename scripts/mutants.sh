#!/usr/bin/env bash
# Mutation testing of one source file: COUNT mutants (default 40), each built
# in a scratch copy of the tree and run against the tests; prints the
# survivors with their line. See scripts/mutants.py for the options.
#   scripts/mutants.sh core/mv_layout.cpp 30 [--all] [--seed N] [--list] ...
exec python3 "$(dirname "$0")/mutants.py" "$@"
