#!/usr/bin/env python3
"""The Windows programs run on Windows XP SP3 and later: their PE header says
5.1, so that an older Windows refuses them by their version, and they import
nothing but what XP SP3 has.  Each import is listed here, so that a new one is
a deliberate change: before you add it, make sure XP SP3 has it, or resolve
it with GetProcAddress and a fallback.

    pe_header_test.py PROGRAM.exe...
"""

import os
import struct
import sys
import unittest

from testlib import run_cases

PROGRAMS = sys.argv[1:]
XP = (5, 1)

# What both programs import, by DLL, as their import tables spell it.
IMPORTS = {
    "KERNEL32.dll": """
    CloseHandle CreateFileW CreateMutexW CreateSemaphoreW
    DeleteCriticalSection DeleteFileW EnterCriticalSection ExitProcess
    FindClose FindFirstFileExW FindFirstFileW FindNextFileW FlushFileBuffers
    FormatMessageW FreeLibrary GetACP GetCommandLineW GetConsoleMode
    GetConsoleProcessList GetConsoleWindow GetCurrentProcessId
    GetCurrentThreadId GetFileAttributesExW GetFileInformationByHandle
    GetFileSizeEx GetFileType
    GetFullPathNameW GetLastError GetModuleHandleA GetModuleHandleW
    GetProcAddress GetStartupInfoA GetStdHandle InitializeCriticalSection
    IsDBCSLeadByteEx LeaveCriticalSection LoadLibraryA LoadLibraryW
    LocalFree MoveFileExW MultiByteToWideChar OpenProcess ReadFile
    ReleaseSemaphore SetConsoleCtrlHandler SetCurrentDirectoryW
    SetFilePointerEx SetLastError SetUnhandledExceptionFilter Sleep TlsAlloc
    TlsFree TlsGetValue TlsSetValue VirtualProtect VirtualQuery
    WaitForSingleObject WideCharToMultiByte WriteConsoleW WriteFile""",
    "SHELL32.dll": """
    CommandLineToArgvW""",
    "msvcrt.dll": """
    __getmainargs __initenv __mb_cur_max __p__acmdln __p__commode __p__fmode
    __set_app_type __setusermatherr _amsg_exit _cexit _close _errno _fileno
    _initterm _iob _onexit _read _setmode _wcsicmp _wcsnicmp abort atoi
    calloc exit fflush fprintf fputc fputs fputwc free fwprintf fwrite
    localeconv malloc memchr memcmp memcpy memmove memset realloc setlocale
    signal strchr strcmp strerror strlen strncmp strpbrk vfprintf wcslen""",
}
# And what one program imports besides: pdbwrap waits for Enter.
ALSO = {"pdbwrap.exe": {"msvcrt.dll": "getchar"}}


class Image:
    """A PE file's headers and the parts of it that its RVAs point at."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        (pe,) = struct.unpack_from("<I", self.data, 0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("%s: no PE header" % path)
        sections, optional_size = struct.unpack_from("<2xH12xH", self.data,
                                                     pe + 4)
        self.optional = pe + 24
        (magic,) = struct.unpack_from("<H", self.data, self.optional)
        if magic != 0x10B:
            raise ValueError("%s: not a 32-bit image" % path)
        table = self.optional + optional_size
        self.sections = [struct.unpack_from("<8xIIII", self.data,
                                            table + 40 * k)
                         for k in range(sections)]

    def versions(self):
        """The operating system and subsystem versions it asks for."""
        os_major, os_minor, _, _, sub_major, sub_minor = struct.unpack_from(
            "<6H", self.data, self.optional + 40)
        return (os_major, os_minor), (sub_major, sub_minor)

    def offset(self, rva):
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError("RVA %#x is in no section" % rva)

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode()

    def imports(self):
        """{DLL: {function}}, an import by number as "#N"."""
        (rva,) = struct.unpack_from("<I", self.data, self.optional + 96 + 8)
        found = {}
        at = self.offset(rva)
        while True:
            lookup, _, _, name, first = struct.unpack_from("<5I", self.data,
                                                           at)
            if name == 0:
                return found
            names = found.setdefault(self.string(name), set())
            thunk = self.offset(lookup or first)
            while True:
                (entry,) = struct.unpack_from("<I", self.data, thunk)
                if entry == 0:
                    break
                names.add("#%d" % (entry & 0xFFFF) if entry & 0x80000000
                          else self.string(entry + 2))  # past the hint
                thunk += 4
            at += 20


class PeHeader(unittest.TestCase):
    def test_the_header_names_xp_as_the_oldest_windows(self):
        self.assertTrue(PROGRAMS)
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertEqual(Image(program).versions(), (XP, XP))

    def test_each_import_is_one_listed_here(self):
        self.assertTrue(PROGRAMS)
        for program in PROGRAMS:
            with self.subTest(program=program):
                wanted = {dll: set(names.split())
                          for dll, names in IMPORTS.items()}
                for dll, names in ALSO.get(os.path.basename(program),
                                           {}).items():
                    wanted[dll] |= set(names.split())
                got = Image(program).imports()
                self.assertEqual(sorted(got), sorted(wanted))
                for dll in got:
                    self.assertEqual(
                        (dll, sorted(got[dll] - wanted[dll]),
                         sorted(wanted[dll] - got[dll])), (dll, [], []),
                        "(DLL, imported but not listed, listed but not "
                        "imported)")


if __name__ == "__main__":
    run_cases("pe_header", [sys.argv[0]])
