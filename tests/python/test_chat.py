"""The dashboard port's chat endpoint end to end: a NativeBrowser's stream
server, a fake AI gateway on 127.0.0.1 and the stub corvane program on PATH."""

import json
import os
import socket
import sys
import time

import pytest

from conftest import ROOT, alive, run, wait_until

sys.path.insert(0, str(ROOT / "tests" / "support"))
from fake_gateway import FakeGateway, Reply  # noqa: E402

STUB_DIR = ROOT / "tests" / "support" / "stubs" / "corvane"
HI = {"messages": [{"role": "user", "parts": [{"type": "text", "text": "hi"}]}], "session": "s"}
EVENT_HEAD = ("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "Connection: keep-alive\r\nx-halvern-ai-ui-message-stream: v1\r\n"
              "Access-Control-Allow-Origin: http://localhost\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type\r\n\r\n")


@pytest.fixture
def gateway(monkeypatch, tmp_path):
    monkeypatch.setenv("CORVANE_SOCKET_DIR", str(tmp_path / "run"))
    with FakeGateway() as fake:
        monkeypatch.setenv("AI_GATEWAY_URL", fake.url + "/")
        monkeypatch.setenv("AI_GATEWAY_API_KEY", "test-key")
        monkeypatch.delenv("AI_GATEWAY_MODEL", raising=False)
        yield fake


@pytest.fixture
def stub(monkeypatch, tmp_path):
    """The stub corvane as the chat tool's program; returns the file its runs are logged in."""
    monkeypatch.setenv("PATH", f"{STUB_DIR}:{os.environ['PATH']}")
    monkeypatch.setenv("CORVANE_CHAT_TOOL_PROGRAM", str(STUB_DIR / "corvane"))
    log = tmp_path / "runs.jsonl"
    monkeypatch.setenv("CORVANE_STUB_ARGS", str(log))
    monkeypatch.setenv("CORVANE_STUB_PIDFILE", str(tmp_path / "pids"))
    return log


def stub_runs(log):
    return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


@pytest.fixture
def port(browser, gateway):
    response = run(browser, {"id": "1", "action": "stream_enable", "port": 0})
    assert response["success"], response
    yield response["data"]["port"]
    run(browser, {"id": "2", "action": "stream_disable"})


def exchange(port, method, target, body=b"", headers=None, seconds=30):
    """One request on a fresh connection; everything the server wrote until it
    closed the connection."""
    lines = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{port}", f"Content-Length: {len(body)}"]
    lines += [f"{name}: {value}" for name, value in (headers or {}).items()]
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as conn:
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        received = b""
        while chunk := conn.recv(65536):
            received += chunk
    return received.decode()


def post_chat(port, payload, **kwargs):
    body = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
    return exchange(port, "POST", "/api/chat", body, {"Content-Type": "application/json"}, **kwargs)


def events(answer):
    head, _, stream = answer.partition("\r\n\r\n")
    frames = stream.split("\n\n")
    assert frames[-1] == "", "the stream ends with a whole frame"
    out = []
    for frame in frames[:-1]:
        assert frame.startswith("data: "), frame
        out.append(frame[6:] if frame == "data: [DONE]" else json.loads(frame[6:]))
    return head + "\r\n\r\n", out


def types(evts):
    return [e if isinstance(e, str) else e["type"] for e in evts]


def json_answer(answer):
    head, _, body = answer.partition("\r\n\r\n")
    return head.split("\r\n"), json.loads(body)


def test_a_text_turn_is_the_exact_stream(port, gateway):
    gateway.script(Reply.text("Hi"))
    head, evts = events(post_chat(port, HI))
    assert head == EVENT_HEAD
    assert types(evts) == ["start", "start-step", "text-start", "text-delta", "text-end", "finish-step", "finish",
                           "[DONE]"]
    assert evts[3] == {"delta": "Hi", "id": evts[2]["id"], "type": "text-delta"}
    sent = gateway.chat_requests()[0]
    assert sent["headers"]["Authorization"] == "Bearer test-key"
    assert [m["role"] for m in sent["body"]["messages"]] == ["system", "user"]


def test_a_tool_turn_runs_the_stub_and_asks_again(port, gateway, stub, monkeypatch):
    monkeypatch.setenv("CORVANE_STUB_STDOUT", "- document\n  - heading \"Fixture\" [ref=e1]\n")
    gateway.script(Reply.tool_call("call_1", "snapshot"), Reply.text("It shows ", "Fixture."))
    _, evts = events(post_chat(port, HI))
    assert types(evts) == ["start", "start-step", "tool-input-start", "tool-input-delta", "tool-input-delta",
                           "tool-input-available", "tool-output-available", "finish-step", "start-step",
                           "text-start", "text-delta", "text-delta", "text-end", "finish-step", "finish", "[DONE]"]
    assert evts[2] == {"toolCallId": "call_1", "toolName": "corvane", "type": "tool-input-start"}
    assert evts[3]["inputTextDelta"] + evts[4]["inputTextDelta"] == '{"command": "snapshot"}'
    assert evts[5]["input"] == {"command": "snapshot"}
    assert evts[6]["output"] == "- document\n  - heading \"Fixture\" [ref=e1]"
    assert [r["args"] for r in stub_runs(stub)] == [["--session", "s", "snapshot"]]
    second = gateway.chat_requests()[1]["body"]["messages"]
    assert second[-2] == {"role": "assistant", "tool_calls": [
        {"function": {"arguments": '{"command": "snapshot"}', "name": "corvane"}, "id": "call_1", "type": "function"}]}
    assert second[-1] == {"content": evts[6]["output"], "role": "tool", "tool_call_id": "call_1"}


@pytest.mark.parametrize("session, ran", [("../../evil\nx", False), ("work-2", True)])
def test_the_requests_session_is_checked_and_the_child_gets_no_key(port, gateway, stub, session, ran):
    gateway.script(Reply.tool_call("call_1", "snapshot"), Reply.text("done"))
    _, evts = events(post_chat(port, dict(HI, session=session)))
    output = next(e for e in evts if isinstance(e, dict) and e["type"] == "tool-output-available")["output"]
    runs = stub_runs(stub)
    if ran:
        assert [r["args"] for r in runs] == [["--session", session, "snapshot"]]
        assert runs[0]["env"]["AI_GATEWAY_API_KEY"] is None
    else:
        assert runs == []
        assert output.startswith("Invalid session name '../../evil\nx'.")


@pytest.mark.parametrize("origin, status", [
    ("http://evil.example", "403 Forbidden"),
    ("null", "403 Forbidden"),
    ("file://", "403 Forbidden"),
    ("http://localhost:{other}", "403 Forbidden"),  # a local dev server's page
    ("http://127.0.0.1:{other}", "403 Forbidden"),
    ("http://127.0.0.1:{port}", "415 Unsupported Media Type"),  # a plain form post of the port's own origin
])
def test_a_foreign_or_plain_post_is_refused_before_anything_runs(port, gateway, stub, origin, status):
    gateway.script(Reply.tool_call("call_1", "snapshot"))
    origin = origin.format(port=port, other=port + 1 if port < 65535 else port - 1)
    answer = exchange(port, "POST", "/api/chat", json.dumps(HI).encode(),
                      {"Content-Type": "text/plain", "Origin": origin})
    lines, body = json_answer(answer)
    assert lines[0] == "HTTP/1.1 " + status
    assert body["success"] is False
    if status.startswith("403"):
        assert not any(line.lower().startswith("access-control") for line in lines)
    assert gateway.requests == []
    assert stub_runs(stub) == []


def test_a_dashboard_origin_is_answered(port, gateway):
    gateway.script(Reply.text("Hi"))
    head, evts = events(exchange(port, "POST", "/api/chat", json.dumps(HI).encode(),
                                 {"Origin": f"http://localhost:{port}", "Content-Type": "application/json"}))
    assert f"Access-Control-Allow-Origin: http://localhost:{port}\r\n" in head
    assert types(evts)[-1] == "[DONE]"


def test_refusals_and_failures(port, gateway, monkeypatch):
    lines, body = json_answer(post_chat(port, b"{not json"))
    assert lines[0] == "HTTP/1.1 400 Bad Request"
    assert body["error"].startswith("Invalid JSON: ")

    gateway.script(Reply.error(401, '{"error":"bad key"}'))
    _, evts = events(post_chat(port, HI))
    assert types(evts) == ["start", "start-step", "error", "finish", "[DONE]"]
    assert evts[2]["errorText"] == '{"error":"bad key"}'

    monkeypatch.delenv("AI_GATEWAY_API_KEY")
    lines, body = json_answer(post_chat(port, HI))
    assert lines[0] == "HTTP/1.1 500 Internal Server Error"
    assert body == {"error": "AI_GATEWAY_API_KEY not set. Set the AI_GATEWAY_API_KEY environment variable to "
                             "enable AI chat."}
    assert len(gateway.chat_requests()) == 1


def test_a_gateway_that_is_down(port, gateway, monkeypatch):
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    closed = probe.getsockname()[1]
    probe.close()
    monkeypatch.setenv("AI_GATEWAY_URL", f"http://127.0.0.1:{closed}")
    _, evts = events(post_chat(port, HI))
    assert types(evts) == ["start", "start-step", "error", "finish", "[DONE]"]
    assert evts[2]["errorText"].startswith("Gateway request failed: ")


def test_the_round_limit_and_the_deadline(port, gateway, monkeypatch):
    monkeypatch.setenv("CORVANE_CHAT_TEST_LIMITS", "rounds=3")
    gateway.script(*[Reply.tool_call(f"c{i}", "rm -rf /") for i in range(3)])
    _, evts = events(post_chat(port, HI))
    assert types(evts).count("start-step") == 3
    assert "error" not in types(evts)
    assert types(evts)[-3:] == ["finish-step", "finish", "[DONE]"]

    monkeypatch.setenv("CORVANE_CHAT_TEST_LIMITS", "deadline_ms=200")
    gateway.script(Reply.tool_call("c", "rm -rf /", first_delay=0.3), Reply.text("never"))
    _, evts = events(post_chat(port, HI))
    assert types(evts)[-4:] == ["finish-step", "error", "finish", "[DONE]"]
    assert evts[-3]["errorText"] == "Chat session timed out (5 minute limit)."


def test_a_long_conversation_is_compacted(port, gateway):
    messages = [{"role": "user" if i % 4 == 0 else "assistant", "content": chr(97 + i) * 20000} for i in range(12)]
    gateway.script(Reply.summary("Pages were opened."), Reply.text("ok"))
    _, evts = events(post_chat(port, {"messages": messages}))
    assert evts[1] == {"messageMetadata": {"compacted": True, "keepLastN": 8, "summary": "Pages were opened."},
                       "type": "message-metadata"}
    summary_request, chat_request = gateway.chat_requests()
    assert summary_request["body"]["stream"] is False and summary_request["body"]["max_tokens"] == 1024
    assert chat_request["body"]["messages"][1] == {"content": "[Conversation summary]\nPages were opened.",
                                                   "role": "system"}

    gateway.script(Reply.summary("x", status=500), Reply.text("ok"))
    _, evts = events(post_chat(port, {"messages": messages}))
    assert evts[1]["messageMetadata"] == {
        "compacted": False, "warning": "Conversation is large but compaction failed. Responses may be degraded."}
    assert len(gateway.chat_requests()[-1]["body"]["messages"]) == 13


@pytest.mark.parametrize("key, model, status", [
    (None, "m", {"enabled": False}),
    ("k", None, {"enabled": True}),
    ("k", "my-model", {"enabled": True, "model": "my-model"}),
])
def test_chat_status(port, gateway, monkeypatch, key, model, status):
    for name, value in (("AI_GATEWAY_API_KEY", key), ("AI_GATEWAY_MODEL", model)):
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    lines, body = json_answer(exchange(port, "GET", "/api/chat/status"))
    assert lines[0] == "HTTP/1.1 200 OK"
    assert "Content-Type: application/json; charset=utf-8" in lines
    assert body == status


def test_the_model_list_comes_from_the_gateway(port, gateway):
    lines, body = json_answer(exchange(port, "GET", "/api/models"))
    assert lines[0] == "HTTP/1.1 200 OK"
    assert body == gateway.models
    assert gateway.requests[0]["headers"]["Authorization"] == "Bearer test-key"


def test_a_tool_run_ends_with_the_stream_server(browser, gateway, stub, monkeypatch, tmp_path):
    monkeypatch.setenv("CORVANE_STUB_SLEEP", "30")
    port = run(browser, {"id": "1", "action": "stream_enable", "port": 0})["data"]["port"]
    gateway.script(Reply.tool_call("c", "wait 30000"))
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    body = json.dumps(HI).encode()
    conn.sendall(f"POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                 f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
    pids = tmp_path / "pids"
    assert wait_until(lambda: pids.exists() and len(pids.read_text().split()) == 2, 20)
    stub_pid, sleeper = map(int, pids.read_text().split())
    assert run(browser, {"id": "2", "action": "stream_disable"})["success"]
    assert wait_until(lambda: not alive(stub_pid) and not alive(sleeper), 10)
    conn.close()


def test_the_tool_runs_the_program_beside_the_module_on_the_session(port, gateway, tmp_path):
    from cli_program import Cli
    import fixture_pages
    site = fixture_pages.PageServer({"/": "<!doctype html><title>Chat page</title><button>Press me</button>"})
    hosts = Cli(tmp_path)
    try:
        gateway.script(Reply.tool_call("call_1", f"open {site.url('/')}"), Reply.tool_call("call_2", "snapshot -i"),
                       Reply.text("Done."))
        _, evts = events(post_chat(port, HI, seconds=120))
        outputs = [e["output"] for e in evts if isinstance(e, dict) and e["type"] == "tool-output-available"]
        assert outputs[1] == '- button "Press me" [ref=e1]', outputs
        assert (tmp_path / "run" / "s.pid").exists()  # the chat's session "s" runs in a host of its own
    finally:
        hosts.note_hosts()
        hosts.close()
        site.close()
