// corvane-host: the background process of one command-line session.

#include <string>
#include <vector>

#include "cli/src/cli/host.hpp"

int main(int argc, char** argv) { return corvane::cli::run_host(std::vector<std::string>(argv + 1, argv + argc)); }
