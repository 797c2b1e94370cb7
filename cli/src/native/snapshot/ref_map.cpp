#include "cli/src/native/snapshot/ref_map.hpp"

namespace corvane::snapshot {

std::atomic<std::uint64_t> REF_GENERATION{0};

RefMap RefMap::create() { return RefMap(REF_GENERATION.fetch_add(1)); }

void RefMap::invalidate_all_documents() { generation_ = REF_GENERATION.fetch_add(1); }

}  // namespace corvane::snapshot
