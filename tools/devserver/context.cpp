#include "context.h"

#include <iostream>

namespace zorv::devserver {

namespace {

// Lines of concurrent requests must not interleave.
std::mutex print_mutex;

} // namespace

void Context::print(LogEntry const& entry)
{
    if (options.quiet)
        return;
    // The path only: queries (codes, states) and tokens stay off the terminal.
    std::lock_guard lock(print_mutex);
    std::cout << entry.status << " " << entry.method << " " << entry.path << (entry.faulted ? " (fault)" : "");
    if (entry.cookie)
        std::cout << " cookie " << *entry.cookie;
    std::cout << std::endl;
}

} // namespace zorv::devserver
