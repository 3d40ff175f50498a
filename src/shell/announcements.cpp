/*
 * Drops empty texts before they reach the backend or the queue, and merges waiting ones by topic
 * and by wording.
 */
#include "shell/announcements.h"

#include "shell/app_state.h"

#include <algorithm>

namespace zorv::shell {

void announce(App const& app, std::string_view topic, std::string text)
{
    if (text.empty())
        return;
    backend::announce(*app.shared_state(), topic, std::move(text));
}

void AnnouncementQueue::add(std::string_view topic, std::string text)
{
    if (text.empty())
        return;
    // The topic's old text leaves before the duplicate check, so a repeat of it moves to the back:
    // A, B, then A under its first topic is spoken as B, A.
    std::erase_if(m_waiting, [&](auto const& waiting) { return waiting.first == topic; });
    if (std::ranges::any_of(m_waiting, [&](auto const& waiting) { return waiting.second == text; }))
        return;
    m_waiting.emplace_back(std::string(topic), std::move(text));
}

std::string AnnouncementQueue::take()
{
    std::string sentence;
    for (auto const& [topic, text] : m_waiting) {
        if (!sentence.empty())
            sentence += ' ';
        sentence += text;
    }
    m_waiting.clear();
    return sentence;
}

} // namespace zorv::shell
