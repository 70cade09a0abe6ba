#!/usr/bin/env python3
"""Writes the tray program's start-order linker script to standard output.

Usage: start-order.py [--keep EARLIER_SCRIPT] PROGRAM MAP CALLGRIND_FILE...

PROGRAM is a link of the tray program, MAP that link's map (-Wl,-Map), and each CALLGRIND_FILE a
callgrind record of one of its starts. Every function of the program that ran is found in the map
by its address, and the input section holding it is listed, so the linker gathers all of them into
one output section ahead of the rest of the code. With --keep, the sections an earlier script
listed come first, those the link still has: what a start runs varies a little from run to run
(answers from the buses, failures of the network), and each recording adds what it saw.
"""
import bisect
import re
import subprocess
import sys

# Valgrind names no object for code in an output section of the program other than .text, so
# the functions of an earlier list's gathered section come under this one; only names the
# program's own symbol table has are kept from it.
UNNAMED_OBJECT = '???'
CALLGRIND_NAME = re.compile(r'(c?ob|c?fn)=\((\d+)\)(?: (.*))?')
MAP_ONE_LINE = re.compile(r'^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S')
MAP_NAME_ONLY = re.compile(r'^ (\.text\S*)$')
MAP_PLACE = re.compile(r'^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S')


def functions_that_ran(program, records):
    """Names of the program's functions with a cost in any record, in first-seen order."""
    names = {}
    for path in records:
        objects, functions, current = {}, {}, None
        with open(path, errors='replace') as record:
            for line in record:
                match = CALLGRIND_NAME.match(line.rstrip('\n'))
                if not match:
                    continue
                kind, number, name = match.groups()
                table = objects if kind.endswith('ob') else functions
                if name is not None:
                    table[number] = name
                if kind == 'ob':
                    current = objects.get(number)
                elif kind == 'fn' and current in (program, UNNAMED_OBJECT):
                    names.setdefault(functions[number], None)
    return list(names)


def symbol_addresses(program):
    addresses = {}
    listing = subprocess.run(['nm', '--defined-only', program], capture_output=True, text=True,
                             check=True).stdout
    for line in listing.splitlines():
        parts = line.split(' ', 2)
        if len(parts) == 3 and parts[1] in 'tTwWi':
            addresses.setdefault(parts[2], []).append(int(parts[0], 16))
    return addresses


def code_sections(map_path):
    """(address, size, name) of every code input section the link placed, by address."""
    with open(map_path) as map_file:
        lines = map_file.read().split('\n')
    start = next(i for i, line in enumerate(lines) if line.startswith('Linker script and memory map'))
    sections = []
    i = start
    while i < len(lines):
        match = MAP_ONE_LINE.match(lines[i])
        if match:
            sections.append((int(match.group(2), 16), int(match.group(3), 16), match.group(1)))
        else:
            match = MAP_NAME_ONLY.match(lines[i])
            place = MAP_PLACE.match(lines[i + 1]) if match and i + 1 < len(lines) else None
            if place:
                sections.append((int(place.group(1), 16), int(place.group(2), 16), match.group(1)))
                i += 1
        i += 1
    return sorted(section for section in sections if section[1] > 0)


def earlier_sections(path):
    with open(path) as script:
        return [line.strip()[2:-1] for line in script if line.strip().startswith('*(')]


def main():
    arguments = sys.argv[1:]
    keep = []
    if arguments[:1] == ['--keep'] and len(arguments) > 1:
        keep = earlier_sections(arguments[1])
        arguments = arguments[2:]
    if len(arguments) < 3:
        sys.exit(__doc__)
    program, map_path, records = arguments[0], arguments[1], arguments[2:]
    ran = functions_that_ran(program, records)
    addresses = symbol_addresses(program)
    sections = code_sections(map_path)
    starts = [section[0] for section in sections]
    listed, total, unknown = {}, 0, 0
    sizes = {}
    for _, size, name in sections:
        sizes[name] = sizes.get(name, 0) + size
    for name in keep:
        if name in sizes and name not in listed:
            listed[name] = None
            total += sizes[name]
    kept = len(listed)
    for name in ran:
        for address in addresses.get(name, []):
            k = bisect.bisect_right(starts, address) - 1
            if k < 0 or address >= sections[k][0] + sections[k][1]:
                continue
            if sections[k][2] not in listed:
                listed[sections[k][2]] = None
                total += sections[k][1]
        unknown += name not in addresses
    if not listed:
        sys.exit('no function of the program was found in the records')
    sys.stderr.write(f'{kept} sections kept, {len(ran)} functions ran ({unknown} without a symbol), '
                     f'{len(listed)} sections in all, {total} bytes\n')
    print('/* The tray program\'s code that runs while it starts, gathered ahead of the rest, so the')
    print('   start maps few pages of the program. Written by scripts/start-order.sh; a function')
    print('   missing here only lands in the ordinary text. */')
    print('SECTIONS')
    print('{')
    print('  .text.velmora_start :')
    print('  {')
    for name in listed:
        print(f'    *({name})')
    print('  }')
    print('}')
    print('INSERT BEFORE .text;')


if __name__ == '__main__':
    main()
