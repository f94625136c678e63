#!/usr/bin/env python3
"""Fails unless the .exe imports only DLLs that every Windows has, so that it
runs where no MinGW runtime is installed.

Usage: imports_test.py OBJDUMP PROGRAM.exe
"""

import re
import subprocess
import sys

# advapi32.dll gives the stack protector the random number for its guard.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll"}

objdump, program = sys.argv[1:]
headers = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True)
imports = re.findall(r"DLL Name: (\S+)", headers.stdout)
print("imports:", ", ".join(imports))
foreign = [name for name in imports if name.lower() not in WINDOWS_DLLS]
if not imports or foreign:
    sys.exit(f"{program} imports DLLs that Windows does not ship: {foreign or 'none found'}")
