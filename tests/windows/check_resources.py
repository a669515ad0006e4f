#!/usr/bin/env python3
"""Checks the resources and imports of a built Quillmere.exe.

Usage: python3 tests/windows/check_resources.py PATH/TO/Quillmere.exe

Exits 0 and ends with "OK" when every check holds; otherwise prints each
failed check and ends with "FAILED: n check(s)".
"""

import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = {3: 16, 4: 24, 5: 32, 6: 48, 7: 64, 8: 256}  # id -> pixel size, in group order
GROUP_ID, MANIFEST_ID = 2, 1

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
WS2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

# DLLs that ship with every supported Windows; anything else would have to be
# shipped next to the exe, which the single-file build must not need.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll",
    "crypt32.dll", "dbghelp.dll", "dnsapi.dll", "dwmapi.dll", "gdi32.dll",
    "gdiplus.dll", "imm32.dll", "iphlpapi.dll", "kernel32.dll", "kernelbase.dll",
    "msvcrt.dll", "mswsock.dll", "ncrypt.dll", "normaliz.dll", "ntdll.dll",
    "ole32.dll", "oleaut32.dll", "powrprof.dll", "psapi.dll", "rpcrt4.dll",
    "secur32.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "ucrtbase.dll", "urlmon.dll", "user32.dll", "userenv.dll", "uxtheme.dll",
    "version.dll", "winhttp.dll", "wininet.dll", "winmm.dll", "ws2_32.dll",
    "wtsapi32.dll",
}
SYSTEM_PREFIXES = ("api-ms-win-", "ext-ms-win-")


class Image:
    """Just enough of a PE file to read resources and imports."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = pe + 4
        _, nsections, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, coff)
        self.opt = coff + 20
        self.magic = struct.unpack_from("<H", data, self.opt)[0]
        if self.magic != 0x20B:
            return
        self.subsystem = struct.unpack_from("<H", data, self.opt + 68)[0]
        ndirs = struct.unpack_from("<I", data, self.opt + 108)[0]
        self.dirs = [struct.unpack_from("<II", data, self.opt + 112 + 8 * i) for i in range(min(ndirs, 16))]
        self.sections = []
        for i in range(nsections):
            at = self.opt + opt_size + 40 * i
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((va, max(vsize, rawsize), raw, rawsize))

    def offset(self, rva):
        for va, span, raw, rawsize in self.sections:
            if va <= rva < va + span:
                if rva - va >= rawsize:
                    raise ValueError(f"RVA {rva:#x} lies in uninitialised data")
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} is in no section")

    def directory(self, index):
        return self.dirs[index] if index < len(self.dirs) else (0, 0)

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii", "replace")

    def resources(self):
        """{type: {name: {language: bytes}}}; string names are kept as str."""
        rva, _ = self.directory(2)
        if not rva:
            return {}
        base = self.offset(rva)

        def name_of(field):
            if field & 0x80000000:
                at = base + (field & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return field

        def level(at, depth):
            named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
            out = {}
            for i in range(named + ids):
                field, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                if target & 0x80000000:
                    if depth == 2:
                        raise ValueError("resource tree deeper than three levels")
                    out[name_of(field)] = level(target & 0x7FFFFFFF, depth + 1)
                else:
                    if depth != 2:
                        raise ValueError("resource data above the language level")
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    out[name_of(field)] = self.data[start:start + size]
            return out

        return level(0, 0)

    def imports(self):
        names = []
        rva, _ = self.directory(1)
        at = self.offset(rva) if rva else None
        while at is not None:
            desc = struct.unpack_from("<IIIII", self.data, at)
            if not any(desc):
                break
            names.append(self.cstring(desc[3]))
            at += 20
        rva, _ = self.directory(13)  # delay-load imports load DLLs too
        at = self.offset(rva) if rva else None
        while at is not None:
            desc = struct.unpack_from("<8I", self.data, at)
            if not any(desc):
                break
            names.append(self.cstring(desc[1]) + " (delay-loaded)")
            at += 32
        return names


def ids(table):
    """Resource ids sorted for messages: numbers first, then names."""
    return sorted(table, key=lambda k: (isinstance(k, str), k if isinstance(k, int) else 0, str(k)))


def png_header(blob):
    """(width, height, bit depth, colour type) from a PNG's IHDR, or None."""
    if len(blob) < 33 or blob[:8] != b"\x89PNG\r\n\x1a\n" or blob[12:16] != b"IHDR":
        return None
    return struct.unpack(">IIBB", blob[16:26])


def only_language(langs):
    """The single language instance of a resource; several would be ambiguous."""
    return next(iter(langs.values())) if len(langs) == 1 else None


def check_icons(res, fail):
    icons = res.get(RT_ICON, {})
    if set(icons) != set(ICON_SIZES):
        fail(f"RT_ICON ids are {ids(icons)}, expected {sorted(ICON_SIZES)}")
    sizes = {}
    for rid, side in ICON_SIZES.items():
        if rid not in icons:
            continue
        blob = only_language(icons[rid])
        if blob is None:
            fail(f"RT_ICON {rid} has {len(icons[rid])} language versions, expected 1")
            continue
        sizes[rid] = len(blob)
        header = png_header(blob)
        if header is None:
            fail(f"RT_ICON {rid} is not a PNG")
        elif header != (side, side, 8, 6):
            w, h, depth, ctype = header
            fail(f"RT_ICON {rid} PNG is {w}x{h}, depth {depth}, colour type {ctype}; "
                 f"expected {side}x{side}, depth 8, colour type 6")
    return sizes


def check_group(res, icon_sizes, fail):
    groups = res.get(RT_GROUP_ICON, {})
    if list(groups) != [GROUP_ID]:
        fail(f"RT_GROUP_ICON ids are {ids(groups)}, expected [{GROUP_ID}]")
    if GROUP_ID not in groups:
        return
    blob = only_language(groups[GROUP_ID])
    if blob is None:
        fail(f"RT_GROUP_ICON {GROUP_ID} has {len(groups[GROUP_ID])} language versions, expected 1")
        return
    if len(blob) < 6:
        fail(f"RT_GROUP_ICON {GROUP_ID} is {len(blob)} bytes, too short")
        return
    reserved, kind, count = struct.unpack_from("<HHH", blob)
    if (reserved, kind) != (0, 1):
        fail(f"RT_GROUP_ICON {GROUP_ID} header is reserved={reserved} type={kind}, expected 0 and 1")
    if count != len(ICON_SIZES) or len(blob) != 6 + 14 * count:
        fail(f"RT_GROUP_ICON {GROUP_ID} lists {count} entries in {len(blob)} bytes, "
             f"expected {len(ICON_SIZES)} entries in {6 + 14 * len(ICON_SIZES)} bytes")
        return
    for i, (rid, side) in enumerate(ICON_SIZES.items()):
        w, h, colours, _, planes, bits, nbytes, got_id = struct.unpack_from("<BBBBHHIH", blob, 6 + 14 * i)
        want = side % 256  # 256 is stored as 0
        if got_id != rid:
            fail(f"RT_GROUP_ICON entry {i} names id {got_id}, expected {rid}")
            continue
        if (w, h, colours, planes, bits) != (want, want, 0, 1, 32):
            fail(f"RT_GROUP_ICON entry for id {rid} is {w}x{h}, {colours} colours, {planes} planes, "
                 f"{bits} bpp; expected {want}x{want}, 0 colours, 1 plane, 32 bpp")
        if rid in icon_sizes and nbytes != icon_sizes[rid]:
            fail(f"RT_GROUP_ICON entry for id {rid} says {nbytes} bytes, RT_ICON {rid} has {icon_sizes[rid]}")


def check_manifest(res, fail):
    manifests = res.get(RT_MANIFEST, {})
    if list(manifests) != [MANIFEST_ID]:
        fail(f"RT_MANIFEST ids are {ids(manifests)}, expected [{MANIFEST_ID}]")
    if MANIFEST_ID not in manifests:
        return
    blob = only_language(manifests[MANIFEST_ID])
    if blob is None:
        fail(f"RT_MANIFEST {MANIFEST_ID} has {len(manifests[MANIFEST_ID])} language versions, expected 1")
        return
    text = blob.decode("utf-8", "replace")
    for banned in ("requestedExecutionLevel", "trustInfo"):
        if banned in text:
            fail(f"manifest contains {banned}")
    try:
        root = ET.fromstring(blob)
    except ET.ParseError as e:
        fail(f"manifest is not well-formed XML: {e}")
        return
    if root.tag != ASM_V1 + "assembly":
        fail(f"manifest root is {root.tag}, expected {ASM_V1}assembly")
        return

    def attrs_match(element, where, wanted):
        if element is None:
            fail(f"manifest has no {where}")
            return
        for key, value in wanted.items():
            if element.get(key) != value:
                fail(f"manifest {where} {key} is {element.get(key)!r}, expected {value!r}")

    attrs_match(root.find(ASM_V1 + "assemblyIdentity"), "assemblyIdentity", {
        "name": "Quillmere", "version": "1.0.0.0", "processorArchitecture": "amd64", "type": "win32"})
    description = root.find(ASM_V1 + "description")
    if description is None or (description.text or "").strip() != "Quillmere":
        fail("manifest description is not 'Quillmere'")

    controls = None
    for identity in root.iterfind(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity"):
        if identity.get("name") == "Microsoft.Windows.Common-Controls":
            controls = identity
    attrs_match(controls, "dependency on Microsoft.Windows.Common-Controls", {
        "version": "6.0.0.0", "processorArchitecture": "*", "language": "*",
        "publicKeyToken": "6595b64144ccf1df", "type": "win32"})

    # The loader ignores these settings outside their exact namespaces.
    for prefix in (ASM_V1, ASM_V3):
        settings = root.find(f"{prefix}application/{prefix}windowsSettings")
        if settings is not None:
            break
    if settings is None:
        fail("manifest has no application/windowsSettings")
        return
    for tag, ns, value in (("dpiAware", WS2005, "true/pm"),
                           ("dpiAwareness", WS2016, "PerMonitorV2,PerMonitor")):
        element = settings.find(ns + tag)
        got = None if element is None else (element.text or "").strip()
        if got != value:
            fail(f"manifest {tag} in {ns[1:-1]} is {got!r}, expected {value!r}")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failures = []

    def fail(message):
        failures.append(message)
        print("FAIL:", message)

    try:
        with open(argv[1], "rb") as f:
            image = Image(f.read())
        if image.magic != 0x20B:
            fail(f"optional header magic is {image.magic:#x}, expected 0x20b (PE32+)")
        else:
            if image.subsystem != 2:
                fail(f"subsystem is {image.subsystem}, expected 2 (Windows GUI)")
            res = image.resources()
            print("resource types:", ids(res))
            check_group(res, check_icons(res, fail), fail)
            check_manifest(res, fail)
            if RT_VERSION in res:
                fail("has an RT_VERSION resource")
            dlls = image.imports()
            print("imports:", ", ".join(dlls) or "(none)")
            for dll in dlls:
                name = dll.split(" ")[0].lower()
                if name not in SYSTEM_DLLS and not name.startswith(SYSTEM_PREFIXES):
                    fail(f"imports non-system DLL {dll}")
    except (OSError, ValueError, struct.error, IndexError) as e:
        fail(f"cannot read {argv[1]}: {e}")

    print("OK" if not failures else f"FAILED: {len(failures)} check(s)")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
