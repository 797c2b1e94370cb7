# corvane_embed(FILE path NAMESPACE ns NAME name): the text of `path` (relative
# to the project root) as `inline constexpr std::string_view ns::name`, in the
# header generated/<path>.hpp. The header is rewritten when the file changes.
function(corvane_embed)
  cmake_parse_arguments(E "" "FILE;NAMESPACE;NAME" "" ${ARGN})
  set(source "${PROJECT_SOURCE_DIR}/${E_FILE}")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('[^']+',){16})" "\\1\n    " bytes "${bytes}")
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/generated/${E_FILE}.hpp" @ONLY CONTENT
"#pragma once
// Generated from ${E_FILE}; do not edit.
#include <string_view>

namespace ${E_NAMESPACE} {
inline constexpr char ${E_NAME}_bytes[] = {
    ${bytes}'\\0'};
inline constexpr std::string_view ${E_NAME}{${E_NAME}_bytes, ${size}};
}  // namespace ${E_NAMESPACE}
")
endfunction()
