/*
 * Builds accessibility nodes through chained setters that each return the builder, which then
 * converts to a plain node by copy, so `ax_list` can turn a braced list into the vector a tree is
 * built from.
 */
#pragma once
// Hand-built accessibility nodes for the snapshot tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/src/native/cdp/types.hpp"

namespace corvane::snapshot::testing {

struct Ax {
  cdp::AXNode node;

  Ax(std::string id, std::string role, json::Json name = nullptr) {
    node.nodeId = std::move(id);
    node.role = cdp::AXValue{"role", json::Json(std::move(role))};
    // A null name leaves the field unset, whereas "" gives a name that is present but empty.
    if (!name.is_null()) node.name = cdp::AXValue{"computedString", std::move(name)};
  }
  Ax& kids(std::vector<std::string> ids) {
    node.childIds = std::move(ids);
    return *this;
  }
  Ax& value(json::Json v) {
    node.value = cdp::AXValue{"string", std::move(v)};
    return *this;
  }
  Ax& prop(std::string name, json::Json v) {
    // The list is created on first use and then appended to, so repeated calls accumulate.
    if (!node.properties) node.properties.emplace();
    node.properties->push_back({std::move(name), cdp::AXValue{"x", std::move(v)}});
    return *this;
  }
  Ax& ignored() {
    node.ignored = true;
    return *this;
  }
  Ax& backend(std::int64_t id) {
    node.backendDOMNodeId = id;
    return *this;
  }
  // Implicit, so a builder can be pushed straight into a vector of nodes.
  operator cdp::AXNode() const { return node; }
};

inline std::vector<cdp::AXNode> ax_list(std::initializer_list<Ax> nodes) {
  std::vector<cdp::AXNode> out;
  for (const auto& n : nodes) out.push_back(n);
  return out;
}

}  // namespace corvane::snapshot::testing
