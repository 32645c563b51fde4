#!/usr/bin/env python3
"""Turns a window definition from the designer's text form into its streamed binary form
("TPF0"), and optionally into a C++ source that carries those bytes.

    dfm2bin.py Unit1.dfm --bin TFORM1.bin --cpp Tform1Definition.cpp \
        --header Tform1Definition.h --function Tform1Definition

Only what a window definition needs is understood: objects, integers, strings, identifiers,
booleans, nil, sets and binary blocks. Anything else is an error, never a guess.
"""

import argparse
import re
import struct
import sys

VA_INT8, VA_INT16, VA_INT32 = 2, 3, 4
VA_STRING, VA_IDENT, VA_FALSE, VA_TRUE, VA_BINARY, VA_SET = 6, 7, 8, 9, 10, 11
VA_LSTRING, VA_NIL, VA_WSTRING, VA_INT64 = 12, 13, 18, 19


class DfmError(Exception):
    pass


TOKEN = re.compile(
    r"""
    (?P<space>[ \t\r\n]+)
  | (?P<comment>//[^\n]*)
  | (?P<string>(?:'(?:[^'\n]|'')*'|\#\d+|\#\$[0-9A-Fa-f]+)+)
  | (?P<number>-?\d+|-?\$[0-9A-Fa-f]+)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*)
  | (?P<binary>\{[0-9A-Fa-f \t\r\n]*\})
  | (?P<punct>[=:\[\],+])
    """,
    re.VERBOSE,
)


def tokenize(text):
    tokens = []
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if m is None:
            line = text.count("\n", 0, pos) + 1
            raise DfmError(f"line {line}: cannot read {text[pos:pos + 20]!r}")
        kind = m.lastgroup
        if kind not in ("space", "comment"):
            tokens.append((kind, m.group(), text.count("\n", 0, pos) + 1))
        pos = m.end()
    return tokens


def string_value(token):
    """The text of a string token: quoted runs ('' is a quote) and #NNN / #$HH characters."""
    out = []
    for part in re.finditer(r"'((?:[^']|'')*)'|#\$([0-9A-Fa-f]+)|#(\d+)", token):
        if part.group(1) is not None:
            out.append(part.group(1).replace("''", "'"))
        else:
            code = int(part.group(2), 16) if part.group(2) else int(part.group(3))
            if code > 0xFFFF:
                raise DfmError(f"character code {code} is more than one UTF-16 unit")
            out.append(chr(code))
    # Codes given one UTF-16 unit at a time may form surrogate pairs.
    return "".join(out).encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


def short_string(text):
    data = text.encode("ascii")
    if len(data) > 255:
        raise DfmError(f"name {text!r} is longer than 255 bytes")
    return bytes([len(data)]) + data


def encode_integer(value):
    """The shortest encoding, as the designer writes it."""
    if -0x80 <= value <= 0x7F:
        return bytes([VA_INT8]) + struct.pack("<b", value)
    if -0x8000 <= value <= 0x7FFF:
        return bytes([VA_INT16]) + struct.pack("<h", value)
    if -0x80000000 <= value <= 0x7FFFFFFF:
        return bytes([VA_INT32]) + struct.pack("<i", value)
    if -0x8000000000000000 <= value <= 0x7FFFFFFFFFFFFFFF:
        return bytes([VA_INT64]) + struct.pack("<q", value)
    raise DfmError(f"integer {value} does not fit 64 bits")


def encode_string(text):
    """ASCII text is stored narrow; anything else as UTF-16, whatever the code page."""
    if all(ord(c) < 0x80 for c in text):
        data = text.encode("ascii")
        if len(data) <= 255:
            return bytes([VA_STRING, len(data)]) + data
        return bytes([VA_LSTRING]) + struct.pack("<i", len(data)) + data
    units = text.encode("utf-16-le", "surrogatepass")
    return bytes([VA_WSTRING]) + struct.pack("<i", len(units) // 2) + units


class Parser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else ("end", "", 0)

    def take(self, kind=None, text=None):
        token = self.peek()
        if token[0] == "end":
            raise DfmError("unexpected end of file")
        if (kind and token[0] != kind) or (text and token[1].lower() != text.lower()):
            raise DfmError(f"line {token[2]}: expected {text or kind}, found {token[1]!r}")
        self.pos += 1
        return token

    def definition(self):
        out = b"TPF0" + self.object()
        if self.peek()[0] != "end":
            raise DfmError(f"line {self.peek()[2]}: text after the root object's end")
        return out

    def object(self):
        keyword = self.take("ident")
        if keyword[1].lower() != "object":
            raise DfmError(f"line {keyword[2]}: only 'object' is supported, not {keyword[1]!r}")
        name = self.take("ident")[1]
        self.take("punct", ":")
        class_name = self.take("ident")[1]
        out = short_string(class_name) + short_string(name)
        children = b""
        while True:
            kind, text, _ = self.peek()
            if kind == "ident" and text.lower() == "end":
                self.pos += 1
                break
            if kind == "ident" and text.lower() == "object":
                children += self.object()
                continue
            if children:
                raise DfmError(f"line {self.peek()[2]}: property {text!r} after a child object")
            out += self.property()
        return out + b"\0" + children + b"\0"

    def property(self):
        name = self.take("ident")[1]
        self.take("punct", "=")
        return short_string(name) + self.value()

    def value(self):
        kind, text, line = self.take()
        if kind == "number":
            negative = text.startswith("-")
            digits = text.lstrip("-")
            value = int(digits[1:], 16) if digits.startswith("$") else int(digits)
            return encode_integer(-value if negative else value)
        if kind == "string":
            text = string_value(text)
            while self.peek()[1] == "+":
                self.pos += 1
                text += string_value(self.take("string")[1])
            return encode_string(text)
        if kind == "ident":
            word = text.lower()
            if word in ("true", "false"):
                return bytes([VA_TRUE if word == "true" else VA_FALSE])
            if word == "nil":
                return bytes([VA_NIL])
            return bytes([VA_IDENT]) + short_string(text)
        if kind == "punct" and text == "[":
            out = bytes([VA_SET])
            if self.peek()[1] != "]":
                out += short_string(self.take("ident")[1])
                while self.peek()[1] == ",":
                    self.pos += 1
                    out += short_string(self.take("ident")[1])
            self.take("punct", "]")
            return out + b"\0"
        if kind == "binary":
            digits = re.sub(r"[{}\s]", "", text)
            if len(digits) % 2:
                raise DfmError(f"line {line}: binary block with an odd number of hex digits")
            data = bytes.fromhex(digits)
            return bytes([VA_BINARY]) + struct.pack("<i", len(data)) + data
        raise DfmError(f"line {line}: value {text!r} is not supported")


def cpp_source(data, header, function, source_name):
    rows = []
    for i in range(0, len(data), 16):
        rows.append("    " + ", ".join(f"0x{b:02X}" for b in data[i:i + 16]) + ",")
    body = "\n".join(rows)
    return (
        f"// Made from {source_name} by dfm2bin.py at build time; edit {source_name} instead.\n"
        f'#include "{header}"\n'
        "\n"
        "namespace {\n"
        "\n"
        f"constexpr std::uint8_t kDefinition[{len(data)}] = {{\n"
        f"{body}\n"
        "};\n"
        "\n"
        "}  // namespace\n"
        "\n"
        f"std::span<const std::uint8_t> {function}() {{ return kDefinition; }}\n"
    )


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dfm")
    parser.add_argument("--bin", help="write the binary definition here")
    parser.add_argument("--cpp", help="write a C++ source carrying the bytes here")
    parser.add_argument("--header", default="Definition.h", help="header the source includes")
    parser.add_argument("--function", default="Definition", help="function that returns the bytes")
    args = parser.parse_args()

    try:
        with open(args.dfm, encoding="utf-8") as f:
            data = Parser(tokenize(f.read())).definition()
    except (DfmError, UnicodeError) as e:
        sys.exit(f"{args.dfm}: {e}")
    if args.bin:
        write_if_changed(args.bin, data)
    if args.cpp:
        name = args.dfm.replace("\\", "/").rsplit("/", 1)[-1]
        source = cpp_source(data, args.header, args.function, name)
        write_if_changed(args.cpp, source.encode("utf-8"))


if __name__ == "__main__":
    main()
