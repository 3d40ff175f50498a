/*
 * One function-local static list, built on first use, links both functions: a name joins it only
 * after getenv finds nothing and setenv succeeds.
 */
#include "base/own_environment.h"

#include <cstdlib>

namespace zorv {

namespace {

std::vector<std::string>& names()
{
    static std::vector<std::string> list;
    return list;
}

} // namespace

bool set_own_variable(std::string_view name, std::string_view value)
{
    std::string const key(name);
    if (std::getenv(key.c_str()))
        return false;
    if (setenv(key.c_str(), std::string(value).c_str(), 0) != 0)
        return false;
    names().push_back(key);
    return true;
}

std::vector<std::string> const& own_variables() { return names(); }

} // namespace zorv
