#!/usr/bin/env bash
# Peak memory of `codavel-convert --list` on Office files built to make the VBA reader hold as
# much as it can: compound files (version 4, 4096-byte sectors) of 256 MiB, the most the tool
# takes, and of 128 MiB, which leaves half the reader's budget to its tables; bare and zipped
# into an .xlsm.
#   directory-over-all-N: the directory's chain and the root's mini stream run over every sector
#   largest-directory-N:  65,536 directory entries, and the mini stream and the mini FAT run
#                         over every sector
# Usage: bash scripts/measure-office-memory.sh [CODAVEL-CONVERT]   (default build/cli/...)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(readlink -f "${1:-build/cli/codavel-convert}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import struct, sys, zipfile

SECTOR = 4096
PER = SECTOR // 4
END, FREE, FATSECT, NONE = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF


# One chain runs from the first sector after the FAT to the last; the root's mini stream runs
# over all of it, and so does either the directory or the mini FAT (then the directory is the
# chain's last 65,536 entries).
def compound(megabytes, directory_over_all):
    sectors = (megabytes << 20) // SECTOR - 1  # after the header's sector
    fat_sectors = (sectors + PER - 1) // PER
    first = fat_sectors  # the first sector after the FAT
    dir_start = first if directory_over_all else sectors - 65536 // (SECTOR // 128)
    mini_fat = not directory_over_all
    out = bytearray(SECTOR * (sectors + 1))
    struct.pack_into('<8s16sHHHHH6s9I', out, 0, b'\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1',
                     bytes(16), 0x3E, 4, 0xFFFE, 12, 6, bytes(6), 0, fat_sectors, dir_start, 0,
                     4096, first if mini_fat else END, sectors - first if mini_fat else 0, END, 0)
    struct.pack_into('<109I', out, 0x4C, *[i if i < fat_sectors else FREE for i in range(109)])
    fat = [FATSECT] * fat_sectors + list(range(first + 1, sectors)) + [END]
    fat += [FREE] * (fat_sectors * PER - len(fat))
    struct.pack_into('<%dI' % len(fat), out, SECTOR, *fat)
    root = SECTOR * (dir_start + 1)
    name = 'Root Entry'.encode('utf-16-le') + b'\0\0'
    out[root:root + len(name)] = name
    struct.pack_into('<HBB3I', out, root + 0x40, len(name), 5, 1, NONE, NONE, NONE)
    struct.pack_into('<IQ', out, root + 0x74, first, (sectors - first) * SECTOR)
    return bytes(out)


cases = {}
for megabytes in (256, 128):
    cases['directory-over-all-%d' % megabytes] = compound(megabytes, True)
    cases['largest-directory-%d' % megabytes] = compound(megabytes, False)
for name, data in cases.items():
    with open('%s/%s.bin' % (sys.argv[1], name), 'wb') as f:
        f.write(data)
    with zipfile.ZipFile('%s/%s.xlsm' % (sys.argv[1], name), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', '<Types/>')
        z.writestr('xl/vbaProject.bin', data)
EOF

for file in "$work"/*.bin "$work"/*.xlsm; do
  set +e
  /usr/bin/time -v "$tool" --list "$file" >/dev/null 2>"$work/log"
  rc=$?
  set -e
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/log")
  message=$(grep -m1 'codavel-convert' "$work/log" || true)
  printf '%-28s %9s bytes  exit %s  peak %s MB  %s\n' "$(basename "$file")" \
    "$(stat -c %s "$file")" "$rc" "$((peak / 1024))" "${message#*: }"
done
