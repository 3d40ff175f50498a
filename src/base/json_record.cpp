/*
 * Reads and writes JSON text by hand, in one forward pass each way. A Reader keeps a cursor into
 * the caller's buffer; its methods do not rewind on a mismatch, so a Reader is given up once a
 * value fails. read matches an object against the field list through read_record, which passes
 * unknown members to skip_value, while is_json runs skip_value over the whole text. Both then
 * require at_end, because a value parser stops where its value ends. Writer appends to one Secret
 * and remembers the first failure until finish.
 */
#include "base/json_record.h"

#include "base/url/utf8.h"

#include <cassert>
#include <charconv>
#include <algorithm>
#include <vector>

namespace zorv::json_record {

namespace {


// Nesting allowed inside ignored members; deeper input is refused rather than recursed into.
constexpr int max_depth = 64;

// A recursive-descent reader of RFC 8259 JSON over the caller's buffer. It copies nothing but
// decoded strings, and those only into Secret buffers. (A general-purpose JSON library keeps raw
// token copies in buffers of its own, which would not be wiped.)
class Reader {
public:
    explicit Reader(std::string_view json)
        : m_text(json)
    {
    }

    bool at_end()
    {
        skip_space();
        return m_at == m_text.size();
    }

    // Steps over white space even when `c` is not found; that is harmless between tokens, but
    // inside a token take() must be used instead.
    bool consume(char c)
    {
        skip_space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool peek(char c)
    {
        skip_space();
        return m_at < m_text.size() && m_text[m_at] == c;
    }

    // A string token, decoded into `out`, which must be valid UTF-8 once decoded.
    bool string(Secret& out)
    {
        out.clear();
        if (!consume('"'))
            return false;
        // Each turn copies one run of ordinary bytes, then deals with the quote, escape or error
        // that ended it: `ab\ncd` appends "ab", the line feed, then "cd".
        for (;;) {
            auto const begin = m_at;
            // The cast matters where char is signed: bytes from 0x80 up, the parts of multi-byte
            // UTF-8 sequences, would otherwise compare below 0x20 and end the run.
            while (m_at < m_text.size() && m_text[m_at] != '"' && m_text[m_at] != '\\'
                && static_cast<unsigned char>(m_text[m_at]) >= 0x20)
                ++m_at;
            out.append(m_text.substr(begin, m_at - begin));
            if (m_at == m_text.size() || static_cast<unsigned char>(m_text[m_at]) < 0x20)
                return false;
            if (m_text[m_at++] == '"')
                return url::is_valid_utf8(out.view());
            if (!escape(out))
                return false;
        }
    }

    // A number token. `whole` receives a non-negative integer without fraction or exponent that
    // fits in 64 bits; nullopt for any other valid number.
    bool number(std::optional<std::uint64_t>& whole)
    {
        skip_space();
        auto const begin = m_at;
        bool const negative = take('-');
        // After a leading `0` no more digits are taken. `07` therefore reads as 0, and the
        // leftover `7` fails the caller's next test for a comma, a closing bracket or the end.
        if (take('0')) {
        } else if (digit()) {
            while (digit())
                ;
        } else
            return false;
        auto const integer_end = m_at;
        bool plain = !negative;
        if (take('.')) {
            plain = false;
            if (!digit())
                return false;
            while (digit())
                ;
        }
        if (take('e') || take('E')) {
            plain = false;
            (void)(take('+') || take('-'));
            if (!digit())
                return false;
            while (digit())
                ;
        }
        // `-1`, `1.5`, `1e2` and 18446744073709551616 are valid tokens, so they return true with
        // `whole` empty. skip_value accepts that; a Kind::Unsigned field refuses it.
        whole = std::nullopt;
        if (plain) {
            std::uint64_t value = 0;
            auto const* first = m_text.data() + begin;
            auto const* last = m_text.data() + integer_end;
            auto const parsed = std::from_chars(first, last, value);
            if (parsed.ec == std::errc() && parsed.ptr == last)
                whole = value;
            wipe(&value, sizeof value);
        }
        return true;
    }

    // Any value, read and dropped.
    bool skip_value(int depth)
    {
        // is_json starts at depth 0 and read_record passes 1 for a member's value, its own object
        // being level 0, so both refuse input at the same nesting. This bounds the stack used by
        // the recursion.
        if (depth > max_depth)
            return false;
        skip_space();
        if (m_at == m_text.size())
            return false;
        switch (m_text[m_at]) {
        case '{': {
            ++m_at;
            if (consume('}'))
                return true;
            Secret name;
            // A comma commits to another member, so `{"a":1,}` fails when string() meets the
            // brace; the array loop refuses `[1,]` in the same way.
            do {
                if (!string(name) || !consume(':') || !skip_value(depth + 1))
                    return false;
            } while (consume(','));
            return consume('}');
        }
        case '[': {
            ++m_at;
            if (consume(']'))
                return true;
            do {
                if (!skip_value(depth + 1))
                    return false;
            } while (consume(','));
            return consume(']');
        }
        case '"': {
            // Decoded although it is dropped, so a bad escape or invalid UTF-8 in an ignored
            // member still makes the whole text unreadable.
            Secret text;
            return string(text);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            std::optional<std::uint64_t> whole;
            return number(whole);
        }
        }
    }

private:
    void skip_space()
    {
        while (m_at < m_text.size()
            && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    bool take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool digit()
    {
        if (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            ++m_at;
            return true;
        }
        return false;
    }

    // Compares only the length of `word`; for `truex` it succeeds and the `x` is left to fail the
    // caller's next test.
    bool literal(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    std::optional<char32_t> hex4()
    {
        // m_at never exceeds the size, so the subtraction cannot wrap.
        if (m_text.size() - m_at < 4)
            return std::nullopt;
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char const c = m_text[m_at++];
            int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (nibble < 0)
                return std::nullopt;
            // Each digit shifts the earlier ones up by four bits: `00e9` gives 0, 0, 14, then 14 *
            // 16 + 9 = 233.
            value = value * 16 + static_cast<char32_t>(nibble);
        }
        return value;
    }

    // After a reverse solidus (RFC 8259 §7). Surrogate escapes must come in pairs.
    bool escape(Secret& out)
    {
        if (m_at == m_text.size())
            return false;
        char const c = m_text[m_at++];
        char simple = 0;
        switch (c) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: return false;
        }
        if (simple) {
            out.append(std::string_view(&simple, 1));
            return true;
        }
        auto code = hex4();
        if (!code)
            return false;
        // A low surrogate is valid only as the second half of a pair, which is read below together
        // with its high half.
        if (*code >= 0xDC00 && *code <= 0xDFFF)
            return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!take('\\') || !take('u'))
                return false;
            auto const low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return false;
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        char bytes[4];
        std::size_t length = 0;
        auto const cp = *code;
        // The ranges choose the shortest UTF-8 form: U+0416 becomes D0 96 and U+20AC becomes E2 82
        // AC. Surrogates cannot arrive here, so the three-byte branch needs no check for them.
        if (cp < 0x80) {
            bytes[length++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            bytes[length++] = static_cast<char>(0xC0 | (cp >> 6));
            bytes[length++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            bytes[length++] = static_cast<char>(0xE0 | (cp >> 12));
            bytes[length++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[length++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            bytes[length++] = static_cast<char>(0xF0 | (cp >> 18));
            bytes[length++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[length++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[length++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        out.append(std::string_view(bytes, length));
        wipe(bytes, sizeof bytes);
        return true;
    }

    // Only a view, so the caller's buffer must outlive the Reader.
    std::string_view m_text;
    std::size_t m_at { 0 };
};

bool read_record(Reader& reader, std::span<Field const> fields, std::span<Value> values)
{
    if (!reader.consume('{'))
        return false;
    // One flag per field, at the same index as in `fields` and `values`; it catches repeats during
    // the loop and missing members after it.
    std::vector<bool> seen(fields.size(), false);
    // Names of ignored members, so a repeat of one is noticed too.
    std::vector<Secret> others;
    if (!reader.consume('}')) {
        Secret name;
        do {
            if (!reader.string(name) || !reader.consume(':'))
                return false;
            auto const field = std::find_if(fields.begin(), fields.end(), [&](Field const& f) { return f.name == name.view(); });
            if (field == fields.end()) {
                if (std::any_of(others.begin(), others.end(), [&](Secret const& other) { return other == name; }))
                    return false;
                // Stores a copy, because string() clears and refills `name` for the next member.
                others.push_back(name);
                if (!reader.skip_value(1))
                    return false;
                // In a do-while loop this jumps to the condition, so the comma after the ignored
                // value is still consumed.
                continue;
            }
            auto const index = static_cast<std::size_t>(field - fields.begin());
            if (seen[index])
                return false;
            seen[index] = true;
            if (field->kind == Kind::Text) {
                if (!reader.peek('"') || !reader.string(values[index].text))
                    return false;
            } else {
                std::optional<std::uint64_t> whole;
                // An empty `whole` fails here, which turns a valid but negative, fractional or
                // oversized number into a refusal.
                if (reader.peek('"') || !reader.number(whole) || !whole)
                    return false;
                values[index].number = *whole;
            }
        } while (reader.consume(','));
        if (!reader.consume('}'))
            return false;
    }
    // With no fields this is true, so `{}` reads as an empty record.
    return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
}

} // namespace

Value::~Value()
{
    wipe(&number, sizeof number);
}

bool read(std::string_view json, std::span<Field const> fields, std::span<Value> values)
{
    // read_record indexes `values` by a field's position, so equal sizes are a precondition.
    assert(fields.size() == values.size());
    Reader reader(json);
    return read_record(reader, fields, values) && reader.at_end();
}

bool is_json(std::string_view json)
{
    Reader reader(json);
    return reader.skip_value(0) && reader.at_end();
}

Writer::Writer()
{
    m_out.append("{");
}

bool Writer::text(std::string_view name, std::string_view value)
{
    // The short circuit makes a failure permanent: once m_ok is false, later calls append nothing
    // and keep returning false.
    m_ok = m_ok && begin_member(name) && append_string(value);
    return m_ok;
}

bool Writer::number(std::string_view name, std::uint64_t value)
{
    m_ok = m_ok && begin_member(name);
    if (m_ok) {
        // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so to_chars
        // cannot run out of room. It writes no terminating zero; the length comes from `end`.
        char digits[20];
        auto const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        wipe(digits, sizeof digits);
    }
    return m_ok;
}

// Callable only on an rvalue because it moves the buffer out, leaving the Writer used up. The
// closing brace is added here, so a Writer without members yields `{}`.
std::optional<Secret> Writer::finish() &&
{
    if (!m_ok)
        return std::nullopt;
    m_out.append("}");
    return std::move(m_out);
}

bool Writer::begin_member(std::string_view name)
{
    if (!m_first)
        m_out.append(",");
    m_first = false;
    // The comma operator supplies true once the colon is appended; a name that is not valid UTF-8
    // gets no colon and fails the member.
    return append_string(name) && (m_out.append(":"), true);
}

// RFC 8259 §7: the quotation mark, the reverse solidus and the control characters are escaped.
bool Writer::append_string(std::string_view text)
{
    // Tested before the opening quote, so a refused text adds nothing itself. A member's name and
    // colon may already be in m_out, which is why finish discards the whole result.
    if (!url::is_valid_utf8(text))
        return false;
    m_out.append("\"");
    for (char c : text) {
        switch (c) {
        case '"':
            m_out.append("\\\"");
            break;
        case '\\':
            m_out.append("\\\\");
            break;
        case '\n':
            m_out.append("\\n");
            break;
        case '\r':
            m_out.append("\\r");
            break;
        case '\t':
            m_out.append("\\t");
            break;
        case '\b':
            m_out.append("\\b");
            break;
        case '\f':
            m_out.append("\\f");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                char const escape[] = { '\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF] };
                m_out.append(std::string_view(escape, sizeof escape));
            } else
                m_out.append(std::string_view(&c, 1));
        }
    }
    m_out.append("\"");
    return true;
}

} // namespace zorv::json_record
