#!/usr/bin/env python3
"""Checks the source tree's structure: the engine's private rooms stay private, and no function grows long.

- Only the engine (src/core/engine) and the search session (src/core/session), which builds searches from the
  engine's parts, include a header of src/core/engine/internal/. Front ends, the store, the watch list, the
  settings and every other room use the engine's public headers.
- No function in src/ is longer than MAX_LINES lines, its signature and braces included; --list prints the
  longest ones.

Exits non-zero with one line per fault."""
import os
import re
import sys

MAX_LINES = 80
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
MAY_USE_INTERNALS = ('core/engine/', 'core/session/')
INTERNAL = re.compile(r'#include\s+"core/engine/internal/')


def sources():
    for folder, _, files in os.walk(ROOT):
        for name in sorted(files):
            if name.endswith(('.cpp', '.h')):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, ROOT), open(path, encoding='utf-8').read().split('\n')


def code_of(line):
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])*'", "''", line)
    return line.split('//')[0]


def functions(lines):
    """(first line, line count, signature) of each function body at namespace or class level."""
    found, stack, signature_from = [], [], None
    for i, raw in enumerate(lines):
        code = code_of(raw)
        for ch in code:
            if ch == '{':
                start = signature_from if signature_from is not None else i
                head = ' '.join(code_of(x) for x in lines[start:i + 1]).strip()
                scope = re.match(r'(namespace|struct|class|union|extern|enum)\b', head)
                at_top = all(kind == 'scope' for kind in stack)
                if scope:
                    stack.append('scope')
                elif at_top and '(' in head and '=' not in head.split('(')[0]:
                    stack.append((start, head))
                else:
                    stack.append('block')
            elif ch == '}' and stack:
                kind = stack.pop()
                if isinstance(kind, tuple):
                    found.append((kind[0] + 1, i - kind[0] + 1, kind[1][:100]))
        if all(kind == 'scope' for kind in stack):
            text = code.strip()
            if not text or text.endswith((';', '}', ':')) or text.startswith(('#', 'template')):
                signature_from = None
            elif signature_from is None:
                signature_from = i
    return found


def main():
    faults, lengths = [], []
    for path, lines in sources():
        if not path.startswith(MAY_USE_INTERNALS):
            for n, line in enumerate(lines, 1):
                if INTERNAL.search(line):
                    faults.append(f'src/{path}:{n}: includes an engine internal: {line.strip()}')
        for first, count, head in functions(lines):
            lengths.append((count, f'src/{path}:{first}', head))
            if count > MAX_LINES:
                faults.append(f'src/{path}:{first}: {count} lines, more than {MAX_LINES}: {head}')
    if '--list' in sys.argv:
        for count, where, head in sorted(lengths, reverse=True)[:10]:
            print(count, where, head)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
