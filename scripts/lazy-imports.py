#!/usr/bin/env python3
"""Writes platform/http/lazy/*Imports.cpp: the tray program's entry points into libcurl, OpenSSL and
libmosquitto, each opening its library the first time it is called (see LazyLibrary.h).

Run it again after the program starts calling a function of these libraries it did not call
before (the lazy_imports_cover_the_tray_program test names it):
    scripts/lazy-imports.py <built Velmora> [<another build's Velmora> ...]
The prototypes come from the installed headers (gcc -aux-info), so each definition is checked
against the library's own declaration when it is compiled."""
import os
import re
import subprocess
import sys
import tempfile

LIBRARIES = [
    # (file stem, accessor, sonames whose exports it covers, headers)
    ("Curl", "curl", ["libcurl.so.4"], ["curl/curl.h"]),
    ("Mosquitto", "mosquitto", ["libmosquitto.so.1"], ["mosquitto.h"]),
    ("OpenSSL", "openssl", ["libssl.so.3", "libcrypto.so.3"],
     ["openssl/ssl.h", "openssl/x509.h", "openssl/x509v3.h", "openssl/x509_vfy.h", "openssl/pem.h",
      "openssl/bio.h", "openssl/err.h", "openssl/evp.h", "openssl/hmac.h", "openssl/crypto.h",
      "openssl/stack.h"]),
]
LIBDIR = "/usr/lib/x86_64-linux-gnu"
# Variadic entry points are written by hand in LazyVariadicImports.cpp.
HANDWRITTEN = {"curl_easy_setopt", "curl_easy_getinfo", "curl_multi_setopt"}


def symbols(args):
    out = subprocess.run(["nm", "-D"] + args, check=True, capture_output=True, text=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}


def prototypes(headers):
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "p.c")
        with open(source, "w") as f:
            f.writelines(f"#include <{h}>\n" for h in headers)
        aux = os.path.join(work, "p.aux")
        subprocess.run(["gcc", "-c", source, "-aux-info", aux, "-o", os.devnull], check=True)
        found = {}
        for line in open(aux):
            line = re.sub(r"/\*.*?\*/\s*", "", line).strip()
            m = re.match(r"^extern (.*?)\b(\w+) \((.*)\);$", line)
            if m:
                found.setdefault(m.group(2), (m.group(1).strip(), m.group(3)))
        return found


def split_parameters(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        current += ch
    if current.strip():
        parts.append(current.strip())
    return [] if parts == ["void"] else parts


def tidy(declaration):
    return re.sub(r" (\*+) ", r"\1 ", declaration.replace("_Bool", "bool"))


def named(parameter, name):
    if "(*)" in parameter:
        return parameter.replace("(*)", f"(*{name})", 1)
    return f"{parameter} {name}"


def main():
    # Every build's program: a Debug build keeps calls a Release build's linker drops.
    wanted = set()
    for program in sys.argv[1:]:
        wanted |= symbols(["--undefined-only", program])
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "http", "lazy")
    for stem, accessor, sonames, headers in LIBRARIES:
        exported = set()
        for soname in sonames:
            exported |= symbols(["--defined-only", os.path.join(LIBDIR, soname)])
        names = sorted((wanted & exported) - HANDWRITTEN)
        protos = prototypes(headers)
        lines = [
            f"// The tray program's entry points into {', '.join(sonames)}: each opens the library the first",
            "// time it is called (LazyLibrary.h). Written by scripts/lazy-imports.py; the prototypes are the",
            "// installed headers', so the compiler checks each definition against the library's declaration.",
            "",
        ]
        lines += [f"#include <{h}>" for h in headers]
        lines += ["", '#include "LazyImports.h"', "", 'extern "C" {', ""]
        for name in names:
            if name not in protos:
                sys.exit(f"no prototype for {name} in {headers}")
            result, params = protos[name]
            result = tidy(result)
            parameters = split_parameters(params)
            if parameters and parameters[-1] == "...":
                sys.exit(f"{name} is variadic: write it in LazyVariadicImports.cpp")
            declared = tidy(", ".join(named(p, f"a{i}") for i, p in enumerate(parameters)))
            passed = ", ".join(f"a{i}" for i in range(len(parameters)))
            lines.append(tidy(f"{result} {name}({declared}) {{"))
            lines.append(f"    return platform::lazy::{accessor}().function<&{name}>(\"{name}\")({passed});")
            lines.append("}")
            lines.append("")
        lines += ['} // extern "C"', ""]
        with open(os.path.join(root, f"{stem}Imports.cpp"), "w") as f:
            f.write("\n".join(lines))
        print(f"{stem}Imports.cpp: {len(names)} functions")


if __name__ == "__main__":
    main()
