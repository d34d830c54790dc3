#!/usr/bin/env python3
# Writes a zip archive from a JSON description, for the restore tests: entries
# with their bytes, Unix file types (folders, links, devices), stored or
# deflated, and entries whose data is damaged after writing.
#   make_zip.py SPEC.json OUT.zip
# SPEC: [{"name", "data", "repeat", "mode", "stored", "damage"}, ...]
import json
import sys
import zipfile

plan = json.load(open(sys.argv[1]))
out = sys.argv[2]
with zipfile.ZipFile(out, "w") as z:
    for e in plan:
        info = zipfile.ZipInfo(e["name"])
        info.compress_type = zipfile.ZIP_STORED if e.get("stored") else zipfile.ZIP_DEFLATED
        if "mode" in e:
            info.create_system = 3  # Unix: the upper half of external_attr is st_mode
            info.external_attr = e["mode"] << 16
        z.writestr(info, e.get("data", "") * e.get("repeat", 1))

damaged = [e["name"] for e in plan if e.get("damage")]
if damaged:
    data = bytearray(open(out, "rb").read())
    with zipfile.ZipFile(out) as z:
        for name in damaged:
            i = z.getinfo(name)
            # The local header is 30 bytes, then the name and the extra field, then the data.
            name_len = int.from_bytes(data[i.header_offset + 26:i.header_offset + 28], "little")
            extra_len = int.from_bytes(data[i.header_offset + 28:i.header_offset + 30], "little")
            data[i.header_offset + 30 + name_len + extra_len + i.compress_size // 2] ^= 0xFF
    open(out, "wb").write(data)
