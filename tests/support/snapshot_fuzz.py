"""Random documents for the snapshot's two routes, and the harness that
compares them: the tree computed in the page (the walk) and the browser's
exported tree (a selector of the root element takes that route).

`document(seed)` builds one document from the tables below (elements of the
HTML accessibility mappings, ARIA roles, states and global attributes,
`display` values, floats, positioned and overflowing boxes, generated
content, white space, text in several scripts, content outside the body,
the focus on an element, the body's role);
the same seed gives the same document. `Harness(engine)` serves documents on
127.0.0.1 and checks each in the default outline and under `interactive`:
the walk's text against the export's, each the first snapshot of a freshly
loaded document, references renumbered by rank. A document the walk
declines reads the export on both routes: its reason is counted, and it is
no difference. A difference is confirmed once more, then minimized (greedy
delta debugging over elements, attributes, texts and rules) to a small page.
"""

import collections
import dataclasses
import difflib
import functools
import html
import http.server
import pathlib
import random
import sys
import threading

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
from snapshot_real_pages_bench import MODES, VERDICT, ranked  # noqa: E402

MODES_KEYS = dict(MODES)

# Texts, by script: each row a sample the generator puts in a text run, a
# name or a value.
TEXTS = {
    "latin": ["Alpha", "quick brown fox", "Ünïcödé façade", "end."],
    "cjk": ["漢字かな交じり文", "中文文本", "한국어 텍스트", "全角　空白"],
    "arabic": ["نص عربي", "مرحبا بالعالم", "שלום עולם"],
    "combining": ["e\u0301te\u0301", "n\u0303o\u0308", "\u0915\u093f\u0924\u093e\u092c"],
    "emoji": ["\U0001F44D\U0001F3FD", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F1EB\U0001F1F7 flag",
              "\u2764\uFE0F"],
    "white space": ["  two  spaces  ", "line\nfeed", "tab\there", "no\u00a0break", "thin\u2009space", " ", "\n"],
    "symbols": ["a & b < c", "\u00b6", "\u2014 dash \u2014", "\u00ad soft\u00adhyphen", "zero\u200bwidth",
                "icon \uf0c1"],
    # UTF-8 read as Latin-1: C1 control characters and soft hyphens.
    "misread": ["\u00d8\u00a7\u00d9\u0081\u00d9\u0084", "\u00d8\u00b1\u00c2\u00ad\u00d9\u008d"],
}

# Elements: tag -> (what it holds, attributes it may take with their values).
# What it holds: "flow" (blocks and lines), "phrasing" (a line), "text",
# "void", or the name of a structure below.
ELEMENTS = {
    # sections and grouping
    "div": ("flow", {}),
    "p": ("phrasing", {}),
    "section": ("flow", {}),
    "article": ("flow", {}),
    "aside": ("flow", {}),
    "nav": ("flow", {}),
    "main": ("flow", {}),
    "header": ("flow", {}),
    "footer": ("flow", {}),
    "address": ("flow", {}),
    "search": ("flow", {}),
    "hgroup": ("flow", {}),
    "blockquote": ("flow", {"cite": ["/q"]}),
    "figure": ("figure", {}),
    "h1": ("phrasing", {}), "h2": ("phrasing", {}), "h3": ("phrasing", {}),
    "h4": ("phrasing", {}), "h5": ("phrasing", {}), "h6": ("phrasing", {}),
    "pre": ("phrasing", {}),
    "hr": ("void", {}),
    "ul": ("list", {}),
    "ol": ("list", {"start": ["3", "-1"], "reversed": [""], "type": ["a", "I"]}),
    "menu": ("list", {}),
    "li": ("flow", {"value": ["5"]}),  # outside a list too
    "dl": ("terms", {}),
    "table": ("table", {"summary": ["Summary"], "border": ["1"]}),
    "details": ("details", {"open": [""]}),
    "fieldset": ("fieldset", {"disabled": [""]}),
    "form": ("flow", {"aria-label": ["Form"]}),
    "dialog": ("flow", {"open": [""]}),
    # text-level
    "a": ("phrasing", {"href": ["/a", "#top", ""], "name": ["n"], "target": ["_blank"]}),
    "span": ("phrasing", {}),
    "b": ("phrasing", {}), "i": ("phrasing", {}), "u": ("phrasing", {}), "s": ("phrasing", {}),
    "em": ("phrasing", {}), "strong": ("phrasing", {}), "small": ("phrasing", {}), "mark": ("phrasing", {}),
    "code": ("phrasing", {}), "kbd": ("phrasing", {}), "samp": ("phrasing", {}), "var": ("phrasing", {}),
    "cite": ("phrasing", {}), "dfn": ("phrasing", {}), "q": ("phrasing", {}), "sub": ("phrasing", {}),
    "sup": ("phrasing", {}), "del": ("phrasing", {}), "ins": ("phrasing", {}), "bdi": ("phrasing", {}),
    "abbr": ("phrasing", {"title": ["Abbreviation"]}),
    "time": ("phrasing", {"datetime": ["2020-01-01"]}),
    "data": ("phrasing", {"value": ["7"]}),
    "bdo": ("phrasing", {"dir": ["rtl"]}),
    "font": ("phrasing", {"color": ["red", "#000000"], "face": ["serif"], "size": ["-1", "+2"]}),
    "br": ("void", {}),
    "wbr": ("void", {}),
    "img": ("void", {"alt": ["", "Picture", "\u56fe\u7247"], "src": ["/none.png"], "title": ["Image title"],
                     "width": ["20"], "height": ["10"]}),
    "svg": ("svg", {"width": ["20"], "height": ["20"], "role": ["img"], "aria-label": ["Drawing"]}),
    # forms
    "button": ("text", {"type": ["button", "submit"], "disabled": [""], "value": ["v"]}),
    "input": ("void", {"type": ["text", "checkbox", "radio", "button", "submit", "search", "email", "number",
                                "range", "password", "hidden", "date", "color", "file", "reset", "image"],
                       "value": ["Ann", "3", ""], "placeholder": ["Who"], "checked": [""], "disabled": [""],
                       "required": [""], "readonly": [""], "aria-label": ["Field"]}),
    "textarea": ("text", {"placeholder": ["Notes"], "disabled": [""]}),
    "select": ("options", {"multiple": [""], "disabled": [""], "size": ["3"]}),
    "label": ("phrasing", {"for": ["f1", "f2"]}),
    "output": ("text", {}),
    "meter": ("text", {"value": ["0.5"]}),
    "progress": ("text", {"value": ["30"], "max": ["100"]}),
}

# Structures: the children an element of that kind holds, as (tag, holds)
# rows in their order; a row holding "flow" or "phrasing" gets random content.
STRUCTURES = {
    "list": [("li", "flow"), ("li", "phrasing"), ("ul", "inner list"), ("li", "flow")],
    "inner list": [("li", "phrasing")],
    "terms": [("dt", "phrasing"), ("dd", "flow"), ("dt", "phrasing"), ("dd", "flow")],
    "table": [("caption", "phrasing"), ("tr", "header row"), ("tr", "row"), ("tr", "row")],
    "header row": [("th", "phrasing"), ("th", "phrasing")],
    "row": [("td", "flow"), ("td", "phrasing")],
    "details": [("summary", "phrasing"), ("p", "phrasing")],
    "fieldset": [("legend", "phrasing"), ("div", "flow")],
    "figure": [("figcaption", "phrasing"), ("p", "phrasing")],
    "options": [("option", "text"), ("option", "text"), ("optgroup", "option group")],
    "option group": [("option", "text"), ("option", "text")],
    "svg": [("circle", "void"), ("text", "text")],
}
# Attributes of rows of structures.
STRUCTURE_ATTRIBUTES = {
    "th": {"scope": ["col", "row"], "abbr": ["A"]},
    "td": {"colspan": ["2"], "headers": ["a"]},
    "option": {"selected": [""], "disabled": [""], "label": ["Label"]},
    "optgroup": {"label": ["Group"]},
    "circle": {"cx": ["10"], "cy": ["10"], "r": ["5"]},
    "text": {"x": ["2"], "y": ["15"]},
}

# Global attributes of HTML, with values.
GLOBAL_ATTRIBUTES = {
    "id": ["a", "b", "c"],
    "title": ["Title", "\u6807\u9898"],
    "lang": ["ja", "ar"],
    "dir": ["rtl", "ltr", "auto"],
    "tabindex": ["0", "-1"],
    "hidden": ["", "until-found"],
    "onclick": ["1"],
    "onmousedown": ["1"],
    "contenteditable": ["true"],
    "draggable": ["true"],
    "inert": [""],
    "accesskey": ["k"],
    "spellcheck": ["false"],
    "translate": ["no"],
    "itemprop": ["name"],
    # Names no attribute of HTML's has: a script's own.
    "expanded": ["false"],
    "ng-click": ["go()"],
}

# Global ARIA states and properties, with values ("a", "b", "c" are ids).
ARIA_GLOBALS = {
    "aria-hidden": ["true", "false"],
    "aria-label": ["Label", " ", "\u30e9\u30d9\u30eb", "\u0627\u0633\u0645"],
    "aria-labelledby": ["a", "b c", "missing"],
    "aria-describedby": ["a", "c"],
    "aria-owns": ["b"],
    "aria-controls": ["a"],
    "aria-current": ["page", "true"],
    "aria-disabled": ["true"],
    "aria-live": ["polite", "off"],
    "aria-atomic": ["true"],
    "aria-relevant": ["additions"],
    "aria-busy": ["true"],
    "aria-details": ["c"],
    "aria-roledescription": ["thing"],
    "aria-keyshortcuts": ["k"],
}

# ARIA roles, each with the states and properties it takes.
ROLES = {
    "button": {"aria-pressed": ["true", "false", "mixed"], "aria-expanded": ["true", "false"]},
    "link": {"aria-expanded": ["false"]},
    "checkbox": {"aria-checked": ["true", "false", "mixed"], "aria-required": ["true"]},
    "radio": {"aria-checked": ["true", "false"]},
    "switch": {"aria-checked": ["true", "false"]},
    "tab": {"aria-selected": ["true", "false"]},
    "tablist": {"aria-orientation": ["vertical"]},
    "tabpanel": {},
    "menu": {}, "menubar": {}, "menuitem": {"aria-haspopup": ["true"]},
    "menuitemcheckbox": {"aria-checked": ["true"]}, "menuitemradio": {"aria-checked": ["false"]},
    "option": {"aria-selected": ["true"]}, "listbox": {"aria-multiselectable": ["true"]},
    "combobox": {"aria-expanded": ["false"], "aria-autocomplete": ["list"]},
    "textbox": {"aria-multiline": ["true"], "aria-readonly": ["true"], "aria-placeholder": ["Type"]},
    "searchbox": {}, "slider": {"aria-valuenow": ["5"], "aria-valuemin": ["0"], "aria-valuemax": ["10"]},
    "spinbutton": {"aria-valuenow": ["2"]}, "progressbar": {"aria-valuenow": ["40"]},
    "scrollbar": {"aria-valuenow": ["1"]},
    "heading": {"aria-level": ["2", "7", "x"]},
    "list": {}, "listitem": {"aria-level": ["2"], "aria-setsize": ["4"], "aria-posinset": ["2"]},
    "tree": {}, "treeitem": {"aria-expanded": ["true"], "aria-level": ["1"]}, "treegrid": {},
    "grid": {}, "row": {"aria-rowindex": ["2"]}, "gridcell": {}, "cell": {}, "table": {},
    "columnheader": {"aria-sort": ["ascending"]}, "rowheader": {}, "rowgroup": {},
    "group": {}, "region": {}, "navigation": {}, "main": {}, "banner": {}, "contentinfo": {},
    "complementary": {}, "search": {}, "form": {}, "article": {}, "note": {}, "alert": {}, "status": {},
    "log": {}, "marquee": {}, "timer": {}, "dialog": {"aria-modal": ["true"]}, "alertdialog": {},
    "toolbar": {}, "tooltip": {}, "feed": {}, "figure": {}, "img": {}, "math": {}, "definition": {},
    "term": {}, "directory": {}, "document": {}, "application": {}, "separator": {}, "paragraph": {},
    "blockquote": {}, "caption": {}, "code": {}, "emphasis": {}, "strong": {}, "deletion": {},
    "insertion": {}, "subscript": {}, "superscript": {}, "time": {}, "mark": {}, "meter": {},
    "generic": {}, "presentation": {}, "none": {}, "doc-noteref": {}, "doc-backlink": {},
    "doc-biblioentry": {}, "doc-chapter": {}, "bogus": {},
}

# Declarations of the `style` attribute, by property.
STYLES = {
    "display": ["block", "inline", "inline-block", "list-item", "flex", "inline-flex", "grid", "inline-grid",
                "table", "inline-table", "table-row", "table-cell", "table-caption", "table-row-group", "contents", "none",
                "flow-root", "ruby"],
    "float": ["left", "right"],
    "position": ["relative", "absolute", "fixed", "sticky"],
    "overflow": ["hidden", "auto", "scroll", "clip"],
    "overflow-x": ["hidden", "clip"],
    "overflow-y": ["scroll", "clip"],
    "visibility": ["hidden", "collapse"],
    "white-space": ["pre", "pre-wrap", "pre-line", "nowrap", "break-spaces"],
    "list-style-type": ["none", "decimal", "lower-alpha", "'-'"],
    "text-transform": ["uppercase", "lowercase", "capitalize"],
    "content-visibility": ["hidden", "auto"],
    "opacity": ["0"],
    "cursor": ["pointer"],
    "width": ["0", "40px"],
    "height": ["0", "10px"],
    "font-size": ["0"],
    "direction": ["rtl"],
    "writing-mode": ["vertical-rl"],
}

# Generated content: a class's rule on ::before or ::after, by display.
GENERATED = {
    "inline": "content: '\u2605 '",
    "block": "content: 'Block'; display: block",
    "inline-block": "content: 'Box'; display: inline-block",
    "empty": "content: ''",
    "empty block": "content: ''; display: block",
    "counter": "content: counter(list-item) '. '",
    "attribute": "content: attr(title)",
    "image": "content: url(/none.png)",
    "quote": "content: open-quote",
    "line feed": "content: '\\A'; white-space: pre",
    "float": "content: 'F'; float: left",
    "absolute": "content: 'A'; position: absolute",
    "background": "content: ' '; position: fixed; top: 0; left: 0",
    "icon": "content: ''; display: inline-block; width: 7px; height: 7px",
}

# Content outside the body, placed by a script of the page's as it loads
# (the parser never puts an element there): where, and how.
OUTSIDE = {
    "before the head": "document.documentElement.insertBefore(node, document.head)",
    "between head and body": "document.documentElement.insertBefore(node, document.body)",
    "after the body": "document.documentElement.append(node)",
    "in the head": "document.head.append(node)",
}
OUTSIDE_CONTENT = ['<a href="/out">Out link</a>', "<button>Out button</button>", "Out text",
                   '<svg width="10" height="10" role="img" aria-label="Out svg"><circle r="4" cx="5" cy="5"/></svg>']
# Rules that show the head.
SHOWN_HEAD = "head, title { display: block }"
# Attributes of the body, with values.
BODY_ATTRIBUTES = {"role": ["document"]}
# A script that gives the focus to the first element of a tab index.
FOCUS = "document.querySelector('[tabindex]')?.focus()"

VOID = {"input", "img", "br", "wbr", "hr"}
# A comment among an element's children.
COMMENT = "!--"
PHRASING = [tag for tag, (holds, _) in ELEMENTS.items()
            if holds in ("phrasing", "text", "void", "options", "svg") and tag not in (
                "p", "pre", "hr", "h1", "h2", "h3", "h4", "h5", "h6")]
FLOW = list(ELEMENTS)


@dataclasses.dataclass
class Element:
    tag: str
    attributes: dict
    children: list  # Elements and strings

    def html(self):
        if self.tag == COMMENT:
            return "<!--c-->"
        attributes = attribute_markup(self.attributes)
        if self.tag in VOID:
            return f"<{self.tag}{attributes}>"
        return f"<{self.tag}{attributes}>{markup(self.children)}</{self.tag}>"


def attribute_markup(attributes):
    return "".join(f" {name}" if value == "" and name not in ("alt", "value", "href", "aria-label")
                   else f' {name}="{html.escape(value)}"' for name, value in attributes.items())


def markup(nodes):
    return "".join(html.escape(n, quote=False) if isinstance(n, str) else n.html() for n in nodes)


@dataclasses.dataclass
class Document:
    rules: list  # CSS rules
    body: list  # Elements and strings
    outside: list  # (where, markup)
    focused: bool = False  # FOCUS runs once the body is read
    body_attributes: dict = dataclasses.field(default_factory=dict)

    def html(self):
        parts = ["<!doctype html><title>Fuzz</title>"]
        if self.rules:
            parts.append("<style>" + "\n".join(self.rules) + "</style>")
        parts.append(f"<body{attribute_markup(self.body_attributes)}>" + markup(self.body))
        for where, content in self.outside:
            parts.append(f"<script>{{ const t = document.createElement('template'); t.innerHTML = {content!r};"
                         f" const node = t.content.firstChild; {OUTSIDE[where]}; }}</script>")
        if self.focused:
            parts.append(f"<script>{FOCUS}</script>")
        return "".join(parts)

    def constructs(self):
        """The constructs the document holds, named as `constructs()` names them."""
        found = {"outside the body: " + where for where, _ in self.outside}
        if SHOWN_HEAD in self.rules:
            found.add("rule: head laid out")
        if self.focused:
            found.add("script: focus")
        found.update("body: " + name for name in self.body_attributes)

        def visit(node):
            if isinstance(node, str):
                found.update("text: " + script for script, samples in TEXTS.items() if node in samples)
                return
            if node.tag == COMMENT:
                found.add("comment")
                return
            found.add("element: " + node.tag)
            for name, value in node.attributes.items():
                if name == "style":
                    found.update("style: " + d.strip() for d in value.split(";"))
                elif name == "role":
                    found.add("role: " + value)
                elif name == "class":
                    found.add("generated: " + value)
                else:
                    found.add("attribute: " + name)
            for child in node.children:
                visit(child)

        for node in self.body:
            visit(node)
        return found


def constructs():
    """Every construct the tables hold."""
    tags = set(ELEMENTS) | {tag for rows in STRUCTURES.values() for tag, _ in rows}
    tables = [table for _, table in ELEMENTS.values()] + list(STRUCTURE_ATTRIBUTES.values()) + list(ROLES.values())
    attributes = {name for table in tables for name in table} | set(GLOBAL_ATTRIBUTES) | set(ARIA_GLOBALS)
    return ({"element: " + tag for tag in tags} | {"attribute: " + name for name in attributes - {"role"}}
            | {"role: " + role for role in ROLES} | {f"style: {p}: {v}" for p, vs in STYLES.items() for v in vs}
            | {f"generated: {generated_class(kind, where)}" for kind in GENERATED for where in ("before", "after")}
            | {"outside the body: " + where for where in OUTSIDE} | {"rule: head laid out", "script: focus"}
            | {"body: " + name for name in BODY_ATTRIBUTES}
            | {"text: " + script for script in TEXTS} | {"comment"})


def generated_class(kind, where):
    return f"{kind.replace(' ', '-')}-{where}"


class Generator:
    """Documents from the tables, drawn by one seeded random source."""

    def __init__(self, seed):
        self.random = random.Random(seed)
        self.budget = 0
        self.richness = 1
        self.rules = {}

    def text(self):
        script = "latin" if not self.chance(0.5) else self.random.choice(list(TEXTS))
        return self.random.choice(TEXTS[script])

    def chance(self, p):
        return self.random.random() < p * self.richness

    def attributes(self, table):
        r = self.random
        chosen = {name: r.choice(values) for name, values in table.items() if self.chance(0.2)}
        if self.chance(0.1):
            name = r.choice(list(GLOBAL_ATTRIBUTES))
            chosen[name] = r.choice(GLOBAL_ATTRIBUTES[name])
        if self.chance(0.08):
            name = r.choice(list(ARIA_GLOBALS))
            chosen[name] = r.choice(ARIA_GLOBALS[name])
        if self.chance(0.05):
            role = r.choice(list(ROLES))
            chosen["role"] = role
            chosen.update({name: r.choice(values) for name, values in ROLES[role].items() if r.random() < 0.5})
        if self.chance(0.12):
            properties = r.sample(list(STYLES), r.choice([1, 1, 2]))
            chosen["style"] = "; ".join(f"{p}: {r.choice(STYLES[p])}" for p in properties)
        if self.chance(0.04):
            kind = r.choice(list(GENERATED))
            where = r.choice(["before", "after"])
            name = generated_class(kind, where)
            self.rules[name] = f".{name}::{where} {{ {GENERATED[kind]} }}"
            chosen["class"] = name
        return chosen

    def element(self, tag, holds, depth):
        self.budget -= 1
        table = ELEMENTS[tag][1] if tag in ELEMENTS else STRUCTURE_ATTRIBUTES.get(tag, {})
        if tag == "input" and self.random.random() < 0.3:
            table = {"type": table["type"], "id": ["f1", "f2"]}
        return Element(tag, self.attributes(table), self.content(holds, depth + 1))

    def content(self, holds, depth):
        r = self.random
        if holds == "void":
            return []
        if holds == "text":
            return [self.text()]
        if holds in STRUCTURES:
            return [self.element(tag, inner, depth) for tag, inner in STRUCTURES[holds] if r.random() < 0.8]
        children = []
        for _ in range(r.randint(0, 4) if depth < 5 and self.budget > 0 else r.randint(0, 1)):
            if r.random() < 0.4 or self.budget <= 0 or depth >= 6:
                children.append(self.text())
                continue
            if self.chance(0.05):
                children.append(Element(COMMENT, {}, []))
                continue
            tag = r.choice(PHRASING if holds == "phrasing" else FLOW)
            children.append(self.element(tag, ELEMENTS[tag][0], depth))
        return children

    def document(self):
        r = self.random
        # How many constructs other than elements and plain text it holds.
        self.richness = r.choice([0.25, 0.5, 1, 1.5])
        self.budget = r.randint(4, 24)
        body = []
        while not body:
            body = self.content("flow", 0)
        outside = [(r.choice(list(OUTSIDE)), r.choice(OUTSIDE_CONTENT)) for _ in range(self.chance(0.1))]
        rules = list(self.rules.values()) + ([SHOWN_HEAD] if self.chance(0.03) else [])
        body_attributes = {name: r.choice(values) for name, values in BODY_ATTRIBUTES.items() if self.chance(0.05)}
        return Document(rules, body, outside, self.chance(0.2), body_attributes)


def document(seed):
    return Generator(seed).document()


def reductions(doc):
    """Smaller documents than `doc`, each one step away: a rule, an outside
    part, the focus, a body's attribute, an element (whole, or keeping its
    children), an attribute or a text left out, or a text cut to its first
    word."""
    for i in range(len(doc.rules)):
        yield dataclasses.replace(doc, rules=doc.rules[:i] + doc.rules[i + 1:])
    for i in range(len(doc.outside)):
        yield dataclasses.replace(doc, outside=doc.outside[:i] + doc.outside[i + 1:])
    if doc.focused:
        yield dataclasses.replace(doc, focused=False)
    for name in doc.body_attributes:
        yield dataclasses.replace(doc, body_attributes={k: v for k, v in doc.body_attributes.items() if k != name})

    def lists(children):
        # Each smaller list of `children`, the first parts first.
        for i, child in enumerate(children):
            before, after = children[:i], children[i + 1:]
            yield before + after
            if isinstance(child, str):
                word = child.split()[0] if child.split() else ""
                if word and word != child:
                    yield before + [word] + after
                continue
            if child.children:
                yield before + child.children + after
            for name in child.attributes:
                attributes = {k: v for k, v in child.attributes.items() if k != name}
                yield before + [Element(child.tag, attributes, child.children)] + after
            for smaller in lists(child.children):
                yield before + [Element(child.tag, child.attributes, smaller)] + after

    for body in lists(doc.body):
        yield dataclasses.replace(doc, body=body)


@dataclasses.dataclass
class Verdict:
    declined: dict  # mode -> the walk's reason, or None where it takes the document
    diffs: dict  # mode -> the unified diff of the routes' texts, empty where equal
    failed: str = None  # the error of a snapshot that failed (the others are not taken)


class Harness:
    """Serves documents on 127.0.0.1 and compares the two routes on them
    through `engine` (an object with `run(action, **keys)`)."""

    def __init__(self, engine):
        self.engine = engine
        self.pages = {}
        handler = functools.partial(_Handler, self.pages)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.loads = 0

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def load(self, markup):
        self.loads += 1
        path = f"/d{self.loads}"
        self.pages.clear()
        self.pages[path] = markup
        self.engine.run("navigate", url=f"http://127.0.0.1:{self.server.server_address[1]}{path}",
                        waitUntil="load")

    def texts(self, markup, modes, exported):
        # Each the first snapshot of its own load: a later one keeps the
        # references the first one handed out.
        keys = {"selector": "html"} if exported else {}
        texts = {}
        for mode in modes:
            self.load(markup)
            texts[mode] = ranked(self.engine.run("snapshot", **keys, **MODES_KEYS[mode])["snapshot"])
        return texts

    def check(self, markup, modes=tuple(MODES_KEYS)):
        """The walk's verdict and the routes' differences on the page."""
        try:
            walked = self.texts(markup, modes, False)
            reasons = dict(zip(MODES_KEYS, self.engine.run("evaluate", script=VERDICT)["result"]))
            exported = self.texts(markup, modes, True)
        except RuntimeError as e:
            return Verdict({}, {mode: [] for mode in modes}, str(e))
        diffs = {mode: [] if walked[mode] == exported[mode] else list(difflib.unified_diff(
            walked[mode].splitlines(), exported[mode].splitlines(), "walk", "export", n=1, lineterm=""))
            for mode in modes}
        return Verdict({mode: reasons[mode] for mode in modes}, diffs)

    def differs(self, markup, mode):
        return bool(self.check(markup, (mode,)).diffs[mode])


def minimize(doc, differs, steps=400):
    """A small document that `differs` still holds for, within `steps` tries."""
    while steps > 0:
        for smaller in reductions(doc):
            steps -= 1
            if differs(smaller):
                doc = smaller
                break
            if steps <= 0:
                break
        else:
            break
    return doc


class _Handler(http.server.BaseHTTPRequestHandler):
    def __init__(self, pages, *args, **kwargs):
        self.pages = pages
        super().__init__(*args, **kwargs)

    def do_GET(self):  # noqa: N802 (the server's name)
        markup = self.pages.get(self.path)
        body = (markup or "").encode()
        self.send_response(200 if markup is not None else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@dataclasses.dataclass
class Finding:
    seed: str
    mode: str
    page: str  # the minimized document
    diff: list


@dataclasses.dataclass
class Report:
    documents: int = 0
    taken: collections.Counter = dataclasses.field(default_factory=collections.Counter)  # mode -> documents
    constructs: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    declines: collections.Counter = dataclasses.field(default_factory=collections.Counter)  # (mode, reason)
    # (mode, construct) -> documents
    declined_constructs: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    differing_constructs: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    failures: collections.Counter = dataclasses.field(default_factory=collections.Counter)  # error -> count
    findings: list = dataclasses.field(default_factory=list)


def run(harness, seeds, report=None, minimize_found=True):
    """Checks the document of each seed; answers the report."""
    report = report or Report()
    for seed in seeds:
        doc = document(seed)
        constructs = doc.constructs()
        report.documents += 1
        report.constructs.update(constructs)
        verdict = harness.check(doc.html())
        if verdict.failed:
            report.failures[verdict.failed] += 1
        for mode, why in verdict.declined.items():
            if not why:
                report.taken[mode] += 1
            else:
                report.declines[(mode, why)] += 1
                report.declined_constructs.update((mode, c) for c in constructs)
        for mode, diff in verdict.diffs.items():
            # A difference must show again to count.
            if not diff or not harness.differs(doc.html(), mode):
                continue
            report.differing_constructs.update((mode, c) for c in constructs)
            small = minimize(doc, lambda d: harness.differs(d.html(), mode)) if minimize_found else doc
            page = small.html()
            report.findings.append(Finding(str(seed), mode, page, harness.check(page, (mode,)).diffs[mode]))
    return report
