"""Writes the skills catalogue as a C++ source: every file under the skills
directory as {"content", "path"}, ordered by the path's bytes, in one compact
JSON array with non-ASCII characters kept as UTF-8."""

import json
import pathlib
import sys


def catalogue(root: pathlib.Path) -> bytes:
    documents = []
    for path in root.rglob("*"):
        if path.is_file() and not path.name.startswith("."):
            relative = path.relative_to(root).as_posix()
            documents.append((relative.encode(), relative, path.read_text(encoding="utf-8")))
    documents.sort(key=lambda d: d[0])
    entries = [{"content": content, "path": relative} for _, relative, content in documents]
    return json.dumps(entries, ensure_ascii=False, separators=(",", ":")).encode()


def main() -> None:
    root, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    data = catalogue(root) if root.is_dir() else b"[]"
    lines = []
    for start in range(0, len(data), 24):
        lines.append(",".join(str(b) for b in data[start:start + 24]))
    body = ",\n".join(lines)
    out.parent.mkdir(parents=True, exist_ok=True)
    text = (
        "// Generated from skills/ by cli/src/commands/embed_skills.py; do not edit.\n"
        '#include "cli/src/commands/skill_catalogue.hpp"\n\n'
        "namespace corvane::commands {\n\n"
        "namespace {\n"
        f"constexpr unsigned char kCatalogue[] = {{\n{body}\n}};\n"
        "}  // namespace\n\n"
        "std::string_view skill_data_json() {\n"
        f"  return {{reinterpret_cast<const char*>(kCatalogue), {len(data)}}};\n"
        "}\n\n"
        "}  // namespace corvane::commands\n"
    )
    out.write_text(text)


if __name__ == "__main__":
    main()
