/*
 * Reads injected faults from JSON, keeps them by endpoint name, and applies their member changes
 * to answers. Fault::from_json validates strictly and stops at the first problem with a message.
 * The table then hands out copies through take, so a request works on its own Fault without
 * holding the lock, whatever is set or cleared meanwhile.
 */
#include "faults.h"

#include <algorithm>

namespace zorv::devserver {

namespace {

std::optional<std::size_t> count_of(Json const& value)
{
    // The JSON parser stores non-negative integers as unsigned, so -1, 2.5 and "3" all give
    // nullopt here.
    if (!value.is_number_unsigned())
        return std::nullopt;
    return value.get<std::size_t>();
}

} // namespace

bool known_endpoint(std::string_view name)
{
    return std::find(std::begin(endpoint_names), std::end(endpoint_names), name) != std::end(endpoint_names);
}

// Each branch below tests the member's name together with its type, so a known name with the wrong
// type falls through to the last branch and is refused like an unknown one.
std::variant<Fault, std::string> Fault::from_json(Json const& value)
{
    if (!value.is_object())
        return std::string("a fault is a JSON object");
    Fault fault;
    for (auto const& [name, member] : value.items()) {
        // Tested by name alone, so that a wrong type and a number out of range, such as 99 or 600,
        // both get the message about the range.
        if (name == "status") {
            auto const status = count_of(member);
            if (!status || *status < 100 || *status > 599)
                return std::string("status must be 100 to 599");
            fault.status = static_cast<int>(*status);
        } else if (name == "location" && member.is_string()) {
            fault.location = member.get<std::string>();
        } else if (name == "delay_ms" && count_of(member)) {
            fault.delay = std::chrono::milliseconds(member.get<long long>());
        } else if (name == "answer_delay_ms" && count_of(member)) {
            fault.answer_delay = std::chrono::milliseconds(member.get<long long>());
        } else if (name == "body_size" && count_of(member)) {
            fault.body_size = member.get<std::size_t>();
        } else if (name == "chunked" && member.is_boolean()) {
            fault.chunked = member.get<bool>();
        } else if (name == "malformed" && member.is_boolean()) {
            fault.malformed = member.get<bool>();
        } else if (name == "drop" && member.is_array()) {
            for (auto const& item : member) {
                if (!item.is_string())
                    return std::string("drop lists member names");
                fault.drop.push_back(item.get<std::string>());
            }
        } else if (name == "set" && member.is_object()) {
            fault.set = member;
        } else if (name == "extra" && member.is_object()) {
            fault.extra = member;
        } else if (name == "serve" && member.is_string()) {
            fault.serve = member.get<std::string>();
        } else if (name == "trickle" && member.is_object()) {
            // Members left out keep their zero: {"stall_ms": 500} sends no body bytes and only
            // stalls.
            Trickle trickle;
            for (auto const& [key, number] : member.items()) {
                auto const parsed = count_of(number);
                if (!parsed)
                    return std::string("trickle members are non-negative integers");
                if (key == "bytes")
                    trickle.bytes = *parsed;
                else if (key == "interval_ms")
                    trickle.interval = std::chrono::milliseconds(*parsed);
                else if (key == "stall_ms")
                    trickle.stall = std::chrono::milliseconds(*parsed);
                else
                    return "unknown trickle member " + key;
            }
            fault.trickle = trickle;
        } else if (name == "hangup" && member.is_boolean()) {
            fault.hangup = member.get<bool>();
        } else if (name == "sticky" && member.is_boolean()) {
            fault.sticky = member.get<bool>();
        } else {
            return "unknown fault member or wrong type: " + name;
        }
    }
    return fault;
}

// The order decides conflicts: a name both dropped and set ends up present, and extra wins over
// set. With drop ["a"] and set {"a": 3}, {"a": 1, "b": 2} becomes {"b": 2, "a": 3}, the member
// moving to the end. Dropping an absent name does nothing.
void Fault::edit(Json& answer) const
{
    if (!answer.is_object())
        return;
    for (auto const& name : drop)
        answer.erase(name);
    for (auto const& [name, value] : set.items())
        answer[name] = value;
    for (auto const& [name, value] : extra.items())
        answer[name] = value;
}

void Faults::set(std::string const& endpoint, Fault fault)
{
    std::lock_guard lock(m_mutex);
    // Replaces a fault still waiting for the endpoint; faults do not queue up.
    m_faults.insert_or_assign(endpoint, std::move(fault));
}

// Lookup and removal happen under one lock, so two requests arriving together cannot both get the
// same one-shot fault.
std::optional<Fault> Faults::take(std::string const& endpoint)
{
    std::lock_guard lock(m_mutex);
    auto const found = m_faults.find(endpoint);
    if (found == m_faults.end())
        return std::nullopt;
    // Copied before the erase, which destroys the table's entry.
    auto fault = found->second;
    if (!fault.sticky)
        m_faults.erase(found);
    return fault;
}

// Removes sticky faults too. A request that has already taken its copy still carries it out.
void Faults::clear()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

} // namespace zorv::devserver
