"""The file upload checks every file before the page gets any: a name that is
missing, unreadable or neither file nor folder fails the command, and the
input keeps what it had; a folder fills a directory input with its files."""

import os

import pytest

from element_fixtures import act, browser, error, evaluate, pages, show  # noqa: F401 (fixtures)


def test_upload_refuses_files_it_cannot_send(browser, pages, tmp_path):
    kept = tmp_path / "kept.txt"
    kept.write_text("kept")
    show(browser, pages, "<input type='file' id='u' multiple>")
    assert act(browser, "upload", selector="#u", file=str(kept)) == {"selector": "#u", "uploaded": 1}
    locked = tmp_path / "locked.txt"
    locked.write_text("secret")
    os.chmod(locked, 0)
    missing = str(tmp_path / "missing.txt")
    cases = [
        ({"files": [str(kept), missing]}, f"File not found: {missing}"),
        ({"file": str(tmp_path / "kept.txt" / "below")}, f"File not found: {tmp_path / 'kept.txt' / 'below'}"),
        ({"file": "/dev/null"}, "Not a file or folder: /dev/null"),
        ({"file": str(kept) + "\0.txt"}, f"File not found: {kept}\0.txt"),
    ]
    if os.geteuid() != 0:  # root reads it all the same
        cases.append(({"file": str(locked)}, f"Cannot upload {locked}: Permission denied"))
    for keys, message in cases:
        assert error(browser, "upload", selector="#u", **keys) == message
        assert evaluate(browser, "Array.from(u.files).map(f => [f.name, f.size])") == [["kept.txt", 4]]


def test_upload_a_folder_into_a_directory_input(browser, pages, tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "a.txt").write_text("one")
    (tmp_path / "sub" / "b.txt").write_text("two!")
    show(browser, pages, "<input type='file' id='u' webkitdirectory>")
    assert act(browser, "upload", selector="#u", file=str(tmp_path)) == {"selector": "#u", "uploaded": 1}
    # The browser lists the folder's files after the command's answer; read them once the change event came.
    files = evaluate(browser, "new Promise(r => { const t = Date.now(); (function wait() {"
                              " if (u.files.length >= 2 || Date.now() - t > 3000)"
                              " r(Array.from(u.files).map(f => [f.webkitRelativePath, f.size]));"
                              " else setTimeout(wait, 20); })(); })")
    assert sorted(files) == [[f"{tmp_path.name}/a.txt", 3], [f"{tmp_path.name}/sub/b.txt", 4]]


@pytest.mark.parametrize("name", ["./avatar.png", "avatar.png", "sub/../avatar.png"])
def test_a_relative_name_is_the_files_in_the_processs_folder(browser, pages, tmp_path, monkeypatch, name):
    (tmp_path / "sub").mkdir()
    (tmp_path / "avatar.png").write_bytes(b"\x89PNG" + bytes(75))
    monkeypatch.chdir(tmp_path)
    show(browser, pages, "<input type='file' id='u'>")
    assert act(browser, "upload", selector="#u", files=[name]) == {"selector": "#u", "uploaded": 1}
    assert evaluate(browser, "Array.from(u.files).map(f => [f.name, f.size])") == [["avatar.png", 79]]
