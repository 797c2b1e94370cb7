"""Commands: argument checks, failures as responses, deadlines, cancellation
and the interpreter lock."""

import json
import threading
import time

import pytest

from conftest import FIRST_PAGE_COMMAND, chromium_children, limit, run, wait_until

CANCELLED = ("Browser dispatch cancelled. Page effects already sent may have completed. "
             "Inspect current state before retrying.")
TIMEOUT = ("Command deadline reached. Browser dispatch stopped, but page effects already sent may "
           "have completed. Inspect current state before retrying.")


def test_argument_types(browser, native):
    with pytest.raises(TypeError, match="command_json"):
        browser.execute_json(b'{"action": "session_info"}')
    with pytest.raises(TypeError, match="cancellation"):
        browser.execute_json('{"action": "session_info"}', object())
    with pytest.raises(TypeError):
        browser.execute_json()
    response = browser.execute_json(command_json='{"action": "session_info"}',
                                    cancellation=native.NativeCancellation())
    assert json.loads(response)["success"]


@pytest.mark.parametrize("text, message", [
    ("", "^invalid command JSON: "),
    ("{", "^invalid command JSON: "),
    ('{"action": "session_info"} x', "^invalid command JSON: "),
    ("[]", "^command JSON must be an object$"),
    ('"session_info"', "^command JSON must be an object$"),
])
def test_malformed_commands(browser, text, message):
    with pytest.raises(ValueError, match=message):
        browser.execute_json(text)


def test_failures_are_responses(browser):
    response = run(browser, {"id": "x", "action": "no_such_action"})
    assert response["success"] is False
    assert response["id"] == "x"
    assert isinstance(response["error"], str) and response["error"]
    response = run(browser, {"id": "y"})
    assert response["success"] is False


def test_response_is_compact(browser):
    text = browser.execute_json('{"id": "c", "action": "session_info"}')
    assert text == json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False, sort_keys=True)


@pytest.mark.parametrize("command_id", [None, 7, "seven", {"a": [1]}])
def test_cancelled_before_the_call(browser, native, command_id):
    token = native.NativeCancellation()
    token.cancel()
    command = {"action": "wait", "timeout": 5000}
    if command_id is not None:
        command["id"] = command_id
    started = time.monotonic()
    response = run(browser, command, token)
    assert time.monotonic() - started < limit(1)
    assert response == {"code": "execution_cancelled", "error": CANCELLED, "id": command_id, "success": False}
    # The token stays cancelled.
    assert run(browser, {"action": "session_info"}, token)["code"] == "execution_cancelled"
    assert run(browser, {"action": "session_info"})["success"]


@pytest.mark.parametrize("value", [1.5, -1, "100", None, True])
def test_unusable_deadline_is_none(browser, value):
    response = run(browser, {"id": "d", "action": "session_info", "_timeoutMs": value})
    assert response["success"], response


def test_zero_deadline_times_out(browser):
    response = run(browser, {"id": 3, "action": "session_info", "_timeoutMs": 0})
    assert response["code"] == "execution_timeout"
    assert response["error"] == TIMEOUT
    assert response["id"] == 3


def test_deadline_during_dispatch(native):
    browser = native.NativeBrowser()
    started = time.monotonic()
    # A wait that outlasts the deadline, however fast the browser starts.
    response = run(browser, {"id": "w", "action": "wait", "timeout": 20000, "_timeoutMs": 300})
    elapsed = time.monotonic() - started
    assert response["code"] == "execution_timeout", response
    assert response["error"] == TIMEOUT
    assert response["id"] == "w"
    assert isinstance(response["refGeneration"], int)
    # Cut off at its current wait; the browser's start is one blocking step
    # that runs to its end first.
    assert elapsed < limit(5)
    assert run(browser, {"action": "session_info"})["success"]
    del browser
    assert wait_until(lambda: not chromium_children())


def test_deadline_while_waiting_for_the_engine(native):
    browser = native.NativeBrowser()
    # The launch, then a second's wait, hold the engine (a launch alone can
    # end within the 0.25 s this takes).
    slow = threading.Thread(target=run, args=(browser, {"action": "wait", "timeout": 1000}))
    slow.start()
    time.sleep(0.2)
    try:
        response = run(browser, {"id": "q", "action": "session_info", "_timeoutMs": 50})
        assert response["code"] == "execution_timeout"
        assert "refGeneration" not in response
    finally:
        slow.join(30)


def test_cancel_from_another_thread(native):
    browser = native.NativeBrowser()
    token = native.NativeCancellation()
    results = []

    def send(command):
        response = run(browser, command, token)
        results.append((time.monotonic(), response))

    # The launch, then the wait, hold the engine until the cancel (a launch
    # alone can end within the 0.4 s before it); the others queue behind it.
    threads = [threading.Thread(target=send, args=({"action": "wait", "timeout": 30000},))]
    threads += [threading.Thread(target=send, args=({"action": "session_info"},)) for _ in range(2)]
    threads[0].start()
    time.sleep(0.2)
    for t in threads[1:]:
        t.start()
    time.sleep(0.2)
    cancelled_at = time.monotonic()
    token.cancel()
    for t in threads:
        t.join(10)
    assert len(results) == 3
    assert all(response["code"] == "execution_cancelled" for _, response in results)
    dispatched = [(at, r) for at, r in results if "refGeneration" in r]
    queued = [(at, r) for at, r in results if "refGeneration" not in r]
    # Only the one holding the engine was dispatched: the queued ones were
    # answered without it (no reference generation), not after it.
    assert len(dispatched) == 1
    for answered_at, _ in queued:
        assert answered_at - cancelled_at < limit(5)
    # The dispatch is dropped at its current wait; the browser's start, if it
    # is still going, is one blocking step that runs to its end first.
    assert dispatched[0][0] - cancelled_at < 5
    assert run(browser, {"action": "session_info"})["success"]


def test_interpreter_lock_released_during_command(native):
    browser = native.NativeBrowser()
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    t = threading.Thread(target=ticker)
    t.start()
    started = time.monotonic()
    # The start and half a second of waiting, however fast the browser starts.
    response = run(browser, {"action": "wait", "timeout": 500})
    finished = time.monotonic()
    stop.set()
    t.join(5)
    assert response["success"], response
    assert finished - started > 0.3
    during = [tick for tick in ticks if started < tick < finished]
    # A held lock would leave the ticker at most a tick or two; a free one
    # ticks many times even when the machine is busy.
    assert len(during) >= 5
