#pragma once
// The completion token that hands an awaited operation's error code back as
// a value instead of throwing it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace corvane::runtime
