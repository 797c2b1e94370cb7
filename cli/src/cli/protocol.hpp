#pragma once
// What the command line and its session host say to each other over the
// session's control socket `<session>.sock`: one JSON line each way. A
// request is {"command": {...}, "cwd": "...", "settings": {...}, "engine":
// "..."} (relative paths of the command are the caller's; `settings` holds
// the caller's values of the start settings below that it has, `engine` its
// `--engine`), or a bare command object as the dashboard's relay sends it.
// The answer is the engine's response object; the host writes a heartbeat
// before it as soon as it takes the command of a command-line request (the
// client's word that the command may run), and then while it waits or runs.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::cli {

// The longest request line a host reads (a command may carry a page's HTML).
inline constexpr std::size_t kMaxRequestLine = 64u << 20;

// The line a starting host writes on its standard error once it serves.
inline constexpr std::string_view kReadyLine = "ready\n";

// What a host writes to a waiting command-line client at every heartbeat:
// white space, which the answer's JSON may lead with.
inline constexpr char kHeartbeat = ' ';

// Who holds the session, as its "metadata" side file says.
inline constexpr std::string_view kHostOwner = "corvane";
inline constexpr std::string_view kPythonOwner = "pycorvane";

// The environment variable naming a file where a host appends every command
// it received with its answer, {"answer","command"} a line (for tests).
inline constexpr std::string_view kRequestLogVariable = "CORVANE_CLI_REQUEST_LOG";

// Set (to anything): the command line prints the JSON command it read and
// runs nothing (for tests of the grammar).
inline constexpr std::string_view kPrintCommandVariable = "CORVANE_CLI_PRINT_COMMAND";

// How long a host serves without a command before it ends, in milliseconds
// (default 30 minutes; 0: for ever).
inline constexpr std::string_view kIdleVariable = "CORVANE_IDLE_TIMEOUT_MS";
inline constexpr std::size_t kDefaultIdleMs = 30 * 60 * 1000;

// The bounds of one exchange, in milliseconds. A client sends its request at
// once, so a host reads it whole within `request_ms` of the connection or
// refuses it; an answer is written within `answer_ms` plus
// `answer_ms_per_mib` for each MiB, which any reader that reads meets, or
// the connection is dropped. Requests are read and answers written beside
// the running command, so no client holds another. A client gives up on a
// host that sent nothing, not even a heartbeat, for `silence_ms`.
struct ExchangeLimits {
  std::uint64_t request_ms = 5000;
  std::uint64_t answer_ms = 10000;
  std::uint64_t answer_ms_per_mib = 1000;
  std::uint64_t heartbeat_ms = 1000;
  std::uint64_t silence_ms = 15000;

  // The time an answer of `bytes` gets to be written.
  std::uint64_t answer_deadline_ms(std::size_t bytes) const;
};

// The environment variable that shortens the limits for tests:
// "request_ms=N,answer_ms=N,answer_ms_per_mib=N,heartbeat_ms=N,silence_ms=N"
// (any of them; an unreadable item is ignored).
inline constexpr std::string_view kLimitsVariable = "CORVANE_CLI_TEST_LIMITS";

// The limits, with those of the text (the variable's value) applied.
ExchangeLimits parse_exchange_limits(std::string_view text);
// The limits this process runs with.
ExchangeLimits exchange_limits();

// A variable that a session's engine takes from the environment its host
// started with and never reads again, and the command that sets the same
// thing on a running session (empty: none does).
struct StartSetting {
  std::string_view variable;
  std::string_view command;
  bool secret = false;  // its value is never shown
};

inline constexpr StartSetting kStartSettings[] = {
    {"CORVANE_ALLOWED_DOMAINS", "corvane launch --allowed-domains <hosts>"},
    {"CORVANE_HEADED", "corvane launch --headed"},
    {"CORVANE_EXECUTABLE_PATH", "corvane launch --executable-path <path>"},
    {"CORVANE_ARGS", "corvane launch --args <flags>"},
    {"CORVANE_PROFILE", "corvane launch --profile <dir>"},
    {"CORVANE_STATE", "corvane launch --state <file>"},
    {"CORVANE_EXTENSIONS", "corvane launch --extension <dirs>"},
    {"CORVANE_PROXY", "corvane launch --proxy <server>"},
    {"CORVANE_PROXY_BYPASS", "corvane launch --proxy-bypass <hosts>"},
    {"CORVANE_PROXY_USERNAME", "corvane launch --proxy-username <user>"},
    {"CORVANE_PROXY_PASSWORD", "corvane launch --proxy-password <password>", true},
    {"CORVANE_USER_AGENT", "corvane launch --user-agent <ua>"},
    {"CORVANE_COLOR_SCHEME", "corvane launch --color-scheme <scheme>"},
    {"CORVANE_DOWNLOAD_PATH", "corvane launch --download-path <dir>"},
    {"CORVANE_IGNORE_HTTPS_ERRORS", "corvane launch --ignore-https-errors"},
    {"CORVANE_ALLOW_FILE_ACCESS", "corvane launch --allow-file-access"},
    {"CORVANE_HIDE_SCROLLBARS", "corvane launch --hide-scrollbars"},
    {"CORVANE_WEBGPU", "corvane launch --webgpu"},
    {"CORVANE_NO_XVFB", "corvane launch --no-xvfb"},
    {"CORVANE_NO_WEBMCP", "corvane launch --no-webmcp"},
    {"CORVANE_ENABLE", "corvane launch --enable <features>"},
    {"CORVANE_INIT_SCRIPTS", "corvane launch --init-script <files>"},
    {"CORVANE_ENGINE", ""},
    {"CORVANE_CDP", "corvane launch --cdp <url>"},
    {"CORVANE_AUTO_CONNECT", "corvane launch --auto-connect"},
    {"CORVANE_PROVIDER", "corvane launch --provider <name>"},
    {"CORVANE_PLUGINS", "corvane launch --plugins <json>"},
    {"CORVANE_SESSION_NAME", "corvane launch --restore <key>"},
    {"CORVANE_RESTORE_SAVE", ""},
    {"CORVANE_PIN_TAB", "corvane --pin-tab <command>"},
    {"CORVANE_DEFAULT_TIMEOUT", ""},
    {"CORVANE_NO_AUTO_DIALOG", ""},
    {"CORVANE_ACTION_POLICY", ""},
    {"CORVANE_CONFIRM_ACTIONS", ""},
    {"CORVANE_ENCRYPTION_KEY", "", true},
    {"CORVANE_RESTORE_CHECK_URL", ""},
    {"CORVANE_RESTORE_CHECK_TEXT", ""},
    {"CORVANE_RESTORE_CHECK_FN", ""},
    {"CORVANE_AUTOSAVE_INTERVAL_MS", ""},
    {"CORVANE_IDLE_TIMEOUT_MS", ""},
};

}  // namespace corvane::cli
