#!/usr/bin/python3
"""Reads back what Windows takes from the two programs' files: the subsystem version in the PE
header, the Japanese version record, the icon and the application manifest.
Usage: check-pe.py VERSION codavel.exe codavel-convert.exe"""
import sys
import xml.etree.ElementTree as ET

import pefile

WIN10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
RT_ICON_GROUP, RT_VERSION, RT_MANIFEST = 14, 16, 24


def resource(pe, kind):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == kind:
            leaf = entry.directory.entries[0].directory.entries[0]
            return leaf, pe.get_data(leaf.data.struct.OffsetToData, leaf.data.struct.Size)
    return None, None


def check(path, version, file_name, dpi_aware):
    faults = []
    pe = pefile.PE(path)
    header = pe.OPTIONAL_HEADER
    got = (header.MajorSubsystemVersion, header.MinorSubsystemVersion)
    if got != (10, 0):
        faults.append(f"subsystem version {got[0]}.{got[1]} should be 10.0")

    icon, _ = resource(pe, RT_ICON_GROUP)
    if icon is None or icon.id != 1041:
        faults.append("no Japanese icon group")

    tables = [t for info in getattr(pe, "FileInfo", [[]])[0] if info.Key == b"StringFileInfo"
              for t in info.StringTable]
    record = {t.LangID.decode(): {k.decode(): v.decode() for k, v in t.entries.items()}
              for t in tables}
    strings = record.get("041104B0")
    if strings is None:
        faults.append(f"no Japanese (041104B0) version record, only {sorted(record)}")
    else:
        expected = {"FileVersion": version, "ProductVersion": version.rsplit(".", 1)[0],
                    "ProductName": "Codavel", "OriginalFilename": file_name,
                    "CompanyName": "Quorvane"}
        for name, value in expected.items():
            if strings.get(name) != value:
                faults.append(f"{name} is {strings.get(name)!r}, should be {value!r}")
        for name in ("FileDescription", "LegalCopyright"):
            if not strings.get(name):
                faults.append(f"no {name}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [int(n) for n in version.split(".")]
    got = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
           fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
    if got != numbers:
        faults.append(f"numeric file version {got} should be {numbers}")

    _, data = resource(pe, RT_MANIFEST)
    if data is None:
        faults.append("no application manifest")
    else:
        root = ET.fromstring(data)
        ids = [e.get("Id") for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")]
        if WIN10 not in ids:
            faults.append(f"the manifest does not declare Windows 10 and 11: {ids}")
        texts = {e.tag.split("}")[1]: (e.text or "").strip() for e in root.iter()}
        if texts.get("longPathAware") != "true":
            faults.append("the manifest is not long-path aware")
        dpi = texts.get("dpiAwareness")
        if dpi_aware and dpi != "PerMonitorV2":
            faults.append(f"dpiAwareness is {dpi!r}, should be PerMonitorV2")
        if not dpi_aware and dpi is not None:
            faults.append("the manifest sets the DPI awareness that Qt sets at start")
    return [f"{file_name}: {fault}" for fault in faults]


def main():
    version, gui, cli = sys.argv[1:4]
    faults = check(gui, version, "codavel.exe", False) + check(cli, version, "codavel-convert.exe", True)
    for fault in faults:
        print(f"check-pe: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"check-pe: both programs: subsystem 10.0, version record {version} (1041), icon, manifest")
    return 0


if __name__ == "__main__":
    sys.exit(main())
