#include "shell/local_network_rule.h"

#include "base/url/url.h"

#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

namespace zorv::shell {

namespace {

// Everything up to the host of a serialised URL: the scheme, "//" and any user information
// (which the serialiser percent-encodes, so it holds no "/" and no second "@").
constexpr std::string_view before_host = "^[^:]*://([^/]*@)?";

// Hosts as the serialiser writes them: IPv4 in dotted decimal, IPv6 in brackets in lower case
// with the longest run of zeros compressed, names in lower case. A pattern that does not end in
// "]" or ":" ends where the host does, at its port or its path. WebKit's filters have no
// alternation or counted repetition, so a range that needs them takes a pattern per part.
constexpr std::string_view blocked_hosts[] = {
    // 0.0.0.0/8 "this network": on Linux a connection to 0.0.0.0 reaches local listeners.
    R"(0\.[0-9]+\.[0-9]+\.[0-9]+[:/])",
    // 10.0.0.0/8, private (RFC 1918).
    R"(10\.[0-9]+\.[0-9]+\.[0-9]+[:/])",
    // 100.64.0.0/10, shared address space (RFC 6598): carrier-grade NAT and overlay networks.
    R"(100\.6[4-9]\.[0-9]+\.[0-9]+[:/])",
    R"(100\.[7-9][0-9]\.[0-9]+\.[0-9]+[:/])",
    R"(100\.1[01][0-9]\.[0-9]+\.[0-9]+[:/])",
    R"(100\.12[0-7]\.[0-9]+\.[0-9]+[:/])",
    // 127.0.0.0/8, loopback.
    R"(127\.[0-9]+\.[0-9]+\.[0-9]+[:/])",
    // 169.254.0.0/16, link-local (RFC 3927).
    R"(169\.254\.[0-9]+\.[0-9]+[:/])",
    // 172.16.0.0/12, private.
    R"(172\.1[6-9]\.[0-9]+\.[0-9]+[:/])",
    R"(172\.2[0-9]\.[0-9]+\.[0-9]+[:/])",
    R"(172\.3[01]\.[0-9]+\.[0-9]+[:/])",
    // 192.168.0.0/16, private.
    R"(192\.168\.[0-9]+\.[0-9]+[:/])",
    // ::/16, which holds no public address: "::" (unspecified; like 0.0.0.0 it reaches local
    // listeners), "::1" (loopback) and every IPv4-mapped and IPv4-compatible form, whose first
    // piece is 0 and so is compressed ("[::") or written as "0" ("[0:").
    R"(\[::)",
    R"(\[0:)",
    // fc00::/7, unique local (RFC 4193): its first piece has four digits, fc.. or fd...
    R"(\[f[cd][0-9a-f][0-9a-f]:)",
    // fe80::/10, link-local, and fec0::/10, the retired site-local range.
    R"(\[fe[89a-f][0-9a-f]:)",
    // "localhost" and every name under it, which resolve to loopback (RFC 6761 §6.3), with or
    // without the final dot; and the names Debian's hosts file gives to ::1.
    R"(localhost\.?[:/])",
    R"([^/:@]*\.localhost\.?[:/])",
    R"(ip6-localhost\.?[:/])",
    R"(ip6-loopback\.?[:/])",
};

struct UrlRule {
    std::string pattern;
    bool exception; // "ignore-previous-rules": lifts the blocks before it
};

std::string regex_escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '-';
        if (!plain)
            out += '\\';
        out += c;
    }
    return out;
}

std::optional<std::vector<UrlRule>> rules_for(std::string_view allowed_origin)
{
    auto const parsed = url::parse(allowed_origin);
    if (!parsed.ok())
        return std::nullopt;
    auto const origin = parsed->origin();
    if (origin.is_opaque())
        return std::nullopt;
    std::vector<UrlRule> rules;
    for (auto host : blocked_hosts)
        rules.push_back({ std::string(before_host) + std::string(host), false });
    // Every URL of the origin serialises as the origin followed by its path, which starts with "/".
    rules.push_back({ "^" + regex_escaped(origin.serialize()) + "/", true });
    return rules;
}

} // namespace

std::optional<std::string> local_network_rule(std::string_view allowed_origin)
{
    auto const rules = rules_for(allowed_origin);
    if (!rules)
        return std::nullopt;
    auto list = nlohmann::json::array();
    for (auto const& rule : *rules)
        list.push_back({ { "trigger", { { "url-filter", rule.pattern } } }, { "action", { { "type", rule.exception ? "ignore-previous-rules" : "block" } } } });
    return list.dump();
}

bool local_network_rule_blocks(std::string_view allowed_origin, std::string_view url)
{
    auto const rules = rules_for(allowed_origin);
    // Without a rule no window is made, so nothing loads at all.
    if (!rules)
        return true;
    auto const parsed = url::parse(url);
    if (!parsed.ok())
        return false;
    auto const href = parsed->href();
    bool blocked = false;
    for (auto const& rule : *rules) {
        // The filters' url-filter is case-insensitive unless asked otherwise.
        if (std::regex_search(href, std::regex(rule.pattern, std::regex::ECMAScript | std::regex::icase)))
            blocked = !rule.exception;
    }
    return blocked;
}

} // namespace zorv::shell
