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

# corvane_embed_npm(PACKAGE dir VERSION v FILE path NAMESPACE ns NAME name): as
# corvane_embed, for a file of the npm package node_modules/<dir> that
# package.json pins (scripts/setup.sh installs it); configuring fails with
# advice when the package is missing or another version.
function(corvane_embed_npm)
  cmake_parse_arguments(P "" "PACKAGE;VERSION;FILE;NAMESPACE;NAME" "" ${ARGN})
  set(package "${PROJECT_SOURCE_DIR}/node_modules/${P_PACKAGE}")
  if(NOT EXISTS "${package}/${P_FILE}" OR NOT EXISTS "${package}/package.json")
    message(FATAL_ERROR "node_modules/${P_PACKAGE}/${P_FILE} is missing: run scripts/setup.sh (it runs npm ci) "
                        "before configuring the build")
  endif()
  file(READ "${package}/package.json" manifest)
  string(JSON version GET "${manifest}" version)
  if(NOT version STREQUAL "${P_VERSION}")
    message(FATAL_ERROR "node_modules/${P_PACKAGE} is version ${version}, the build needs ${P_VERSION}: "
                        "run scripts/setup.sh")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${package}/package.json")
  corvane_embed(FILE "node_modules/${P_PACKAGE}/${P_FILE}" NAMESPACE ${P_NAMESPACE} NAME ${P_NAME})
endfunction()
