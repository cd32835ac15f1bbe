#!/usr/bin/env python3
"""Measures the answers in ../corpus/*.expect: runs ProfileProbe.exe (the Windows profile functions,
under Wine or on Windows) over every corpus file with the buffer sizes and names below.

    i686-w64-mingw32-g++ -std=c++17 -O2 -static -o ProfileProbe.exe ProfileProbe.cpp
    python3 measure_corpus.py ProfileProbe.exe [file.ini ...]
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.normpath(os.path.join(HERE, '..', 'corpus'))

# Names asked for besides "" and every listed name.
EXTRA = {
    'duplicates.ini': [b'a', b'empty', b'LOWER', b' lower', b'lower ', b'\tlower', b'case', b'Absent'],
    'headers.ini': [b'a', b'A[B', b'In ner', b' In ner ', b'Vt', b'name with spaces',
                    b'VID_ABCD&PID_1234'],
    'high-bytes.ini': [b'CAF\xe9', b'Caf\xc9', b'\x9ax', b'\xff', b'\xe0\xff', b'\xa0b\xa0'],
    'utf8-bom.ini': [b'?', b'\x80', b'CAF\xe9', b's'],
    'utf8-invalid.ini': [b'?', b'\xe9', b'u'],
    'utf8-best-fit.ini': [b'A', b'S', b'\xff\xb3'],
    'utf16le-bom.ini': [b'wide', b'\xc9t\xe9', b'\xe9t\xe9'],
    'utf16be-bom.ini': [b'wide', b'\xc9t\xe9'],
    'utf16le-no-bom.ini': [b'Wide', b'W'],
    'nul-bytes.ini': [b'B', b'C', b'E', b'F]', b'D'],
    'pre-header.ini': [b' '],
    'only-empty-headers.ini': [b' '],
    'no-headers.ini': [b'k'],
    'long-lines.ini': [b'N' * 254],
    'section-lists.ini': [b'L2048', b'L2049', b'Big'],
    'device-info.ini': [b'VID_ABCD&PID_1234', b'ven_1234&dev_5678&subsys_9abc1234'],
}

LINE = re.compile(r'^(names|section "([^"]*)") (\d+) (\d+) "([^"]*)"$')


def unquote(text):
    return re.sub(rb'\\x([0-9A-F]{2})', lambda m: bytes([int(m.group(1), 16)]), text.encode('ascii'))


def run(probe, path, queries):
    wine_path = 'Z:' + path.replace('/', '\\')
    command = ([probe] if os.name == 'nt' else ['wine', probe]) + [wine_path] + queries
    env = dict(os.environ, WINEDEBUG='-all')
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, env=env).stdout.decode('ascii')
    return [line.rstrip('\r') for line in out.splitlines() if line.strip()]


def listed_names(line):
    _, _, size, ret, written = LINE.match(line).groups()
    data = unquote(written)
    names = [n for n in data.split(b'\0') if n]
    complete = int(ret) < int(size) - 2
    return names, (int(ret) + 1 if complete else None)


def section_query(name, size):
    return 'S%s:%d' % (name.hex(), size)


def measure(probe, file_name):
    path = os.path.join(CORPUS, file_name)
    names, length = listed_names(run(probe, path, ['N65536'])[0])
    sizes = [65536, 2048, 0, 1, 2, 3, length - 1, length, length + 1]
    queries = ['N%d' % n for n in dict.fromkeys(n for n in sizes if n >= 0)]
    asked = list(dict.fromkeys([b''] + names + EXTRA.get(file_name, [])))
    queries += [section_query(name, 2048) for name in asked]
    # Around the first non-empty section's exact size (2 and up: Wine overruns a 1-byte buffer).
    for line, name in zip(run(probe, path, [section_query(n, 2048) for n in asked]), asked):
        _, _, size, ret, _ = LINE.match(line).groups()
        if int(ret) > 0:
            full = int(ret) + 1 if int(ret) < 2046 else 2049
            queries += [section_query(name, n) for n in dict.fromkeys([2, 3, full - 1, full, full + 1])]
            break
    lines = run(probe, path, queries)
    version = subprocess.run(['wine', '--version'], stdout=subprocess.PIPE).stdout.decode().strip() \
        if os.name != 'nt' else 'Windows'
    with open(path[:-4] + '.expect', 'w', newline='\n') as out:
        out.write('# %s: answers of the Windows profile functions (%s, ANSI code page 1252),\n'
                  '# measured by tests/profile/measure. One read a line: what, buffer size, answer,\n'
                  '# the bytes written.\n' % (file_name, version))
        for line in lines:
            out.write(line + '\n')


def main():
    probe = sys.argv[1]
    files = sys.argv[2:] or sorted(f for f in os.listdir(CORPUS) if f.endswith('.ini'))
    for file_name in files:
        measure(probe, file_name)
        print('measured', file_name)


if __name__ == '__main__':
    main()
