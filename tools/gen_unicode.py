#!/usr/bin/env python3
"""Generates the Unicode tables of the base module from the Unicode Character Database.

usage: gen_unicode.py <UCD folder> <output .cpp>

Tables: general category as merged code point ranges, the scripts Latin, Cyrillic and Greek as
ranges, and simple case folding (statuses C and S) as a sorted list of pairs.
"""
import os
import sys

SCRIPTS = {"Latin": "kLatin", "Cyrillic": "kCyrillic", "Greek": "kGreek"}


def merge(ranges):
    merged = []
    for first, last, value in ranges:
        if merged and merged[-1][1] == first - 1 and merged[-1][2] == value:
            merged[-1] = (merged[-1][0], last, value)
        else:
            merged.append((first, last, value))
    return merged


def read_categories(ucd):
    ranges = []
    first_of_range = None
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cp, name, cat = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first_of_range = cp
                continue
            start = first_of_range if name.endswith(", Last>") else cp
            first_of_range = None
            ranges.append((start, cp, cat))
    return merge(ranges)


def read_scripts(ucd):
    ranges = []
    with open(os.path.join(ucd, "Scripts.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            cps, script = [x.strip() for x in line.split(";")]
            if script in SCRIPTS:
                lo, _, hi = cps.partition("..")
                ranges.append((int(lo, 16), int(hi or lo, 16), script))
    return merge(sorted(ranges))


def read_folding(ucd):
    pairs = []
    with open(os.path.join(ucd, "CaseFolding.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            code, status, mapping = [x.strip() for x in line.split(";")[:3]]
            if status in ("C", "S"):
                pairs.append((int(code, 16), int(mapping, 16)))
    return sorted(pairs)


def main():
    ucd, out = sys.argv[1], sys.argv[2]
    cats, scripts, folds = read_categories(ucd), read_scripts(ucd), read_folding(ucd)
    lines = ["// Generated from the Unicode Character Database by tools/gen_unicode.py; do not edit.",
             '#include "base/unicode_tables.h"', "", "namespace qel::unicode::tables {", "",
             "const CategoryRange kCategories[] = {"]
    lines += [f"    {{0x{a:X}, 0x{b:X}, Category::k{c}}}," for a, b, c in cats]
    lines += ["};", f"const size_t kCategoryCount = {len(cats)};", "",
              "const ScriptRange kScripts[] = {"]
    lines += [f"    {{0x{a:X}, 0x{b:X}, Script::{SCRIPTS[s]}}}," for a, b, s in scripts]
    lines += ["};", f"const size_t kScriptCount = {len(scripts)};", "", "const FoldPair kFolds[] = {"]
    lines += [f"    {{0x{a:X}, 0x{b:X}}}," for a, b in folds]
    lines += ["};", f"const size_t kFoldCount = {len(folds)};", "",
              "}  // namespace qel::unicode::tables", ""]
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
