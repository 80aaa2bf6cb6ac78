#!/usr/bin/env python3
# Copies a TrueType font under another family name of the same length (the
# name table's strings are replaced in place, as Mac Roman and as UTF-16BE):
# a font that only a media file carries, which no system font can stand in
# for. Usage: rename-font.py IN OUT OLD NEW
import sys

src, dst, old, new = sys.argv[1:5]
if len(old) != len(new):
    sys.exit("rename-font.py: the names must be as long as each other")
data = open(src, 'rb').read()
data = data.replace(old.encode('latin-1'), new.encode('latin-1'))
data = data.replace(old.encode('utf-16-be'), new.encode('utf-16-be'))
open(dst, 'wb').write(data)
