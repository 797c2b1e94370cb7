// The engine's ICU entry points: linked.

#include "cli/src/util/unicode_data.hpp"

namespace corvane::util::unicode {

const Functions& functions() {
  static const Functions linked{&u_hasBinaryProperty, &u_charType, &u_strFromUTF8WithSub, &u_strToLower,
                                &u_strToUTF8};
  return linked;
}

}  // namespace corvane::util::unicode
