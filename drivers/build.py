#!/usr/bin/env python3
"""Builds the target-resident flash drivers into S-record images (data/*.mcs).

Needs the cross compilers named in FAMILIES (Debian: gcc-arm-none-eabi, ...). Each image is the
shared core (core/driver.c) compiled for one family, byte order and bus width, linked with the
family's entry code at address 0 (addresses in the S-records are offsets from the work area).

The link fails when code plus worst-case stack exceed the 0x3D0-byte code area, and the build
fails when an image keeps a relocation that would tie it to a load address.

    python3 drivers/build.py                 # rewrite data/*.mcs
    python3 drivers/build.py --out DIR       # write the images somewhere else (the identity test)
    python3 drivers/build.py --sizes         # print code and stack per image
    python3 drivers/build.py --check         # rebuild and compare with data/ (exit 77: no compiler)
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "data")

COMMON_CFLAGS = ["-Os", "-ffreestanding", "-nostdlib", "-fno-builtin", "-fno-jump-tables",
                 "-fno-asynchronous-unwind-tables", "-fno-unwind-tables", "-fno-common",
                 "-fno-pic", "-fomit-frame-pointer", "-fno-tree-loop-optimize", "-fcallgraph-info=su", "-Wall", "-Wextra", "-Wno-unused-parameter", "-Werror",
                 "-ffile-prefix-map=" + HERE + "=."]

# family folder -> tool prefix, flags per byte order, bytes the entry code keeps on the stack
FAMILIES = {
    "arm": {
        "prefix": "arm-none-eabi-",
        "cflags": ["-mcpu=arm7tdmi", "-mthumb", "-mthumb-interwork", "-ffixed-r5", "-ffixed-r11",
                   "-fno-tree-ch"],
        "little": ["-mlittle-endian"],
        "big": ["-mbig-endian"],
        "ldflags": {"little": ["-EL"], "big": ["-EB"]},
        "entry_stack": 14 * 4,
        "variants": {
            # The loader for verify, blank check, checksum, upload and Flash ID: the core without
            # program and erase, every bus width, with the CRC-32 job (which does not fit beside
            # program and erase in the code area).
            "read": {"defines": ["-DDRV_READ_ONLY=1", "-DDRV_CRC=1"]},
            # Every bus width in one image (XScale from RAM): the C core with the program/erase
            # job in assembly (in C with the width chosen at run time it does not fit), plus that
            # job's stack. XScale is ARMv5TE: the entry calls the C with blx and halts at the
            # bkpt alone.
            "anywidth": {"defines": ["-DDRV_FAMILY_PROGRAM=1", "-DDRV_ARMV5=1", "-mcpu=xscale"],
                         "extra_sources": ["anywidth.S"], "frames": {"drv_program": 4 * 4 + 8 + 4},
                         "entry_stack": 14 * 4, "ldflags": ["--use-blx"]},
        },
    },
    "ppc": {
        "prefix": "powerpc-linux-gnu-",
        "cflags": ["-mcpu=860", "-msoft-float", "-mno-sdata", "-mmultiple", "-ffixed-r5", "-ffixed-r13"],
        "big": ["-mbig-endian"],
        "ldflags": {"big": ["-EB"]},
        "entry_stack": 32 * 4 + 16,
        # The C job code for program and erase does not fit the code area on PowerPC: the
        # read-only loader is the shared core, the program/erase loaders are written by hand.
        "variants": {
            "read": {"defines": ["-DDRV_READ_ONLY=1", "-DDRV_CRC=1"]},
            "program": {"sources": ["program.S"], "stack": 0},
        },
    },
    # Hand-written: the whole driver is mips/driver.S (the C core came to 1000-1120 bytes of
    # MIPS32 code per bus width), 32-bit code that MIPS32 and MIPS64 CPUs both run. It keeps
    # everything in registers: no stack.
    "mips": {
        "prefix": "mips-linux-gnu-",
        "source": "driver.S",
        "cflags": ["-march=mips32", "-mabi=32", "-mno-abicalls", "-fno-pic", "-G0"],
        "little": ["-EL"],
        "big": ["-EB"],
        "ldflags": {"little": ["-EL"], "big": ["-EB"]},
        "entry_stack": 0,
        "variants": {
            "read": {"defines": ["-DDRV_READONLY"]},
            "buffered": {"defines": ["-DDRV_BUFFERED"]},
        },
    },
}
# AMD Elan SC520: hand-written i486 code (x86/driver.S), one image per bus width; the C core does
# not fit the code area on this CPU together with the real-mode entry. The stack is the register
# block (15 words) and the return address of its one subroutine.
FAMILIES["x86"] = {
    "source": "driver.S",
    "prefix": "i686-linux-gnu-",
    "cflags": ["-m32"],
    "little": [],
    "ldflags": {"little": ["-m", "elf_i386"]},
    "entry_stack": 15 * 4 + 4,
    # the real-mode and 16-bit code must lie below 64 KiB for any work area at or below 0xFF00
    "symbol_below": ("__low16_end", 0x100),
}
# The m68k family (CPU32, FidoA, ColdFire): one hand-written source, m68k/driver.S, for the
# three CPUs (GCC's code for the C core does not fit the code area there); the stack is the saved
# register block and one return address.
for _name, _cpu, _define in (("cpu32", "cpu32", "M68K_CPU32"), ("fidoa", "fidoa", "M68K_FIDOA"),
                             ("coldfire", "5206e", "M68K_COLDFIRE")):
    FAMILIES[_name] = {
        "folder": "m68k",
        "source": "driver.S",
        "prefix": "m68k-linux-gnu-",
        "cflags": [f"-mcpu={_cpu}", f"-D{_define}"],
        "big": [],
        "ldflags": {"big": ["--no-warn-rwx-segments"]},
        "entry_stack": 15 * 4 + 4,
    }

# image name -> (family, byte order, bus width in bytes; 0 = taken from the unit register
#                [, variant of the family: other sources or defines, see FAMILIES])
IMAGES = {}
for suffix, unit in (("_byte", 1), ("_half", 2), ("_long", 4)):
    IMAGES[f"armle{suffix}.mcs"] = ("arm", "little", unit)
    IMAGES[f"armbe{suffix}.mcs"] = ("arm", "big", unit)
    for _name in ("cpu32", "fidoa", "coldfire"):
        IMAGES[f"{_name}{suffix}.mcs"] = (_name, "big", unit)
    IMAGES[f"ppc{suffix}.mcs"] = ("ppc", "big", unit, "program")
    IMAGES[f"sc520{suffix}.mcs"] = ("x86", "little", unit)
IMAGES["ppc.mcs"] = ("ppc", "big", 0, "read")
IMAGES["armle.mcs"] = ("arm", "little", 0, "read")
IMAGES["armbe.mcs"] = ("arm", "big", 0, "read")
IMAGES["xscalecore3.mcs"] = ("arm", "little", 0, "anywidth")
IMAGES["xscalecore3be.mcs"] = ("arm", "big", 0, "anywidth")
# MIPS32 (types 90, 93, 98, 99, 135, 141) and MIPS64 (94, 95, 140) run the same 32-bit code:
# a read-only loader per byte order, program/erase loaders per byte order and bus width, and the
# buffered-programming loaders for status-register chips.
for order, o in (("little", "le"), ("big", "be")):
    IMAGES[f"mips32{o}.mcs"] = ("mips", order, 1, "read")
    for suffix, unit in (("_byte", 1), ("_half", 2), ("_long", 4)):
        IMAGES[f"mips32{o}{suffix}.mcs"] = ("mips", order, unit)
        IMAGES[f"mips64buf{o}{suffix}.mcs"] = ("mips", order, unit, "buffered")


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.stderr.write(" ".join(cmd) + "\n" + r.stdout + r.stderr)
        raise SystemExit(1)
    return r.stdout


def tool(prefix, name):
    path = shutil.which(prefix + name)
    if not path:
        raise FileNotFoundError(prefix + name)
    return path


def available(family):
    try:
        tool(FAMILIES[family]["prefix"], "gcc")
        return True
    except FileNotFoundError:
        return False


def stack_bytes(ci_path, entry, asm_frames=None):
    """Worst-case stack: the deepest call chain from drv_main (GCC's call graph with frame sizes),
    plus what the entry code keeps on the stack. asm_frames: the stack of the assembly routines
    the C code calls."""
    frames, calls = dict(asm_frames or {}), {}
    with open(ci_path) as f:
        for line in f:
            m = re.match(r'node: \{ title: "([^"]+)" label: "[^"]*\\n(\d+) bytes \(([\w,]+)\)', line)
            if m:
                if m.group(3) not in ("static", "bounded", "dynamic,bounded"):
                    raise SystemExit(f"{ci_path}: unbounded stack in {m.group(1)}")
                frames[m.group(1)] = int(m.group(2))
            m = re.match(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', line)
            if m:
                calls.setdefault(m.group(1), []).append(m.group(2))

    def depth(fn, seen=()):
        if fn in seen:
            raise SystemExit(f"{ci_path}: recursion through {fn}")
        if fn not in frames:
            raise SystemExit(f"{ci_path}: call to {fn}, which is not part of the driver")
        return frames[fn] + max((depth(c, seen + (fn,)) for c in calls.get(fn, [])), default=0)

    main = next((n for n in frames if n == "drv_main" or n.endswith(":drv_main")), "drv_main")
    return entry + depth(main)


def build(name, work, out_dir, extra_stack=0):
    family, order, unit = IMAGES[name][:3]
    fam = FAMILIES[family]
    variant = fam.get("variants", {}).get(IMAGES[name][3], {}) if len(IMAGES[name]) > 3 else {}
    gcc = tool(fam["prefix"], "gcc")
    ld = tool(fam["prefix"], "ld")
    objcopy = tool(fam["prefix"], "objcopy")
    readelf = tool(fam["prefix"], "readelf")
    base = os.path.splitext(name)[0]
    obj_dir = os.path.join(work, base)
    os.makedirs(obj_dir, exist_ok=True)
    folder = fam.get("folder", family)
    flags = (COMMON_CFLAGS + fam["cflags"] + fam[order] + [f"-DDRV_UNIT={unit}", "-I", os.path.join(HERE, folder)]
             + variant.get("defines", []))
    sources = variant.get("sources", [fam["source"]] if "source" in fam else [])
    if sources:
        # A hand-written image: its own sources, the stack it states.
        objs = []
        for source in sources:
            objs.append(os.path.join(obj_dir, os.path.splitext(source)[0] + ".o"))
            run([gcc] + flags + ["-c", os.path.join(HERE, folder, source), "-o", objs[-1]], cwd=obj_dir)
        stack = variant.get("stack", fam["entry_stack"]) + extra_stack
    else:
        core_o = os.path.join(obj_dir, "driver.o")
        entry_o = os.path.join(obj_dir, "entry.o")
        run([gcc] + flags + ["-c", os.path.join(HERE, "core", "driver.c"), "-o", core_o], cwd=obj_dir)
        run([gcc] + flags + ["-c", os.path.join(HERE, folder, "entry.S"), "-o", entry_o], cwd=obj_dir)
        stack = stack_bytes(os.path.join(obj_dir, "driver.ci"), variant.get("entry_stack", fam["entry_stack"]),
                            variant.get("frames")) + extra_stack
        objs = [entry_o, core_o]
        for source in variant.get("extra_sources", []):
            objs.append(os.path.join(obj_dir, os.path.splitext(source)[0] + ".o"))
            run([gcc] + flags + ["-c", os.path.join(HERE, folder, source), "-o", objs[-1]], cwd=obj_dir)
    elf = os.path.join(obj_dir, base + ".elf")
    run([ld] + fam["ldflags"][order] + variant.get("ldflags", []) + ["-q", "-T", os.path.join(HERE, "link.ld"), f"--defsym=__stack_size={stack}",
                                       "-o", elf] + objs)
    relocs = run([readelf, "-r", elf])
    absolute = [l for l in relocs.splitlines() if re.search(r"R_\w*(ABS|_32\b|HI16|LO16|_26\b|ADDR)", l)]
    if absolute:
        raise SystemExit(f"{name}: absolute relocations remain:\n" + "\n".join(absolute))
    symbols = {l.split()[-1]: int(l.split()[0], 16) for l in run([tool(fam["prefix"], "nm"), elf]).splitlines()
               if len(l.split()) == 3}
    code = symbols["__code_end"]
    if "symbol_below" in fam:
        sym, limit = fam["symbol_below"]
        if symbols[sym] > limit:
            raise SystemExit(f"{name}: {sym} at {symbols[sym]:#x}, past {limit:#x}")
    # The S0 record names the image, not the build folder, so rebuilds are identical.
    srec = os.path.join(obj_dir, name)
    shutil.copy(elf, os.path.join(obj_dir, base))
    run([objcopy, "-O", "srec", "--srec-len=16", "-j", ".text", base, name], cwd=obj_dir)
    shutil.copyfile(srec, os.path.join(out_dir, name))  # a text file, not an executable
    return code, stack


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=DATA, help="folder for the images (default: data/)")
    ap.add_argument("--sizes", action="store_true", help="print code and stack bytes per image")
    ap.add_argument("--check", action="store_true",
                    help="rebuild into a temporary folder and compare with data/; exit 77 when a compiler is missing")
    ap.add_argument("--extra-stack", type=int, default=0, metavar="BYTES",
                    help="count this much more stack (shows that the link refuses an image over budget)")
    ap.add_argument("images", nargs="*", help="image names (default: all whose compiler is installed)")
    args = ap.parse_args()
    names = args.images or [n for n in IMAGES if available(IMAGES[n][0])]
    unknown = [n for n in names if n not in IMAGES]
    if unknown:
        print("no such image: " + ", ".join(unknown))
        return 2
    if args.images and not all(available(IMAGES[n][0]) for n in names):
        print("no cross compiler for: " + ", ".join(sorted({FAMILIES[IMAGES[n][0]]["prefix"] + "gcc" for n in names})))
        return 77
    if args.check:
        missing = sorted({IMAGES[n][0] for n in IMAGES if not available(IMAGES[n][0])})
        if missing:
            print("no cross compiler for: " + ", ".join(FAMILIES[f]["prefix"] + "gcc" for f in missing))
            return 77
        names = list(IMAGES)
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out") if args.check else args.out
        os.makedirs(out, exist_ok=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            sizes = list(pool.map(lambda n: build(n, work, out, args.extra_stack), names))
        for name, (code, stack) in zip(names, sizes):
            if args.sizes:
                print(f"{name:22} code {code:4} + stack {stack:4} = {code + stack:4} of 976")
        if args.check:
            differ = []
            for name in names:
                with open(os.path.join(out, name), "rb") as a, open(os.path.join(DATA, name), "rb") as b:
                    if a.read() != b.read():
                        differ.append(name)
            if differ:
                print("rebuilt images differ from data/: " + ", ".join(differ))
                return 1
            print(f"{len(names)} images rebuilt identically")
    return 0


if __name__ == "__main__":
    sys.exit(main())
