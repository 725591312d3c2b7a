#!/usr/bin/python3
"""Writes the wixl fragment that lists every file of the Windows stage for resources/codavel.wxs:
component group ProgramFiles under INSTALLDIR, one component per file and one per folder, which
removes the folder at uninstall. Component GUIDs are derived from the paths, so that every
version gives a file the same one. Usage: msi-files.py STAGE > files.wxs"""
import os
import re
import sys
import uuid
from xml.sax.saxutils import quoteattr

# The installer's UpgradeCode, as the namespace of the component GUIDs.
NAMESPACE = uuid.UUID("BD060B17-5356-48AD-9974-5D91D07BD489")


def ident(kind, rel):
    return f"{kind}_" + re.sub(r"[^A-Za-z0-9_.]", "_", rel)


def guid(rel):
    return str(uuid.uuid5(NAMESPACE, rel.lower())).upper()


def component(rel, body):
    return f'<Component Id="{ident("c", rel)}" Guid="{guid(rel)}">{body}</Component>'


def main():
    stage = sys.argv[1]
    lines, refs = [], []

    def walk(folder, rel_dir):
        for name in sorted(os.listdir(folder)):
            path, rel = os.path.join(folder, name), f"{rel_dir}{name}"
            if os.path.isdir(path):
                lines.append(f'<Directory Id="{ident("d", rel)}" Name={quoteattr(name)}>')
                lines.append(component(rel + "/", f'<CreateFolder/><RemoveFolder Id="{ident("r", rel)}"'
                                       ' On="uninstall"/>'))
                refs.append(rel + "/")
                walk(path, rel + "/")
                lines.append("</Directory>")
            else:
                lines.append(component(rel, f'<File Id="{ident("f", rel)}" KeyPath="yes" '
                                       f'Source={quoteattr("$(var.SourceDir)/" + rel)}/>'))
                refs.append(rel)

    walk(stage, "")
    print('<?xml version="1.0" encoding="utf-8"?>')
    print('<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Fragment>')
    print('<DirectoryRef Id="INSTALLDIR">')
    print("\n".join(lines))
    print("</DirectoryRef>")
    print('<ComponentGroup Id="ProgramFiles">')
    print("\n".join(f'<ComponentRef Id="{ident("c", rel)}"/>' for rel in refs))
    print("</ComponentGroup></Fragment></Wix>")


if __name__ == "__main__":
    main()
