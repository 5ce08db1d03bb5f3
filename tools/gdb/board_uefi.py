# board_uefi.py: source-level debugging of the board layer's images in gdb.
#
#   (gdb) source board_uefi.py
#   (gdb) target remote :1234                 QEMU's gdb stub, or a JTAG probe's
#   (gdb) board-wait TavrinOntraDxe           run until that image is loaded
#   (gdb) board-symbols                       or: load what is loaded now
#   (gdb) break BoardControllerReadyToBoot
#
# The firmware lists every loaded image in the UEFI debug image info table
# (EFI_DEBUG_IMAGE_INFO_TABLE_GUID in the system table's configuration
# table). The system table is found through the EFI_SYSTEM_TABLE_POINTER the
# DXE core leaves on a 4 MiB boundary ("IBI SYST", then the table's address),
# searched from the top of the 32-bit space downwards, the way UEFI defines
# it for debuggers (`board-memory-top ADDR` starts the search lower: below
# the top of RAM it is quicker). Each image's CodeView debug entry (RSDS)
# names its symbol file; an image whose file is in the symbol folder (by
# default the folder of this script; set with `board-symbol-dir DIR`) is one
# of ours, and its DWARF is loaded at the image's load address with
# add-symbol-file -o (load address minus the ImageBase the file was linked
# at).
#
# Source paths in the symbols are relative to the source tree; point gdb at it
# with `directory SRC` (or `set substitute-path`).

import os
import signal
import struct
import threading

import gdb

SYSTEM_TABLE_SIGNATURE = 0x5453595320494249  # "IBI SYST"
DEBUG_IMAGE_INFO_TABLE_GUID = bytes.fromhex("772e1549da1a6447b7a27afefed95e8b")
DEBUG_IMAGE_INFO_NORMAL = 1
IMAGE_DEBUG_TYPE_CODEVIEW = 2
FOUR_MIB = 4 << 20

_symbol_dir = os.path.dirname(os.path.abspath(__file__))
_loaded = {}  # symbol file -> load address it was added at
_names = {}  # (debug image info, load address) -> CodeView name
_table_pointer = None  # where EFI_SYSTEM_TABLE_POINTER was found
_memory_top = 1 << 32  # the search for it starts below this address


def _read(addr, size):
    return bytes(gdb.selected_inferior().read_memory(addr, size))


def _u32(addr):
    return struct.unpack("<I", _read(addr, 4))[0]


def _u64(addr):
    return struct.unpack("<Q", _read(addr, 8))[0]


def find_system_table():
    """Address of the EFI system table, or None before the DXE core made it."""
    global _table_pointer
    if _table_pointer is not None:
        try:
            if _u64(_table_pointer) == SYSTEM_TABLE_SIGNATURE:
                return _u64(_table_pointer + 8)
        except gdb.MemoryError:
            pass
        _table_pointer = None
    addr = _memory_top - FOUR_MIB
    while addr >= FOUR_MIB:
        try:
            if _u64(addr) == SYSTEM_TABLE_SIGNATURE:
                table = _u64(addr + 8)
                if _u64(table) == SYSTEM_TABLE_SIGNATURE:
                    _table_pointer = addr
                    return table
        except gdb.MemoryError:
            pass
        addr -= FOUR_MIB
    return None


def debug_table_header(system_table):
    """Address of EFI_DEBUG_IMAGE_INFO_TABLE_HEADER, or None."""
    count = _u64(system_table + 104)
    entries = _u64(system_table + 112)
    for i in range(min(count, 256)):
        entry = entries + 24 * i
        if _read(entry, 16) == DEBUG_IMAGE_INFO_TABLE_GUID:
            return _u64(entry + 16)
    return None


def codeview_name(image_base):
    """The symbol file name in a loaded PE32+ image's CodeView entry, or None."""
    if _read(image_base, 2) != b"MZ":
        return None
    pe = image_base + _u32(image_base + 0x3C)
    if _read(pe, 4) != b"PE\0\0" or struct.unpack("<H", _read(pe + 24, 2))[0] != 0x20B:
        return None
    if _u32(pe + 24 + 108) <= 6:
        return None
    rva, size = struct.unpack("<II", _read(pe + 24 + 112 + 6 * 8, 8))
    for offset in range(0, min(size, 28 * 16), 28):
        entry = image_base + rva + offset
        kind, data_size, data_rva = struct.unpack("<III", _read(entry + 12, 12))
        if kind == IMAGE_DEBUG_TYPE_CODEVIEW and data_size > 24 and _read(image_base + data_rva, 4) == b"RSDS":
            name = _read(image_base + data_rva + 24, data_size - 24).split(b"\0")[0]
            return name.decode("ascii", "replace")
    return None


def table_header():
    system_table = find_system_table()
    return debug_table_header(system_table) if system_table else None


def loaded_images(header=None):
    """(load address, size, CodeView name or None) of every image in the table."""
    header = header or table_header()
    if header is None:
        return None
    table_size = _u32(header + 4)
    table = _u64(header + 8)
    images, slot = [], 0
    # Removed images leave empty slots; TableSize counts the filled ones.
    while len(images) < table_size and slot < table_size + 4096:
        info = _u64(table + 8 * slot)
        slot += 1
        if info == 0 or _u32(info) != DEBUG_IMAGE_INFO_NORMAL:
            continue
        loaded_image = _u64(info + 8)
        base, size = _u64(loaded_image + 64), _u64(loaded_image + 72)
        if (info, base) not in _names:
            try:
                _names[(info, base)] = codeview_name(base)
            except gdb.MemoryError:
                _names[(info, base)] = None
        images.append((base, size, _names[(info, base)]))
    return images


def linked_image_base(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<Q", data, pe + 24 + 24)[0]


def load_board_symbols(quiet=False):
    """add-symbol-file for each loaded image whose symbol file we have."""
    images = loaded_images()
    if images is None:
        if not quiet:
            print("board-symbols: no debug image info table yet (before the DXE core?)")
        return []
    done = []
    for base, _, name in images:
        if not name or os.path.basename(name) != name:
            continue
        path = os.path.join(_symbol_dir, name)
        if not os.path.isfile(path):
            continue
        if _loaded.get(path) != base:
            if path in _loaded:
                gdb.execute("remove-symbol-file %s" % path, to_string=True)
            offset = (base - linked_image_base(path)) & (2**64 - 1)
            gdb.execute("add-symbol-file %s -o 0x%x" % (path, offset), to_string=True)
            _loaded[path] = base
        print("board-symbols: %s at 0x%x" % (name, base))
        done.append(name)
    return done


def _continue_for(seconds):
    """Continue the target; stop it after `seconds` unless it stopped before."""
    fired = threading.Event()

    def interrupt():
        fired.set()
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(seconds, interrupt)
    timer.start()
    try:
        gdb.execute("continue", to_string=True)
    except KeyboardInterrupt:
        # The timer fired just as the target stopped by itself: the stop stands.
        pass
    finally:
        timer.cancel()
    return fired.is_set()


class _ImageLoadWatch(gdb.Breakpoint):
    """Write watchpoint on the table's TableSize: stops once the image is in."""

    def __init__(self, header, want):
        super().__init__("*(unsigned int *)0x%x" % (header + 4), gdb.BP_WATCHPOINT, gdb.WP_WRITE,
                         internal=True)
        self.header, self.want, self.silent = header, want, True

    def stop(self):
        return any(n == self.want for _, _, n in loaded_images(self.header) or [])


def wait_for_image(name, poll=1.0):
    """Run until the image whose symbol file is NAME.debug is loaded."""
    want = name if name.endswith(".debug") else name + ".debug"
    # Until the DXE core has made the table, stop now and then and look.
    header = table_header()
    while header is None:
        _continue_for(poll)
        header = table_header()
    # Then stop when the table's size changes with the image in it: no image
    # can slip by between two looks.
    if not any(n == want for _, _, n in loaded_images(header) or []):
        watch = _ImageLoadWatch(header, want)
        try:
            gdb.execute("continue", to_string=True)
        finally:
            watch.delete()
    return load_board_symbols()


class BoardMemoryTop(gdb.Command):
    """board-memory-top ADDR: search for the system table pointer below ADDR (default 4 GiB)."""

    def __init__(self):
        super().__init__("board-memory-top", gdb.COMMAND_DATA)

    def invoke(self, arg, from_tty):
        global _memory_top
        if arg.strip():
            _memory_top = int(gdb.parse_and_eval(arg)) & ~(FOUR_MIB - 1)
        print("board-memory-top: 0x%x" % _memory_top)


class BoardSymbolDir(gdb.Command):
    """board-symbol-dir DIR: the folder holding the <Image>.debug files."""

    def __init__(self):
        super().__init__("board-symbol-dir", gdb.COMMAND_FILES, gdb.COMPLETE_FILENAME)

    def invoke(self, arg, from_tty):
        global _symbol_dir
        if arg:
            _symbol_dir = os.path.abspath(os.path.expanduser(arg.strip()))
        print("board-symbol-dir: %s" % _symbol_dir)


class BoardSymbols(gdb.Command):
    """board-symbols: load the symbols of every loaded board image."""

    def __init__(self):
        super().__init__("board-symbols", gdb.COMMAND_FILES)

    def invoke(self, arg, from_tty):
        load_board_symbols()


class BoardImages(gdb.Command):
    """board-images: every image in the debug image info table, with its symbol file."""

    def __init__(self):
        super().__init__("board-images", gdb.COMMAND_STATUS)

    def invoke(self, arg, from_tty):
        images = loaded_images()
        if images is None:
            print("board-images: no debug image info table yet")
            return
        for base, size, name in images:
            print("0x%016x %8d %s" % (base, size, name or "-"))


class BoardWait(gdb.Command):
    """board-wait IMAGE: run until IMAGE is loaded, then load the board symbols."""

    def __init__(self):
        super().__init__("board-wait", gdb.COMMAND_RUNNING)

    def invoke(self, arg, from_tty):
        if not arg.strip():
            raise gdb.GdbError("board-wait: name an image (e.g. TavrinOntraDxe)")
        wait_for_image(arg.strip())


BoardMemoryTop()
BoardSymbolDir()
BoardSymbols()
BoardImages()
BoardWait()
