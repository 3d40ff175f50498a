// Fetches one URL with the package limit in a process of its own and prints the outcome and the
// process's peak resident size (VmHWM of /proc/self/status), so that a test can see what one
// package download costs in memory:
//   fetch_probe URL CA_PEM_FILE
// prints "ok SIZE" or "error TEXT", then "peak_kib N".
#include "updates/fetch.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

unsigned long long peak_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(std::strlen("VmHWM:")));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::ifstream file(argv[2]);
    std::stringstream ca;
    ca << file.rdbuf();
    auto const pem = ca.str();

    using namespace zorv::updates;
    FetchSettings settings;
    settings.extra_ca_pem = pem;
    {
        auto const fetched = fetch(argv[1], package_limit, settings);
        if (!fetched.ok())
            std::printf("error %.*s\n", int(fetched.error().text().size()), fetched.error().text().data());
        else
            std::printf("ok %zu\n", fetched->has_value() ? (*fetched)->size() : std::size_t(0));
    }
    std::printf("peak_kib %llu\n", peak_kib());
    return 0;
}
