"""The command-line form of the skills catalogue, read from the table of
core/references/commands.md: the command lines the documents show, and their
translation into the JSON commands of the engine."""

import json
import pathlib
import re
import shlex

ROOT = pathlib.Path(__file__).resolve().parents[2]
SKILLS = ROOT / "skills"

_ROW = re.compile(r"^\| (`[^|]+`) \| `([^`]+)`(?: `(\{[^`]*\})`)? \|(.*)\|\s*$")
_GLOBAL = re.compile(r"^\| `(--[a-z-]+)( <[^>]+>)?` \| "
                     r"(?:engine option `(\w+)`|key `(\w+)`(?: \((true|false)\))?|[^|]*)")
_MAPPING = re.compile(r"`([^`]+)` → `([\w.]+)`(?: \((number|json|list|false)\))?")


class Row:
    def __init__(self, words, action, fixed, positionals, options):
        self.words, self.action, self.fixed = words, action, fixed
        self.positionals = positionals  # [(name, key, kind, required, rest)]
        self.options = options  # {option: (key, kind, takes_value)}


def _pattern(text):
    words, positionals = [], []
    for token in text.split():
        if token.startswith("<") or token.startswith("["):
            rest = token.endswith("...")
            positionals.append((token.rstrip("."), token.startswith("<"), rest))
        else:
            words.append(token)
    return words, positionals


def _rows(text):
    """The command rows and the global options of the tables; a row of a
    command table that does not read as one is an error, not a gap."""
    rows, globals_ = [], {}
    table = None
    for line in text.splitlines():
        if not line.startswith("|"):
            table = None
            continue
        if table is None:
            table = line.split("|")[1].strip()
            continue
        if line.startswith("|---"):
            continue
        if table == "Global option":
            match = _GLOBAL.match(line)
            if not match:
                raise ValueError(f"unreadable global option: {line}")
            option, value, engine_option, key, fixed = match.groups()
            globals_[option] = (engine_option, key, value is not None, fixed)
            continue
        if table != "Command":
            continue
        match = _ROW.match(line)
        if not match:
            raise ValueError(f"unreadable command row: {line}")
        patterns = re.findall(r"`([^`]+)`", match.group(1))
        fixed = json.loads(match.group(3)) if match.group(3) else {}
        parts = [part.strip() for part in match.group(4).split(";") if part.strip()]
        if any(not _MAPPING.fullmatch(part) for part in parts):
            raise ValueError(f"unreadable arguments: {line}")
        mappings = {token: (key, kind) for token, key, kind in (_MAPPING.fullmatch(p).groups() for p in parts)}
        for pattern in patterns:
            words, shape = _pattern(pattern)
            positionals = []
            for token, required, rest in shape:
                key, kind = mappings[token + ("..." if rest else "")]
                positionals.append((token, key, kind, required, rest))
            options = {}
            for token, (key, kind) in mappings.items():
                if token.startswith("-"):
                    option = token.split()[0]
                    options[option] = (key, kind, " " in token)
            rows.append(Row(words, match.group(2), fixed, positionals, options))
    return rows, globals_


COMMANDS_MD = (SKILLS / "core/references/commands.md").read_text()
ROWS, GLOBALS = _rows(COMMANDS_MD)


def _value(word, kind):
    if "$" in word or re.fullmatch(r"<[^>]+>|…", word):  # known only when the line runs
        return word
    if kind in ("number", "json"):
        try:
            value = json.loads(word)
        except ValueError:
            raise Unresolved(f"{word!r} is not {kind}") from None
        if kind == "number" and not isinstance(value, (int, float)):
            raise Unresolved(f"{word!r} is not a number")
        return value
    if kind == "list":
        return [item for item in word.split(",") if item]
    return word


def _put(command, key, value):
    *parents, last = key.split(".")
    for parent in parents:
        command = command.setdefault(parent, {})
    command[last] = value


class Unresolved(ValueError):
    pass


def _row_of(words):
    """The row whose command words begin the line (the longest such row),
    global options and their values left aside."""
    plain, i = [], 0
    while i < len(words):
        if words[i] in GLOBALS:
            i += 2 if GLOBALS[words[i]][2] else 1
            continue
        plain.append(words[i])
        i += 1
    candidates = [row for row in ROWS if plain[:len(row.words)] == row.words]
    if not candidates:
        raise Unresolved(f"no command {' '.join(plain[:2])!r}")
    best = max(len(row.words) for row in candidates)
    return next(row for row in candidates if len(row.words) == best)


def translate(words, mention=False):
    """The JSON command and engine options of one command line (its words
    after "corvane"); raises Unresolved with the reason when the table has no
    such command or option. A command's own options win over the global
    ones of the same name. A mention (a command named in prose) may leave
    out required arguments."""
    row = _row_of(words)
    command, engine_options = {"action": row.action, **row.fixed}, {}
    skip, given, i = len(row.words), [], 0
    while i < len(words):
        word = words[i]
        option = row.options.get(word)
        if option is None and word in GLOBALS:
            engine_option, key, takes_value, fixed = GLOBALS[word]
            value = words[i + 1] if takes_value and i + 1 < len(words) else None
            if engine_option:
                engine_options[engine_option] = value
            elif key:
                command[key] = value if takes_value else fixed != "false"
            i += 2 if takes_value else 1
        elif skip:
            skip -= 1
            i += 1
        elif option is not None:
            key, kind, takes_value = option
            if takes_value and i + 1 >= len(words):
                raise Unresolved(f"{word} needs a value")
            _put(command, key, _value(words[i + 1], kind) if takes_value else kind != "false")
            i += 2 if takes_value else 1
        elif word.startswith("-") and not re.match(r"^-\d", word) and word != "-":
            raise Unresolved(f"{' '.join(row.words)}: no option {word}")
        else:
            given.append(word)
            i += 1
    for token, key, kind, required, rest_list in row.positionals:
        if rest_list:
            if given or required:
                _put(command, key, [_value(word, kind) for word in given])
            given = []
        elif given:
            _put(command, key, _value(given.pop(0), kind))
        elif required and not mention:
            raise Unresolved(f"{' '.join(row.words)}: missing {token}")
    if given:
        raise Unresolved(f"{' '.join(row.words)}: extra words {given}")
    return command, engine_options


def code_words(text):
    """The words of one command in shell text: up to the first shell operator
    outside quotes or the first comment."""
    lexer = shlex.shlex(text, posix=True, punctuation_chars=";&|()<>")
    lexer.whitespace_split = True
    words = []
    for token in lexer:
        if token and all(c in ";&|()<>" for c in token):
            break
        words.append(token)
    return words


def command_lines(path, text):
    """Every corvane command a document shows, as (where, words after the
    command word): lines of code blocks and shell templates (also inside
    "$(...)"), and inline code in prose (mentions, which may span lines)."""
    found = []
    in_code = path.endswith(".sh")
    prose, prose_start = [], 0

    def mentions():
        for match in re.finditer(r"`corvane ([^`]+)`", " ".join(prose)):
            words = shlex.split(match.group(1))
            ends = [i for i, word in enumerate(words) if word in (">", ">>", "|", "&&", ";")]
            found.append((f"{path}:{prose_start} (mention)", words[:ends[0]] if ends else words))
        prose.clear()

    for number, line in enumerate(text.splitlines(), 1):
        if not path.endswith(".sh") and line.lstrip().startswith("```"):
            mentions()
            in_code = not in_code
            continue
        if in_code:
            for match in re.finditer(r"(?:^|\$\(|[;&|]\s*|\bthen\s+|\bdo\s+|\bif\s+|!\s+)\s*corvane\s+(.*)", line):
                if line.lstrip().startswith("#"):
                    break
                found.append((f"{path}:{number}", code_words(match.group(1))))
        elif line.strip():
            if not prose:
                prose_start = number
            prose.append(line.strip())
        else:
            mentions()
    mentions()
    return found


def documents():
    return {path.relative_to(SKILLS).as_posix(): path.read_text()
            for path in sorted(SKILLS.rglob("*")) if path.is_file()}
