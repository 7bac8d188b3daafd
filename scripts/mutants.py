#!/usr/bin/env python3
"""Mutation testing of one source file, on Python's standard library alone.

    scripts/mutants.sh FILE [COUNT] [options]

Makes COUNT mutants of FILE (default 40), each with one change: a
comparison or arithmetic operator flipped, a constant nudged, && and ||
swapped, an if or while condition negated, or a statement dropped. The
mutants are drawn from every possible one with a seeded generator, so the
same file, seed and count give the same mutants.

Each mutant is built in a scratch copy of the tree (build-mutants/src,
configured once into build-mutants/build): the tracked files are synced
into it before a run, the mutant is written there, and make rebuilds only
what depends on the file. The working tree itself is never written, so an
interrupted run (Ctrl-C, a killed terminal) cannot leave a source changed.

The tests run with ctest: by default the test programs of the file's own
folder (label <folder>/, see tests/CMakeLists.txt), --all for every test,
--labels or --tests for another choice, --programs to build and run only
the named test programs (the quickest when a file has a few tests of its
own). A mutant that makes a test fail or
exceed the timeout is killed; one that does not compile is not counted.
The survivors are printed with their line at the end.

A developer's tool, not part of CI.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ---------------------------------------------------------------------------
# Reading C++ source


def code_mask(text):
    """The text with comments, string and character literals and
    preprocessor lines blanked to spaces (newlines kept), so that offsets
    into it are offsets into the text."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out[i] = " "
                    i += 2
                    continue
                out[i] = " "
                i += 1
            continue
        line_start = False
        if c == "\n":
            line_start = True
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            for k in range(i, end):
                if text[k] != "\n":
                    out[k] = " "
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            # (a ' after a digit or letter is a digit separator, not a literal)
            quote = c
            out[i] = " "
            i += 1
            while i < n and text[i] != quote and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n:
                    out[i] = " "
                    i += 1
                out[i] = " "
                i += 1
            if i < n and text[i] == quote:
                out[i] = " "
                i += 1
        else:
            i += 1
    return "".join(out)


class Mutant:
    def __init__(self, start, end, replacement, kind, text):
        self.start = start
        self.end = end
        self.replacement = replacement
        self.kind = kind
        self.original = text[start:end]
        self.line = text.count("\n", 0, start) + 1
        self.column = start - (text.rfind("\n", 0, start) + 1) + 1

    def apply(self, text):
        return text[: self.start] + self.replacement + text[self.end :]

    def describe(self):
        def short(s):
            s = " ".join(s.split())
            return s if len(s) <= 48 else s[:45] + "..."

        return "%s: '%s' -> '%s'" % (self.kind, short(self.original), short(self.replacement))


OPERATOR_SWAPS = [
    # (pattern on the masked text, replacement, kind); binary operators are
    # written with a space on each side, which keeps templates, pointers,
    # references and unary minus out.
    (r"(?<= )<(?= )", "<=", "comparison"),
    (r"(?<= )<=(?= )", "<", "comparison"),
    (r"(?<= )>(?= )", ">=", "comparison"),
    (r"(?<= )>=(?= )", ">", "comparison"),
    (r"(?<= )==(?= )", "!=", "comparison"),
    (r"(?<= )!=(?= )", "==", "comparison"),
    (r"(?<= )\+(?= )", "-", "arithmetic"),
    (r"(?<= )-(?= )", "+", "arithmetic"),
    (r"(?<= )\*(?= )", "/", "arithmetic"),
    (r"(?<= )/(?= )", "*", "arithmetic"),
    (r"(?<= )\+=(?= )", "-=", "arithmetic"),
    (r"(?<= )-=(?= )", "+=", "arithmetic"),
    (r"(?<= )\*=(?= )", "/=", "arithmetic"),
    (r"(?<= )/=(?= )", "*=", "arithmetic"),
    (r"(?<= )&&(?= )", "||", "logic"),
    (r"(?<= )\|\|(?= )", "&&", "logic"),
]

NUMBER = re.compile(
    r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+\.\d*(?:[eE][+-]?\d+)?|\d*\.\d+(?:[eE][+-]?\d+)?"
    r"|\d+[eE][+-]?\d+|\d+)([uUlLfF]*)(?![\w.])"
)


def nudged(literal, suffix):
    """A close but different value of a numeric literal."""
    if literal[:2] in ("0x", "0X"):
        return "0x%X" % (int(literal, 16) + 1) + suffix
    if re.fullmatch(r"\d+", literal):
        return str(int(literal) + 1) + suffix
    value = float(literal)
    if value == 0.0:
        return "0.001" + suffix
    return repr(value * 1.1) + suffix


def matching_paren(mask, open_at):
    depth = 0
    for i in range(open_at, len(mask)):
        if mask[i] == "(":
            depth += 1
        elif mask[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


# Statements dropped whole: assignments to a plain lvalue, calls, ++/--,
# break and continue, each on one line of its own. A declaration has a
# space between its type and its name and so never matches.
LVALUE = r"[\w.\[\]>*()-]+"
DROPPABLE = re.compile(
    r"(?:" + LVALUE + r"\s*(?:=|\+=|-=|\*=|/=|\|=|&=|\^=|<<=|>>=)\s*.+"
    r"|[\w:.\[\]>-]+\(.*\)"
    r"|(?:\+\+|--)" + LVALUE + r"|" + LVALUE + r"(?:\+\+|--)"
    r"|break|continue)\s*;"
)
NOT_STATEMENTS = ("return", "case", "default", "static_assert", "delete", "goto", "using",
                  "typedef", "template", "namespace", "struct", "enum", "class")
STATEMENT_BEFORE = (";", "{", "}", ")", ":", "else")


def drop_candidates(text, mask):
    lines = mask.split("\n")
    offset = 0
    previous = ";"
    for line in lines:
        stripped = line.strip()
        begin = offset + (len(line) - len(line.lstrip()))
        offset += len(line) + 1
        if not stripped:
            continue
        follows = previous.endswith(STATEMENT_BEFORE)
        previous = stripped
        if not follows or stripped.split("(")[0].split(" ")[0] in NOT_STATEMENTS:
            continue
        if stripped.count("(") != stripped.count(")") or "{" in stripped or "}" in stripped:
            continue
        if not DROPPABLE.fullmatch(stripped):
            continue
        yield begin, begin + len(stripped)


def mutants_of(text):
    mask = code_mask(text)
    found = []
    for pattern, replacement, kind in OPERATOR_SWAPS:
        for m in re.finditer(pattern, mask):
            found.append(Mutant(m.start(), m.end(), replacement, kind, text))
    for m in NUMBER.finditer(mask):
        literal, suffix = m.group(1), m.group(2)
        found.append(Mutant(m.start(), m.end(), nudged(literal, suffix), "constant", text))
    for m in re.finditer(r"\b(if|while)\s*\(", mask):
        open_at = m.end() - 1
        close_at = matching_paren(mask, open_at)
        if close_at < 0:
            continue
        inner = text[open_at + 1 : close_at]
        found.append(Mutant(open_at + 1, close_at, "!(" + inner + ")", "negation", text))
    for start, end in drop_candidates(text, mask):
        found.append(Mutant(start, end, ";", "drop", text))
    found.sort(key=lambda x: (x.start, x.end, x.replacement))
    return found


# ---------------------------------------------------------------------------
# The scratch tree


def tree_files():
    out = subprocess.run(
        ["git", "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
        cwd=ROOT, check=True, stdout=subprocess.PIPE).stdout.decode()
    return sorted(f for f in out.split("\0") if f and os.path.isfile(os.path.join(ROOT, f)))


def same_content(a, b):
    try:
        if os.path.getsize(a) != os.path.getsize(b):
            return False
        with open(a, "rb") as fa, open(b, "rb") as fb:
            return fa.read() == fb.read()
    except OSError:
        return False


def sync_tree(src):
    """Copies into src every file of the tree whose content differs there
    (untouched files keep their times, so make rebuilds nothing for them)
    and removes files the tree no longer has."""
    files = tree_files()
    wanted = set(files)
    for f in files:
        target = os.path.join(src, f)
        if not same_content(os.path.join(ROOT, f), target):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(ROOT, f), target)
            shutil.copymode(os.path.join(ROOT, f), target)
    for folder, _, names in os.walk(src):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.relpath(path, src) not in wanted:
                os.remove(path)


def shared_dir():
    candidate = os.path.normpath(os.path.join(ROOT, "..", "shared"))
    if os.path.isdir(os.path.join(candidate, "meshes")):
        return candidate
    cache = os.path.join(ROOT, "build", "CMakeCache.txt")
    if os.path.isfile(cache):
        with open(cache) as f:
            for line in f:
                if line.startswith("MORVANE_SHARED_DIR:"):
                    return line.split("=", 1)[1].strip()
    return None


def run(command, timeout=None, quiet=True):
    """Runs command in its own process group; answers (exit code or None
    on timeout, seconds). The whole group is killed on timeout or Ctrl-C."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL if quiet else None,
                               stderr=subprocess.DEVNULL if quiet else None,
                               start_new_session=True)
    try:
        code = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        code = None
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise
    return code, time.monotonic() - start


# ---------------------------------------------------------------------------


def stop(signum, frame):
    raise KeyboardInterrupt


def main():
    # A closed terminal or a kill ends the run the way Ctrl-C does: the
    # running build or test is killed and the scratch copy of the file put
    # back. (A shell starts background jobs with Ctrl-C ignored; take it back.)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    parser = argparse.ArgumentParser(
        prog="scripts/mutants.sh", description=__doc__.split("\n\n")[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", help="source file, relative to the repository root")
    parser.add_argument("count", nargs="?", type=int, default=40, help="mutants (default 40)")
    parser.add_argument("--seed", type=int, default=1, help="selection seed (default 1)")
    parser.add_argument("--all", action="store_true", help="run every test")
    parser.add_argument("--labels", help="ctest -L regular expression (default: ^<folder>/)")
    parser.add_argument("--tests", help="ctest -R regular expression")
    parser.add_argument("--programs",
                        help="comma-separated test programs (and other targets, such as "
                             "the console) to build; only the tests of those programs run")
    parser.add_argument("--timeout", type=float,
                        help="seconds per mutant's tests (default: 3 x the clean run + 30)")
    parser.add_argument("-j", "--jobs", type=int, default=4, help="build and test jobs (4)")
    parser.add_argument("--scratch", default=os.path.join(ROOT, "build-mutants"),
                        help="scratch folder (default build-mutants)")
    parser.add_argument("--only",
                        help="run only these of the chosen mutants, by number: 3,7,9-20 "
                             "(to finish an interrupted run or re-check survivors)")
    parser.add_argument("--list", action="store_true",
                        help="print the chosen mutants and stop")
    parser.add_argument("--verbose", action="store_true", help="show build and test output")
    args = parser.parse_args()

    rel = os.path.relpath(os.path.abspath(args.file), ROOT)
    if not os.path.isfile(os.path.join(ROOT, rel)) or rel.startswith(".."):
        sys.exit("no file %s in %s" % (args.file, ROOT))
    with open(os.path.join(ROOT, rel)) as f:
        original = f.read()

    candidates = mutants_of(original)
    chosen = random.Random("%s:%d" % (rel, args.seed)).sample(
        candidates, min(args.count, len(candidates)))
    chosen.sort(key=lambda m: (m.start, m.end))
    print("%s: %d possible mutants, %d chosen (seed %d)" %
          (rel, len(candidates), len(chosen), args.seed))
    if args.list:
        for m in chosen:
            print("  %s:%d:%d  %s" % (rel, m.line, m.column, m.describe()))
        return 0

    wanted = set(range(1, len(chosen) + 1))
    if args.only:
        wanted = set()
        for part in args.only.split(","):
            first, _, last = part.partition("-")
            try:
                wanted.update(range(int(first), int(last or first) + 1))
            except ValueError:
                sys.exit("--only takes numbers and ranges such as 3,7,9-20, not %r" % part)

    src = os.path.join(args.scratch, "src")
    build = os.path.join(args.scratch, "build")
    os.makedirs(src, exist_ok=True)
    sync_tree(src)
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        # The optimisation of the normal build, without its debug information,
        # and lld where there is one: most of a mutant's time goes into
        # relinking every test program.
        configure = ["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG",
                     "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"]
        if shutil.which("ld.lld"):
            configure += ["-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld",
                          "-DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld",
                          "-DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld"]
        shared = shared_dir()
        if shared:
            configure.append("-DMORVANE_SHARED_DIR=" + shared)
        code, _ = run(configure, quiet=not args.verbose)
        if code != 0:
            sys.exit("configuring %s failed" % build)

    ctest = ["ctest", "--test-dir", build, "-j", str(args.jobs), "--stop-on-failure",
             "--timeout", "600"]
    make = ["cmake", "--build", build, "-j", str(args.jobs)]
    if args.tests:
        ctest += ["-R", args.tests]
    if args.programs:
        targets = [p for p in args.programs.split(",") if p]
        make += ["--target"] + targets
        if not args.labels:
            ctest += ["-L", "(^|/)(" + "|".join(re.escape(p) for p in targets) + ")$"]
    if args.labels:
        ctest += ["-L", args.labels]
    elif not args.all and not args.tests and not args.programs:
        # The folder's own test programs, and only they are rebuilt.
        folder = rel.split("/")[0]
        ctest += ["-L", "^" + re.escape(folder) + "/"]
        programs = sorted(os.path.basename(f)[:-4] for f in tree_files()
                          if f.startswith("tests/%s/" % folder) and f.endswith("_test.cpp"))
        if not programs:
            sys.exit("no tests in tests/%s/: name some with --labels, --tests or --all" % folder)
        make += ["--target"] + programs

    target = os.path.join(src, rel)
    killed, survived, broken = 0, [], 0
    try:
        print("building and testing the unchanged tree ...", flush=True)
        code, _ = run(make, quiet=not args.verbose)
        if code != 0:
            sys.exit("the unchanged tree does not build")
        code, seconds = run(ctest, quiet=not args.verbose)
        if code != 0:
            sys.exit("the unchanged tree fails its tests: %s" % " ".join(ctest))
        timeout = args.timeout or 3 * seconds + 30
        print("clean run: %.0f s; timeout per mutant %.0f s" % (seconds, timeout), flush=True)

        for k, m in enumerate(chosen, 1):
            if k not in wanted:
                continue
            with open(target, "w") as f:
                f.write(m.apply(original))
            head = "[%d/%d] %s:%d:%d %s" % (k, len(chosen), rel, m.line, m.column, m.describe())
            code, build_seconds = run(make, quiet=not args.verbose)
            if code != 0:
                broken += 1
                print("%s  -- does not compile" % head, flush=True)
                continue
            code, seconds = run(ctest, timeout=timeout, quiet=not args.verbose)
            if code == 0:
                survived.append(m)
                verdict = "SURVIVED"
            else:
                killed += 1
                verdict = "killed" if code is not None else "killed (timeout)"
            print("%s  -- %s (%.0f s + %.0f s)" % (head, verdict, build_seconds, seconds),
                  flush=True)
    except KeyboardInterrupt:
        print("\ninterrupted", flush=True)
    finally:
        with open(target, "w") as f:
            f.write(original)

    lines = original.split("\n")
    print("\n%s: %d killed, %d survived, %d did not compile" %
          (rel, killed, len(survived), broken))
    for m in survived:
        print("  %s:%d:%d  %s\n      %s" % (rel, m.line, m.column, m.describe(),
                                          lines[m.line - 1].strip()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
