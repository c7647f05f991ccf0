#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/.

The targets read their inputs with libFuzzer's FuzzedDataProvider: strings
from the front (a backslash and any other byte end one, two backslashes
stand for one), numbers and flags from the back. Run it again after changing
how a target reads its input.
"""
import json
import os
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


class Input:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # in the order they are consumed

    def string(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.front += data.replace(b"\\", b"\\\\") + b"\\x"
        return self

    def rest(self, data):
        self.front += data.encode() if isinstance(data, str) else data
        return self

    def number(self, value, low, high):
        span, offset, result, out = high - low, 0, value - low, []
        while offset < 64 and (span >> offset) > 0:
            out.append(0)
            offset += 8
        for i in range(len(out)):
            out[len(out) - 1 - i] = (result >> (8 * i)) & 0xFF
        self.back += out  # the first consumed is the most significant
        return self

    def flag(self, value):
        self.back.append(1 if value else 0)
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def cut():
    page = "<html><TD>Last</TD><TD NOWRAP>&nbsp;12.5</TD></html>"
    write("cut_fuzzer", "demo", Input().string("<TD>Last</TD>").string("NOWRAP>&nbsp;")
          .string("</TD>").rest(page).bytes())
    write("cut_fuzzer", "empty-marker", Input().string("a").string("").string("c").rest("abc").bytes())
    write("cut_fuzzer", "end-at-page-end", Input().string("a").string("b").string("c")
          .rest("xxabc").bytes())
    write("cut_fuzzer", "zero-bytes", Input().string(b"\0").string(b"\0\0").string(b"\0")
          .rest(b"a\0b\0\0value\0c").bytes())
    write("cut_fuzzer", "from-before-first", Input().string("F").string("S").string("E")
          .rest("SFxE").bytes())


def loginurl():
    def url(user, password, rest, cases=0, http=True):
        return Input().string(user).string(password).rest(rest).number(cases, 0, 255) \
            .flag(http).bytes() if http else Input().string(user).string(password).rest(rest) \
            .flag(False).bytes()
    write("loginurl_fuzzer", "plain", url("user", "secret", "quotes.test/scripts/webquote.dll?a=b"))
    write("loginurl_fuzzer", "capitals", url("u", "p", "Host.Test:8080/Path#frag", cases=15))
    write("loginurl_fuzzer", "delimiters", url("a@b:c/d", "p@ss:w/rd?#%", "h.test/"))
    write("loginurl_fuzzer", "no-user", url("", "only-a-password", "h.test/"))
    write("loginurl_fuzzer", "https", url("u", "p", "https://h.test/", http=False))
    write("loginurl_fuzzer", "empty-password", url("u", "", "127.0.0.1/x"))


def cli():
    write("cli_output_fuzzer", "ascii", Input().string("http://q.test/a").rest("12.5").bytes())
    write("cli_output_fuzzer", "controls", Input().string("u\tv").rest(b"a\tb\rc\nd\\e\x00\x1b\x7f").bytes())
    write("cli_output_fuzzer", "latin1", Input().string(b"\xe9").rest(b"caf\xe9 \xff\xfe").bytes())
    write("cli_output_fuzzer", "utf8", Input().string("x").rest("€ \u2028 \"q\" \U0001F600").bytes())


def design():
    demo = json.loads((HERE.parent / "demo" / "Uskdemo.json").read_text())
    demo["class"] = "TForm"  # the window class with the demo's controls, no handlers
    for component in [demo] + demo["components"]:
        for key in [k for k in component["properties"] if k.startswith("On")]:
            del component["properties"][key]
    write("design_fuzzer", "demo-window.json", json.dumps(demo, indent=1))
    collector = {"class": "TSkimlet", "name": "Skimlet1", "properties": {
        "Proxy": "http://127.0.0.1:3128", "ProxyUserID": "user", "ProxyPassword": "kept out",
        "Tag": 7, "Data": [
            {"URL": "http://q.test/a", "ScanFirst": "<TD>Last</TD>", "ScanFrom": "NOWRAP>&nbsp;",
             "ScanTo": "</TD>"},
            {"URL": {"bytes": "aHR0cDovL3EudGVzdC/p"}, "ScanFirst": {"bytes": "AAE="}},
            {}]}}
    write("design_fuzzer", "collector.json", json.dumps(collector, indent=1))
    write("design_fuzzer", "refused.json", '{"class":"TSkimlet","properties":{"Tag":1e300}}')
    write("design_fuzzer", "flags.json", json.dumps({"class": "TForm", "properties": {
        "PixelsPerInch": 120, "TextHeight": 16, "Font": {"Style": ["fsBold", "fsItalic"]}},
        "components": [{"class": "TCheckBox", "name": "C", "properties": {"State": "cbGrayed"}}]}))


def http():
    def response(status, body=0, headers=(), chunked=False, piece=0, cut=None, reads=(4096,)):
        i = Input().number(status, 0, 999).flag(False).number(len(headers), 0, 3)
        for name, value in headers:
            i.string(name).string(value)
        i.flag(chunked).number(piece, 0, 5000).flag(cut is not None)
        if cut is not None:
            i.number(cut, 0, 20000)
        i.number(body, 0, 20000).number(len(reads), 1, 8)
        for size in reads:
            i.number(size, 1, 9000)
        return i.bytes()

    def raw(status, rest, reads=(4096,)):
        i = Input().number(status, 0, 999).flag(True).string(rest).number(len(reads), 1, 8)
        for size in reads:
            i.number(size, 1, 9000)
        return i.bytes()

    write("http_fuzzer", "ok", response(200, 5000, reads=(4096, 1)))
    write("http_fuzzer", "chunked-pieces", response(200, 10000, chunked=True, piece=7, reads=(1000,)))
    write("http_fuzzer", "cut", response(200, 10000, cut=5000))
    write("http_fuzzer", "not-found", response(404, 10))
    write("http_fuzzer", "headers", response(200, 3, headers=[("Content-Type", "text/html"),
                                                              ("X-A", "b")]))
    write("http_fuzzer", "raw-chunked", raw(200, "OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                            "5\r\nhello\r\nZZ\r\nbad\r\n"))
    write("http_fuzzer", "raw-short", raw(200, "OK\r\nContent-Length: 100\r\n\r\nonly this"))
    write("http_fuzzer", "raw-redirect", raw(302, "Found\r\nLocation: http://elsewhere.test/x\r\n"
                                             "Content-Length: 0\r\n\r\n"))
    write("http_fuzzer", "raw-interim", raw(100, "Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
                                            "Content-Length: 2\r\n\r\nhi"))


if __name__ == "__main__":
    cut()
    loginurl()
    cli()
    design()
    http()
