#pragma once
// Names that become parts of file and directory names: session names,
// restore keys and namespaces.

#include <string>
#include <string_view>

namespace corvane::validation {

// The path-safe form of a namespace: letters and digits lower-cased, "-" and
// "_" kept, anything else turned into "-"; never a leading, trailing or
// doubled separator. Can be empty.
std::string sanitize_session_component(std::string_view text);

// Whether a session name or restore key may be used in a file name: non-empty,
// only Unicode letters and digits, "-" and "_".
bool is_valid_session_name(std::string_view name);

// Whether a session name may be part of a side file's name: not empty, "." or
// "..", no "/", "\\" or NUL, at most 200 bytes.
bool is_safe_file_name_part(std::string_view name);

// The message callers return for a name that `is_safe_file_name_part` refuses.
std::string unsafe_session_name_error(std::string_view name);

// Whether the text is well-formed UTF-8 (environment values that are not count
// as unset).
bool is_valid_utf8(std::string_view text);

// The message callers return for a name that `is_valid_session_name` refuses.
std::string session_name_error(std::string_view name);

}  // namespace corvane::validation
