/*
 * Checks a date-time text in one pass from left to right, without building a date. A single
 * position is handed through the helpers, each of which moves it only past what it accepted. The
 * text is valid only if that position ends exactly at its end, so trailing characters fail.
 */
#include "updates/rfc3339.h"

namespace zorv::updates {

namespace {

// Reads `count` digits at `position` and moves past them; -1 when they are not all digits.
int digits(std::string_view text, std::size_t& position, std::size_t count)
{
    // Checking the length first keeps the loop below inside the text.
    if (text.size() < position + count)
        return -1;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char const c = text[position + i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    position += count;
    return value;
}

bool expect(std::string_view text, std::size_t& position, char wanted)
{
    if (position >= text.size() || text[position] != wanted)
        return false;
    ++position;
    return true;
}

int days_in_month(int year, int month)
{
    // `month` must already be 1 to 12, as it indexes this table; the caller tests that before
    // asking for the day limit.
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // 2024 and 2000 are leap years, 1900 is not.
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

bool valid_rfc3339(std::string_view text)
{
    std::size_t at = 0;
    int const year = digits(text, at, 4);
    // Only -1 means failure here, so year 0000 passes.
    if (year < 0 || !expect(text, at, '-'))
        return false;
    int const month = digits(text, at, 2);
    // The lower bound refuses both "00" and the -1 of a failed read.
    if (month < 1 || month > 12 || !expect(text, at, '-'))
        return false;
    int const day = digits(text, at, 2);
    if (day < 1 || day > days_in_month(year, month))
        return false;
    if (at >= text.size() || (text[at] != 'T' && text[at] != 't'))
        return false;
    ++at;
    int const hour = digits(text, at, 2);
    if (hour < 0 || hour > 23 || !expect(text, at, ':'))
        return false;
    int const minute = digits(text, at, 2);
    if (minute < 0 || minute > 59 || !expect(text, at, ':'))
        return false;
    int const second = digits(text, at, 2);
    // Second 60 is accepted in any minute, not just at 23:59.
    if (second < 0 || second > 60)
        return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t const first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        // A dot needs at least one digit after it, with no upper limit on how many.
        if (at == first)
            return false;
    }
    if (at >= text.size())
        return false;
    // Steps past the zone character, so after "Z" nothing may follow.
    char const zone = text[at++];
    if (zone == 'Z' || zone == 'z')
        return at == text.size();
    if (zone != '+' && zone != '-')
        return false;
    int const offset_hour = digits(text, at, 2);
    if (offset_hour < 0 || offset_hour > 23 || !expect(text, at, ':'))
        return false;
    int const offset_minute = digits(text, at, 2);
    return offset_minute >= 0 && offset_minute <= 59 && at == text.size();
}

} // namespace zorv::updates
