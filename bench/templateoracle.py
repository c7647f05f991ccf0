#!/usr/bin/python3
"""The true value of a few fields on each page of generated documentation
sites, found with the standard library's HTML parser and the structure of
each site's pages, for bench/templates.sh.

Writes JSON: [{"site", "field", "pages": [{"path", "value", "offset"}]}];
value and offset are null where the page lacks the field. Pages are read as
Latin-1, so that each character is one byte of the page.
"""
import glob
import json
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
        "param", "source", "track", "wbr"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent = tag, dict(attrs), parent
        self.children = []  # Nodes and (begin, end) ranges of text
        self.inner = None  # (begin, end) of the raw text between its tags


class Tree(HTMLParser):
    def __init__(self, text):
        super().__init__(convert_charrefs=False)
        self.text = text
        self.lines = [0]
        for i, c in enumerate(text):
            if c == "\n":
                self.lines.append(i + 1)
        self.root = Node("#root", [], None)
        self.open = [self.root]
        self.feed(text)
        self.close()

    def here(self):
        line, column = self.getpos()
        return self.lines[line - 1] + column

    def handle_starttag(self, tag, attrs):
        at = self.here()
        node = Node(tag, attrs, self.open[-1])
        self.open[-1].children.append(node)
        end = at + len(self.get_starttag_text())
        node.inner = (end, end)
        if tag not in VOID:
            self.open.append(node)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID and self.open[-1].tag == tag:
            self.open.pop()

    def handle_endtag(self, tag):
        at = self.here()
        for i in range(len(self.open) - 1, 0, -1):
            if self.open[i].tag == tag:
                for node in self.open[i:]:
                    node.inner = (node.inner[0], at)
                del self.open[i:]
                return

    def handle_data(self, data):
        at = self.here()
        self.open[-1].children.append((at, at + len(data)))

    def handle_entityref(self, name):
        self.entity(len(name) + 2)

    def handle_charref(self, name):
        self.entity(len(name) + 3)

    def entity(self, length):
        # Entities belong to the text around them.
        at = self.here()
        kids = self.open[-1].children
        if kids and isinstance(kids[-1], tuple) and kids[-1][1] == at:
            kids[-1] = (kids[-1][0], at + length)
        else:
            kids.append((at, at + length))

    def all(self, node=None):
        node = node or self.root
        for child in node.children:
            if isinstance(child, Node):
                yield child
                yield from self.all(child)

    def find(self, tag, node=None, **attrs):
        for n in self.all(node):
            if n.tag == tag and all(n.attrs.get(k.rstrip("_")) == v for k, v in attrs.items()):
                return n
        return None


def stripped(text, begin, end):
    # ASCII white space only: other bytes belong to the value.
    while begin < end and text[begin] in " \t\r\n\f":
        begin += 1
    while end > begin and text[end - 1] in " \t\r\n\f":
        end -= 1
    return (begin, end) if begin < end else None


def inner(tree, node):
    return stripped(tree.text, *node.inner) if node and node.inner else None


def last_text(tree, node):
    if not node:
        return None
    texts = [c for c in node.children if isinstance(c, tuple)]
    return stripped(tree.text, *texts[-1]) if texts else None


def sibling_after(tree, node, tag):
    """The first element with this tag after node among its parent's children."""
    if not node:
        return None
    kids = [c for c in node.parent.children if isinstance(c, Node)]
    for c in kids[kids.index(node) + 1:]:
        if c.tag == tag:
            return c
    return None


def topic_link(tree, heading):
    for h4 in (n for n in tree.all() if n.tag == "h4"):
        if tree.text[h4.inner[0]:h4.inner[1]].strip() == heading:
            p = sibling_after(tree, h4, "p")
            return inner(tree, tree.find("a", p)) if p else None
    return None


def navheader_up(tree):
    div = tree.find("div", class_="navheader")
    return inner(tree, tree.find("th", div, width="60%")) if div else None


def navfooter_previous(tree):
    div = tree.find("div", class_="navfooter")
    return inner(tree, tree.find("td", div, valign="top")) if div else None


def refpurpose(tree):
    div = tree.find("div", class_="refnamediv")
    td = tree.find("td", div) if div else None
    return inner(tree, tree.find("p", td)) if td else None


def trimmed(tree, span, prefix="", suffix=""):
    """The span less a fixed prefix and suffix, when it has them."""
    if not span:
        return None
    begin, end = span
    text = tree.text[begin:end]
    if not text.startswith(prefix) or not text.endswith(suffix):
        return None
    return stripped(tree.text, begin + len(prefix), end - len(suffix))


def text_after(tree, node, label, stop):
    """The text after label in node's own texts, up to stop."""
    if not node:
        return None
    for child in node.children:
        if isinstance(child, tuple):
            text = tree.text[child[0]:child[1]]
            at = text.find(label)
            if at >= 0:
                begin = child[0] + at + len(label)
                end = tree.text.find(stop, begin, child[1])
                return stripped(tree.text, begin, end if end >= 0 else child[1])
    return None


def python_version(tree):
    li = tree.find("li", id="cpython-language-and-version")
    return trimmed(tree, inner(tree, tree.find("a", li)), "", " Documentation") if li else None


def navfooter_next(tree):
    div = tree.find("div", class_="navfooter")
    if not div:
        return None
    for td in (n for n in tree.all(div) if n.tag == "td"):
        if td.attrs.get("align") == "right" and td.attrs.get("valign") == "top":
            return inner(tree, td)
    return None


def node_stability(tree):
    content = tree.find("div", id="apicontent")
    quote = tree.find("blockquote", content) if content else None
    return trimmed(tree, inner(tree, tree.find("p", quote)), "Stability: ") if quote else None


def node_table_cell(tree):
    """The first cell of the first table of changes (Version, Changes)."""
    content = tree.find("div", id="apicontent")
    for table in (n for n in tree.all(content) if n.tag == "table") if content else []:
        th = [n for n in tree.all(table) if n.tag == "th"]
        if len(th) > 1 and tree.text[th[1].inner[0]:th[1].inner[1]] == "Changes":
            span = inner(tree, tree.find("td", table))
            return span if span and "<" not in tree.text[span[0]:span[1]] else None
    return None


def under(tree, tag, parent):
    """The first tag inside parent; none without a parent."""
    return inner(tree, tree.find(tag, parent)) if parent else None


def texi_footer(tree, nth):
    font = tree.find("font", size="-1")
    ems = [n for n in tree.all(font) if n.tag == "em"] if font else []
    return inner(tree, ems[nth]) if len(ems) > nth else None


SITES = [
    ("python3.11-doc", "/usr/share/doc/python3.11/html/library/*.html", [
        ("title", lambda t: inner(t, t.find("title"))),
        ("previous topic", lambda t: topic_link(t, "Previous topic")),
        ("next topic", lambda t: topic_link(t, "Next topic")),
        ("version (navigation)", python_version),
        ("date (footer)", lambda t: text_after(t, t.find("div", class_="footer"),
                                               "Last updated on ", ".")),
    ]),
    ("postgresql-doc-15", "/usr/share/doc/postgresql-doc-15/html/*.html", [
        ("title", lambda t: inner(t, t.find("title"))),
        ("chapter (header cell)", navheader_up),
        ("previous (footer cell)", navfooter_previous),
        ("next (footer cell)", navfooter_next),
    ]),
    ("libglib2.0-doc", "/usr/share/gtk-doc/html/g*/*.html", [
        ("title", lambda t: inner(t, t.find("title"))),
        ("heading", lambda t: last_text(t, t.find("span", class_="refentrytitle"))),
        ("purpose (cell)", refpurpose),
    ]),
    ("nodejs-doc", "/usr/share/doc/nodejs/api/*.html", [
        ("title", lambda t: inner(t, t.find("title"))),
        ("version (header)", lambda t: trimmed(t, inner(t, t.find("li", class_="pinned-header")),
                                               "Node.js ")),
        ("stability", node_stability),
        ("first change (table cell)", node_table_cell),
    ]),
    ("git-doc", "/usr/share/doc/git-doc/git-*.html", [
        ("title", lambda t: inner(t, t.find("title"))),
        ("heading", lambda t: inner(t, t.find("h1"))),
        ("purpose", lambda t: under(t, "p", t.find("div", id="header"))),
        ("date (footer)", lambda t: trimmed(t, inner(t, t.find("div", id="footer-text")),
                                            "Last updated")),
    ]),
    ("gettext-doc", "/usr/share/doc/gettext/gettext_*.html", [
        ("title", lambda t: inner(t, t.find("title"))),
        ("chapter", lambda t: under(t, "a", t.find("h1", class_="chapter"))),
        ("date (footer)", lambda t: texi_footer(t, 1)),
        ("version (footer)", lambda t: trimmed(t, texi_footer(t, 2), "texi2html ")),
    ]),
]


def main():
    result = []
    for site, pattern, fields in SITES:
        trees = []
        for path in sorted(glob.glob(pattern)):
            with open(path, encoding="latin-1", newline="") as f:
                text = f.read()
            tree = Tree(text)
            # One layout: the site's API reference pages, whose title holds an
            # anchor (not its chapters, nor the pages of its tools).
            if site == "nodejs-doc" and path.endswith(("/all.html", "/index.html")):
                continue
            if site == "git-doc" and not tree.find("body", class_="manpage"):
                continue
            if site == "libglib2.0-doc":
                title = tree.find("span", class_="refentrytitle")
                anchor = tree.find("a", title) if title else None
                if not anchor or "name" not in anchor.attrs:
                    continue
            trees.append((path, tree))
        for field, rule in fields:
            pages = []
            for path, tree in trees:
                span = rule(tree)
                pages.append({"path": path,
                              "value": tree.text[span[0]:span[1]] if span else None,
                              "offset": span[0] if span else None})
            result.append({"site": site, "field": field, "pages": pages})
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
