#!/usr/bin/env python3
"""make_tables.py DUMPS OUTPUT WINE_VERSION: writes the conversion tables of the ANSI code
pages, and the table of the code page of each locale, from what the system printed
(dump_codepage.exe: dump-<code page>.txt, dump_locales.exe: locales.txt, in DUMPS) into
OUTPUT (platform/codepages/).

A code page's table is kept compact: the units of its single bytes; for a double-byte
page the units of every lead byte and trail byte pair, as runs (consecutive units, the
default unit, or units listed one by one); and for the conversion back only what differs
from reading those tables backwards (best fits, and characters read from more than one
byte sequence). Before writing, the tables are read back as the program reads them and
compared with the dump for every byte, pair and code unit.

make_tables.py --windows-names: reads Unix locale names, one a line, and prints the Windows
locale names Wine makes of them, for dump_locales.exe to look up."""

import os
import sys
from collections import Counter

SEQUENTIAL, DEFAULT, LITERAL = 0x0000, 0x4000, 0x8000
MAX_COUNT = 0x3FFF


def read_dump(path):
    page, leads, singles, pairs, encoded = None, [], {}, {}, {}
    with open(path) as dump:
        for line in dump:
            parts = line.split()
            if not parts:
                continue
            kind = parts[0]
            if kind == 'I':
                page = int(parts[1])
                for span in parts[2:]:
                    first, last = span.split('-')
                    leads.append((int(first, 16), int(last, 16)))
            elif kind == 'B':
                singles[int(parts[1], 16)] = [int(u, 16) for u in parts[3:]]
            elif kind == 'D':
                pairs[int(parts[1], 16)] = [int(u, 16) for u in parts[3:]]
            elif kind == 'E':
                encoded[int(parts[1], 16)] = [int(b, 16) for b in parts[3:-1]]
    return page, leads, singles, pairs, encoded


def lead_bytes(leads):
    return [b for first, last in leads for b in range(first, last + 1)]


def encode_runs(cells, default):
    """The pair cells as a stream of runs (see the program's reader)."""
    out, i, literal = [], 0, []

    def flush():
        while literal:
            chunk = literal[:MAX_COUNT]
            del literal[:MAX_COUNT]
            out.append(LITERAL | len(chunk))
            out.extend(chunk)

    while i < len(cells):
        j = i
        while j < len(cells) and cells[j] == default and j - i < MAX_COUNT:
            j += 1
        if j > i:
            flush()
            out.append(DEFAULT | (j - i))
            i = j
            continue
        j = i + 1
        while j < len(cells) and cells[j] == cells[j - 1] + 1 and j - i < MAX_COUNT:
            j += 1
        if j - i >= 3:
            flush()
            out.extend([SEQUENTIAL | (j - i), cells[i]])
            i = j
            continue
        literal.append(cells[i])
        i += 1
    flush()
    return out


def decode_runs(stream, default):
    cells, i = [], 0
    while i < len(stream):
        word = stream[i]
        kind, count = word & 0xC000, word & MAX_COUNT
        if kind == SEQUENTIAL:
            cells.extend(range(stream[i + 1], stream[i + 1] + count))
            i += 2
        elif kind == DEFAULT:
            cells.extend([default] * count)
            i += 1
        else:
            cells.extend(stream[i + 1:i + 1 + count])
            i += 1 + count
    return cells


def backwards(singles, leads, cells):
    """The conversion back as the program first reads it from the tables: each unit to its
    first byte or pair, everything else to "?"."""
    table = {}
    leadset = set(leads)
    for byte in range(256):
        if byte not in leadset:
            table.setdefault(singles[byte], [byte])
    for index, unit in enumerate(cells):
        lead, trail = leads[index // 255], index % 255 + 1
        table.setdefault(unit, [lead, trail])
    return table


def make_page(path):
    page, spans, singles, pairs, encoded = read_dump(path)
    leads = lead_bytes(spans)
    for byte, units in singles.items():
        if len(units) != 1:
            sys.exit(f'{page}: byte {byte:02X} reads as {len(units)} units')
    single_units = [singles[b][0] for b in range(256)]
    cells, default = [], None
    for lead in leads:
        for trail in range(1, 256):
            units = pairs[(lead << 8) | trail]
            if len(units) != 1:
                sys.exit(f'{page}: pair {lead:02X}{trail:02X} reads as {len(units)} units')
            cells.append(units[0])
        # A lead byte before a zero byte stands alone: the program reads the pair so.
        if pairs[lead << 8] != [singles[lead][0], 0]:
            sys.exit(f'{page}: lead byte {lead:02X} before a zero byte reads otherwise')
    if leads:
        default = Counter(cells).most_common(1)[0][0]
    stream = encode_runs(cells, default) if leads else []
    if decode_runs(stream, default) != cells:
        sys.exit(f'{page}: the runs do not read back')

    back = backwards(single_units, leads, cells)
    fits = []
    for unit in range(0x10000):
        want = encoded[unit]
        if len(want) not in (1, 2):
            sys.exit(f'{page}: U+{unit:04X} converts to {len(want)} bytes')
        if back.get(unit, [0x3F]) != want:
            fits.append((unit, want[0] if len(want) == 1 else (want[0] << 8) | want[1]))
    return page, spans, single_units, default, stream, fits


def words(values, per_line, width=4):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(', '.join(f'0x{v:0{width}X}' for v in values[i:i + per_line]) + ',')
    return '\n'.join(lines)


def write_page(output, wine, page, spans, singles, default, stream, fits):
    name = f'Cp{page}'
    with open(os.path.join(output, f'CodePage{page}.inc.new'), 'w') as out:
        out.write(f'// Generated by tools/codepages/make-tables.sh ({wine}): do not edit.\n')
        out.write(f'// Code page {page} as the system converts with it (MultiByteToWideChar and\n'
                  f'// WideCharToMultiByte with the default flags, best fits included).\n')
        out.write(f'// The code unit of each single byte:\n')
        out.write(f'constexpr char16_t {name}Singles[256] = {{\n{words(singles, 12)}\n}};\n')
        if spans:
            out.write('// Lead byte ranges, first and last of each:\n')
            out.write(f'constexpr unsigned char {name}Leads[] = {{'
                      + ', '.join(f'0x{a:02X}, 0x{b:02X}' for a, b in spans) + '};\n')
            out.write('// The code unit of each lead byte and trail byte 01..FF, lead byte by lead\n'
                      '// byte, as runs: 0x0NNN U: NNN units from U on; 0x4NNN: NNN default units;\n'
                      '// 0x8NNN U...: the NNN units listed.\n')
            out.write(f'constexpr std::uint16_t {name}Pairs[] = {{\n{words(stream, 12)}\n}};\n')
        out.write('// Converting back: where it differs from the first byte (or pair) that reads as\n'
                  '// the unit, else "?": {unit, byte or lead byte * 256 + trail byte}.\n')
        flat = [v for fit in fits for v in fit]
        out.write(f'constexpr std::uint16_t {name}Fits[] = {{\n{words(flat, 12) if flat else "0x0000, 0x003F,"}\n}};\n')
        if spans:
            out.write(f'constexpr CodePageTable {name}{{{page}, {name}Singles, {name}Leads, sizeof {name}Leads,\n'
                      f'    {name}Pairs, std::size({name}Pairs), 0x{default:04X}, {name}Fits, std::size({name}Fits)}};\n')
        else:
            out.write(f'constexpr CodePageTable {name}{{{page}, {name}Singles, nullptr, 0, nullptr, 0, 0,\n'
                      f'    {name}Fits, std::size({name}Fits)}};\n')
    os.replace(os.path.join(output, f'CodePage{page}.inc.new'), os.path.join(output, f'CodePage{page}.inc'))
    return len(stream), len(fits)


def write_locales(output, wine, path):
    entries = {}
    with open(path) as names:
        for line in names:
            parts = line.split()
            if len(parts) != 2:
                continue
            page = int(parts[1])
            entries[parts[0].lower()] = page
    listed = sorted((name, page) for name, page in entries.items() if page != 1252)
    with open(os.path.join(output, 'LocaleCodePages.inc.new'), 'w') as out:
        out.write(f'// Generated by tools/codepages/make-tables.sh ({wine}): do not edit.\n'
                  f'// The ANSI code page a program gets when the system locale has the name, for the\n'
                  f'// {len(entries)} names (those the system lists and those the C library\'s locales lead to)\n'
                  f'// that name a locale of its own; by the name in lower case, sorted; 65001 (UTF-8) for\n'
                  f'// a locale without one. Only the {len(listed)} whose page is not 1252 are listed: any\n'
                  f'// other name gets 1252, the page of en-US, which Wine takes for a name it does not know.\n')
        line = ''
        for name, page in listed:
            item = f'{{"{name}", {page}}}, '
            if len(line) + len(item) > 100:
                out.write(line.rstrip() + '\n')
                line = ''
            line += item
        out.write(line.rstrip() + '\n')
    os.replace(os.path.join(output, 'LocaleCodePages.inc.new'), os.path.join(output, 'LocaleCodePages.inc'))
    return len(listed)


SCRIPTS = {'arabic': '-Arab', 'chakma': '-Cakm', 'cherokee': '-Cher', 'cyrillic': '-Cyrl',
           'devanagari': '-Deva', 'gurmukhi': '-Guru', 'javanese': '-Java', 'latin': '-Latn',
           'mongolian': '-Mong', 'syriac': '-Syrc', 'tifinagh': '-Tfng', 'tibetan': '-Tibt',
           'vai': '-Vaii', 'yi': '-Yiii'}


def windows_name(unix):
    """language[_country][.charset][@modifier] to language[-script][-country]."""
    cut = min([unix.find(c) for c in '_.@' if c in unix], default=-1)
    if cut < 0:
        return 'en-US' if unix in ('C', 'POSIX') else unix
    name, rest, country, extra = unix[:cut], unix[cut:], None, ''
    if rest.startswith('_'):
        rest = rest[1:]
        end = min([rest.find(c) for c in '.@' if c in rest], default=len(rest))
        country, rest = rest[:end], rest[end:]
    if rest.startswith('.'):
        rest = rest[rest.find('@'):] if '@' in rest else ''
    if rest.startswith('@'):
        modifier = rest[1:]
        if modifier in SCRIPTS:
            name += SCRIPTS[modifier]
        elif modifier == 'saaho':
            name = 'ssy'
        elif modifier == 'valencia':
            extra = '-valencia'
    if country is not None:
        name += '-' + country
    return name + extra


def main():
    if sys.argv[1:] == ['--windows-names']:
        for line in sys.stdin:
            if line.strip():
                print(windows_name(line.split()[0]))
        return
    dumps, output, wine = sys.argv[1:4]
    for file in sorted(os.listdir(dumps)):
        if file.startswith('dump-') and file.endswith('.txt'):
            page, spans, singles, default, stream, fits = make_page(os.path.join(dumps, file))
            size, count = write_page(output, wine, page, spans, singles, default, stream, fits)
            print(f'code page {page}: {size} words of pairs, {count} fits')
    print(f'{write_locales(output, wine, os.path.join(dumps, "locales.txt"))} locales not in 1252')


if __name__ == '__main__':
    main()
