#!/usr/bin/env python3
"""Moves the source position of debug log lines into the logging call.

A trace or error line ends with its source position " [file:line]". Written by hand it is
    kolDebugerr("text %d [%s:%d]", value, ZEV_FILE, __LINE__);
and the call that adds it itself is
    KOL_DEBUGERR("text %d", value);
which writes the same line (kolsys.h). This script rewrites the first form into the second in every
C and C++ source below the folders it is given (default: the whole tree), and lists the calls that
still pass ZEV_FILE or __FILE__ by hand, for a person to look at.

    scripts/logpos.py [--dry-run] [--list] [DIR_OR_FILE ...]

A call is rewritten only when it is kolDebug or kolDebugerr, its format is one or more adjacent
string literals (macros such as PRId64 between them are fine) whose last one ends in " [%s:%d]",
and its last two arguments are ZEV_FILE and __LINE__. A helper that logs for its caller and passes
the caller's file and line (arguments named for a file and a line) goes to kolDebugAt or
kolDebugerrAt with them in front. A rewritten call is laid out again as the
house style would (.clang-format: 120 columns, arguments packed, continuation lines under the open
parenthesis): on one line when it fits, else its arguments packed line by line; a call whose
format alone passes the limit keeps the lines it had. Nothing else in the file moves. Running it
twice changes nothing the second time.
"""
import argparse
import os
import re
import sys
import unicodedata

SOURCES = ('.c', '.cc', '.cpp', '.h', '.hpp')
SKIP_DIRS = {'.git', 'build', 'node_modules'}
CALLS = {'kolDebug': 'KOL_DEBUG', 'kolDebugerr': 'KOL_DEBUGERR'}
POSITION = ' [%s:%d]'
IDENT = re.compile(r'[A-Za-z_][A-Za-z_0-9]*')


def skip_literal(text, i):
    """Returns the index after the string or character literal that starts at text[i]."""
    quote = text[i]
    i += 1
    while i < len(text):
        c = text[i]
        if c == '\\':
            i += 2
            continue
        if c == quote:
            return i + 1
        if c == '\n':
            break  # not a literal after all (an unmatched quote in a comment we missed)
        i += 1
    return i


def skip_comment(text, i):
    """Returns the index after the comment at text[i], or i when none starts there."""
    if text.startswith('//', i):
        j = text.find('\n', i)
        return len(text) if j < 0 else j
    if text.startswith('/*', i):
        j = text.find('*/', i + 2)
        return len(text) if j < 0 else j + 2
    return i


def calls_in(text):
    """Yields (name, name_start, open_paren, close_paren, args) for every call of any identifier.

    args is a list of (start, end) spans of the top-level arguments, white space included.
    """
    i = 0
    n = len(text)
    stack = []  # open calls: [name, name_start, open_paren, arg_start, args]
    last_ident = None  # (name, start) of the identifier just before, if nothing came between
    while i < n:
        c = text[i]
        j = skip_comment(text, i)
        if j != i:
            i = j
            continue
        if c == '"' or c == "'":
            # R"(...)" raw strings are not used in this tree's log calls; plain literals only.
            i = skip_literal(text, i)
            last_ident = None
            continue
        m = IDENT.match(text, i) if c.isascii() else None
        if m:
            last_ident = (m.group(0), i)
            i = m.end()
            continue
        if c.isspace():
            i += 1
            continue
        if c == '(':
            name, start = last_ident if last_ident else (None, None)
            stack.append([name, start, i, i + 1, []])
        elif c == ',' and stack:
            top = stack[-1]
            top[4].append((top[3], i))
            top[3] = i + 1
        elif c == ')' and stack:
            name, start, open_paren, arg_start, args = stack.pop()
            if args or text[arg_start:i].strip():
                args.append((arg_start, i))
            if name:
                yield name, start, open_paren, i, args
        last_ident = None
        i += 1


def literal_tokens(arg):
    """Splits a format argument into its tokens when it is literals (and macro names) only."""
    tokens = []
    i = 0
    while i < len(arg):
        c = arg[i]
        j = skip_comment(arg, i)
        if j != i:
            return None
        if c.isspace():
            i += 1
        elif c == '"':
            j = skip_literal(arg, i)
            tokens.append(('str', i, j))
            i = j
        elif c.isascii() and IDENT.match(arg, i):
            m = IDENT.match(arg, i)
            tokens.append(('id', i, m.end()))
            i = m.end()
        else:
            return None
    if not tokens or tokens[-1][0] != 'str':
        return None
    return tokens


LIMIT = 120


def width(text):
    """Columns text takes in an editor: East Asian wide characters take two."""
    return sum(2 if unicodedata.east_asian_width(c) in 'WF' else 1 for c in text)


def one_line(arg):
    """An argument on one line (white space outside literals folded), or None when it holds a comment."""
    out = []
    i = 0
    while i < len(arg):
        c = arg[i]
        if skip_comment(arg, i) != i:
            return None
        if c == '"' or c == "'":
            j = skip_literal(arg, i)
            out.append(arg[i:j])
            i = j
        elif c.isspace():
            j = i
            while j < len(arg) and arg[j].isspace():
                j += 1
            out.append(' ')
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out).strip()


def rewrite_call(text, name, start, open_paren, close, args):
    """Returns (new name, leading arguments, new format, kept argument spans) of a call of the form,
    or None."""
    if len(args) < 3:
        return None
    file_arg = text[args[-2][0]:args[-2][1]].strip()
    line_arg = text[args[-1][0]:args[-1][1]].strip()
    if file_arg == 'ZEV_FILE' and line_arg == '__LINE__':
        new_name, lead = CALLS[name], []
    elif re.search('file', file_arg, re.I) and re.search('line', line_arg, re.I):
        # A helper that logs for its caller, with the caller's position.
        new_name, lead = name + 'At', [file_arg, line_arg]
    else:
        return None
    fmt = text[args[0][0]:args[0][1]]
    tokens = literal_tokens(fmt)
    if tokens is None:
        return None
    kind, a, b = tokens[-1]
    last = fmt[a:b]
    if not last.endswith(POSITION + '"'):
        return None
    last = last[:-len(POSITION) - 1] + '"'
    if last == '""' and len(tokens) > 1:
        # The position stood in a literal of its own: drop it and the space before it.
        new_fmt = fmt[:tokens[-2][2]] + fmt[b:]
    else:
        new_fmt = fmt[:a] + last + fmt[b:]
    return new_name, lead, new_fmt, args[:-2]


def lay_out(text, name, start, close, new_name, lead, new_fmt, kept):
    """The text that replaces text[start:close+1]: the call with new_fmt and the kept arguments."""
    line_start = text.rfind('\n', 0, start) + 1
    line_end = text.find('\n', close)
    if line_end < 0:
        line_end = len(text)
    prefix = text[line_start:start]
    suffix = text[close + 1:line_end]
    pieces = lead + [one_line(new_fmt)] + [one_line(text[a:b]) for a, b in kept[1:]]
    if None not in pieces:
        flat = new_name + '(' + ', '.join(pieces) + ')'
        if width(prefix + flat + suffix) <= LIMIT:
            return flat
        # Packed: as many arguments a line as fit, continuation lines under the parenthesis.
        indent = width(prefix) + len(new_name) + 1
        lines = [new_name + '(']
        cur = width(prefix) + len(lines[0])
        fresh = True
        for k, piece in enumerate(pieces):
            tail = ')' + suffix if k == len(pieces) - 1 else ','
            need = width(piece) + width(tail)
            if fresh:
                lines[-1] += piece
                cur += width(piece)
                fresh = False
            elif cur + 1 + need <= LIMIT:
                lines[-1] += ' ' + piece
                cur += 1 + width(piece)
            else:
                lines.append(' ' * indent + piece)
                cur = indent + width(piece)
            if k < len(pieces) - 1:
                lines[-1] += ','
                cur += 1
        lines[-1] += ')'
        widths = [width(prefix + lines[0])] + [width(l) for l in lines[1:]]
        widths[-1] += width(suffix)
        if max(widths) <= LIMIT:
            return '\n'.join(lines)
    # As it stood, without the last two arguments, the continuation lines moved with the name.
    last_a, last_b = kept[-1]
    kept_end = last_a + len(text[last_a:last_b].rstrip())
    open_paren = text.index('(', start)
    body = new_name + '(' + ''.join(arg + ', ' for arg in lead) + text[open_paren + 1:kept[0][0]] + new_fmt
    if len(kept) > 1:
        body += text[kept[0][1]:kept_end]
    body += ')'
    col = width(prefix)
    return realign(body, col + len(name) + 1, col + len(new_name) + 1)


def realign(call, col_old, col_new):
    """Moves the continuation lines of a call that hung under its open parenthesis."""
    if col_old == col_new:
        return call
    lines = call.split('\n')
    out = [lines[0]]
    for line in lines[1:]:
        lead = len(line) - len(line.lstrip(' '))
        if lead == col_old:
            line = ' ' * col_new + line.lstrip(' ')
        out.append(line)
    return '\n'.join(out)


def rewrite_file(path, dry_run):
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        text = f.read()
    found = []
    for name, start, open_paren, close, args in calls_in(text):
        if name in CALLS:
            parts = rewrite_call(text, name, start, open_paren, close, args)
            if parts is not None:
                found.append((start, close + 1, lay_out(text, name, start, close, *parts)))
    if not found:
        return 0
    found.sort()
    out = []
    at = 0
    for start, end, new in found:
        out.append(text[at:start])
        out.append(new)
        at = end
    out.append(text[at:])
    if not dry_run:
        with open(path, 'w', encoding='utf-8', errors='surrogateescape') as f:
            f.write(''.join(out))
    return len(found)


def by_hand(path):
    """Lists the calls in path that still pass ZEV_FILE or __FILE__ as an argument."""
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        text = f.read()
    rows = []
    for name, start, open_paren, close, args in calls_in(text):
        if name in CALLS and rewrite_call(text, name, start, open_paren, close, args) is not None:
            continue
        words = [text[a:b].strip() for a, b in args]
        if 'ZEV_FILE' in words or '__FILE__' in words:
            line = text.count('\n', 0, start) + 1
            call = ' '.join(text[start:close + 1].split())
            rows.append('%s:%d: %s' % (path, line, call[:160]))
    return rows


def sources(roots):
    for root in roots:
        if os.path.isfile(root):
            yield root
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith('build'))
            for f in sorted(filenames):
                if f.endswith(SOURCES) and f != 'kolsys.h':
                    yield os.path.join(dirpath, f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--dry-run', action='store_true', help='count what would change, write nothing')
    ap.add_argument('--list', action='store_true', help='list the calls that still pass the position by hand')
    ap.add_argument('paths', nargs='*', default=['.'])
    opts = ap.parse_args()
    total = files = 0
    for path in sources(opts.paths):
        n = rewrite_file(path, opts.dry_run)
        if n:
            files += 1
            total += n
            print('%5d %s' % (n, path))
    print('%d calls in %d files %s' % (total, files, 'would change' if opts.dry_run else 'rewritten'))
    if opts.list:
        for path in sources(opts.paths):
            for row in by_hand(path):
                print(row)
    return 0


if __name__ == '__main__':
    sys.exit(main())
