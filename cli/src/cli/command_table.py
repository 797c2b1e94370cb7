"""Writes the command line's grammar as a C++ source: the command rows and
global options of the tables in skills/core/references/commands.md, the page
that documents the command-line form, with the values an option takes where
the page lists them (a global option's meaning, or a sentence "`--flag`
takes "a", "b" or "c"" or "`<width>` takes a whole number from 1", the flag
or argument led by the command's words where it means other things in
other rows). A table row that does not read as one, or values of nothing in
the tables, are errors, so the page and the program cannot drift apart."""

import json
import pathlib
import re
import sys

_ROW = re.compile(r"^\| (`[^|]+`) \| `([^`]+)`(?: `(\{[^`]*\})`)? \|(.*)\|\s*$")
_GLOBAL = re.compile(r"^\| `(--[a-z-]+)( <[^>]+>)?` \| "
                     r"(?:engine option `(\w+)`|key `(\w+)`(?: \((true|false)\))?|[^|]*)")
_MAPPING = re.compile(r"`([^`]+)` → `([\w.]+)`(?: \((number|json|list|false)\))?")
_KINDS = {None: "text", "number": "number", "json": "json", "list": "list", "false": "off"}
# A listed value, with an aside such as "(the default)".
_CHOICE = r'"[^"]+"(?: \([^)]*\))?'
_CHOICES = re.compile(rf'{_CHOICE}(?:(?:, | or ){_CHOICE})* or {_CHOICE}')
# What an option or argument takes: "`--flag` takes "a" or "b"", "`-d` and
# `--depth` take a whole number from 0", and with the command's words where
# a flag means other things in other rows: "`wait --state` takes ...".
_NAME = r"`(?:[a-z][a-z ]*? )?(?:--?[a-z-]+|[<\[][a-z-]+[>\]])`"
_WHOLE = r"a whole number from (\d+)(?: to (\d+))?"
_TAKES = re.compile(rf"({_NAME}(?:(?:, | and ){_NAME})*) takes? ({_CHOICES.pattern}|{_WHOLE})")
_UNBOUNDED = 2 ** 64 - 1


def choices(text):
    """The values a list of the form "a", "b" or "c" names."""
    return re.findall(r'"([^"]+)"', text)


def literal(text):
    return json.dumps(text, ensure_ascii=False)


def kind_of(kind, token):
    """A number of milliseconds is a whole one."""
    return "milliseconds" if kind == "number" and token.endswith("<ms>") else _KINDS[kind]


def read_tables(text):
    rows, globals_ = [], []
    values = {}  # flag -> the values it takes
    table = None
    paragraph = []
    for line in text.splitlines() + [""]:
        if not line.startswith("|"):
            table = None
            if line.strip():
                paragraph.append(line.strip())
                continue
            for names, listed, least, most in _TAKES.findall(" ".join(paragraph)):
                taken = (int(least), int(most or _UNBOUNDED)) if least else choices(listed)
                for name in re.findall(r"`([^`]+)`", names):
                    command, _, flag = name.rpartition(" ")
                    values[(command, flag)] = taken
            paragraph = []
            continue
        if table is None:
            table = line.split("|")[1].strip()
            continue
        if line.startswith("|---"):
            continue
        if table == "Global option":
            match = _GLOBAL.match(line)
            if not match:
                raise SystemExit(f"unreadable global option: {line}")
            option, value, engine_option, key, fixed = match.groups()
            listed = _CHOICES.search(line)
            if listed:
                values[("", option)] = choices(listed.group(0))
            globals_.append((option, engine_option or "", key or "", value is not None, fixed != "false",
                             (value or "").strip()))
            continue
        if table != "Command":
            continue
        match = _ROW.match(line)
        if not match:
            raise SystemExit(f"unreadable command row: {line}")
        fixed = match.group(3) or ""
        if fixed:
            json.loads(fixed)
        parts = [part.strip() for part in match.group(4).split(";") if part.strip()]
        if any(not _MAPPING.fullmatch(part) for part in parts):
            raise SystemExit(f"unreadable arguments: {line}")
        mappings = [_MAPPING.fullmatch(part).groups() for part in parts]
        by_token = {token: (key, kind_of(kind, token)) for token, key, kind in mappings}
        options = [(token.split()[0], key, kind_of(kind, token), " " in token)
                   for token, key, kind in mappings if token.startswith("-")]
        for pattern in re.findall(r"`([^`]+)`", match.group(1)):
            words, positionals = [], []
            for token in pattern.split():
                if token.startswith("<") or token.startswith("["):
                    rest = token.endswith("...")
                    name = token[:-3] if rest else token
                    if token not in by_token:
                        raise SystemExit(f"argument {token} has no key: {line}")
                    key, kind = by_token[token]
                    positionals.append((name, key, kind, token.startswith("<"), rest))
                else:
                    words.append(token)
            rows.append((pattern, words, match.group(2), fixed, positionals, options))
    if not rows or not globals_:
        raise SystemExit("no command table found")
    return rows, globals_, values


def strings(items):
    return "{" + ", ".join(literal(item) for item in items) + "}"


def source(rows, globals_, values):
    """Constant arrays, one set per row, and the table of spans over them:
    nothing is built or freed when the program runs."""
    arrays, row_items, used = [], [], set()

    def array(kind, name, items):
        if not items:
            return "{}"
        arrays.append(f"constexpr {kind} {name}[] = {{{', '.join(items)}}};")
        return name

    def option_values(name, flag, words=()):
        """The array of the values listed for the flag, and the kind and bounds
        of a whole number with bounds."""
        key = next((key for key in ((" ".join(words), flag), ("", flag)) if key in values), None)
        used.add(key)
        taken = values.get(key, [])
        if isinstance(taken, tuple):
            return "{}", "whole", taken
        return array("std::string_view", name, [literal(value) for value in taken]), None, (0, 0)

    def taking(name, flag, kind, words, line):
        listed, whole, (least, most) = option_values(name, flag, words)
        if whole and kind != "number":
            raise SystemExit(f"a whole number for {flag}, which is no number: {line}")
        return whole or kind, f"{listed}, {least}u, {most}u"

    for r, (pattern, words, action, fixed, positionals, options) in enumerate(rows):
        listed = []
        for o, (flag, k, kind, takes) in enumerate(options):
            kind, taken = taking(f"kValues{r}_{o}", flag, kind, words, pattern)
            listed.append(f"{{{literal(flag)}, {literal(k)}, Kind::{kind}, {str(takes).lower()}, {taken}}}")
        arguments = []
        for a, (n, k, kind, req, rest) in enumerate(positionals):
            kind, taken = taking(f"kArgumentValues{r}_{a}", n, kind, words, pattern)
            arguments.append(f"{{{literal(n)}, {literal(k)}, Kind::{kind}, {str(req).lower()}, {str(rest).lower()}, "
                             f"{taken}}}")
        row_items.append(
            f"    {{.pattern = {literal(pattern)},\n"
            f"     .words = {array('std::string_view', f'kWords{r}', [literal(w) for w in words])},\n"
            f"     .action = {literal(action)},\n"
            f"     .fixed = {literal(fixed)},\n"
            f"     .positionals = {array('Positional', f'kPositionals{r}', arguments)},\n"
            f"     .options = {array('Option', f'kOptions{r}', listed)}}},")
    global_items = [f"    {{{literal(option)}, {literal(engine_option)}, {literal(key)}, {str(takes).lower()}, "
                    f"{str(value).lower()}, {literal(placeholder)}, {option_values(f'kGlobalValues{g}', option)[0]}}},"
                    for g, (option, engine_option, key, takes, value, placeholder) in enumerate(globals_)]
    if unused := sorted(" ".join(key).strip() for key in set(values) - used):
        raise SystemExit(f"values of nothing in the tables: {', '.join(unused)}")
    out = ["// Generated from skills/core/references/commands.md by cli/src/cli/command_table.py; do not edit.",
           '#include "cli/src/cli/grammar.hpp"', "", "namespace corvane::cli {", "", "namespace {", ""]
    out += arrays
    out += ["", "constexpr Row kRows[] = {"] + row_items + ["};", "", "constexpr GlobalOption kGlobals[] = {"]
    out += global_items + ["};", "", "}  // namespace", "", "const CommandTable& command_table() {",
                           "  static constexpr CommandTable table{.rows = kRows, .globals = kGlobals};",
                           "  return table;", "}", "", "}  // namespace corvane::cli", ""]
    return "\n".join(out)


def main():
    page, target = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    rows, globals_, values = read_tables(page.read_text(encoding="utf-8"))
    target.parent.mkdir(parents=True, exist_ok=True)
    text = source(rows, globals_, values)
    if not target.exists() or target.read_text(encoding="utf-8") != text:
        target.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
