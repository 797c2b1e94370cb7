#pragma once
// Shows a URL in the user's default browser, without waiting for it.

#include <string>

#include <boost/asio/any_io_executor.hpp>

namespace corvane::inspect_server {

// Starts the desktop's URL opener with `url` as its only argument (standard
// streams inherited) and reaps it in the background on `executor`. When it
// cannot start, writes "[inspect] Failed to open browser: {}" to standard
// error.
void open_url_in_browser(const boost::asio::any_io_executor& executor, const std::string& url);

}  // namespace corvane::inspect_server
