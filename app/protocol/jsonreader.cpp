#include "app/protocol/jsonreader.h"

#include "app/protocol/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zelko::protocol {

namespace {

class Reader {
public:
    Reader(std::string_view text, std::vector<std::pair<std::string, Json>> &members,
        std::vector<Json> &elements)
        : m_p(text.data())
        , m_end(text.data() + text.size())
        , m_members(members)
        , m_elements(elements)
    {
        m_members.clear();
        m_elements.clear();
    }

    Json document()
    {
        skipSpace();
        Json value = readValue(0);
        skipSpace();
        if (m_p != m_end)
            fail("text after the JSON value");
        return value;
    }

private:
    [[noreturn]] static void fail(const char *why)
    {
        throw ProtocolError(std::string("a frame that is not JSON: ") + why);
    }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(std::string_view word)
    {
        if (std::size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    Json readValue(int depth)
    {
        if (m_p == m_end)
            fail("unexpected end");
        switch (*m_p) {
        case '{':
            return readObject(depth + 1);
        case '[':
            return readArray(depth + 1);
        case '"':
            return Json(readString());
        case 't':
            if (literal("true"))
                return Json(true);
            break;
        case 'f':
            if (literal("false"))
                return Json(false);
            break;
        case 'n':
            if (literal("null"))
                return Json(nullptr);
            break;
        default:
            if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
                return readNumber();
        }
        fail("unexpected character");
    }

    Json readObject(int depth)
    {
        if (depth > maxJsonDepth)
            fail("nested too deeply");
        ++m_p; // '{'
        const std::size_t mark = m_members.size();
        skipSpace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return Json::object();
        }
        for (;;) {
            skipSpace();
            if (m_p == m_end || *m_p != '"')
                fail("expected a key");
            std::string key = readString();
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                fail("expected ':'");
            ++m_p;
            skipSpace();
            Json value = readValue(depth);
            // A repeated key keeps its last value, as nlohmann's parser does.
            const auto first = m_members.begin() + std::ptrdiff_t(mark);
            const auto same = std::find_if(
                first, m_members.end(), [&key](const auto &member) { return member.first == key; });
            if (same != m_members.end())
                same->second = std::move(value);
            else
                m_members.emplace_back(std::move(key), std::move(value));
            skipSpace();
            if (m_p == m_end)
                fail("unexpected end in an object");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != '}')
                fail("expected ',' or '}'");
            ++m_p;
            break;
        }
        Json object(Json::value_t::object);
        auto &members = object.get_ref<Json::object_t &>();
        members.reserve(m_members.size() - mark);
        for (std::size_t i = mark; i < m_members.size(); ++i)
            members.emplace_back(std::move(m_members[i].first), std::move(m_members[i].second));
        m_members.resize(mark);
        return object;
    }

    Json readArray(int depth)
    {
        if (depth > maxJsonDepth)
            fail("nested too deeply");
        ++m_p; // '['
        const std::size_t mark = m_elements.size();
        skipSpace();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return Json::array();
        }
        for (;;) {
            skipSpace();
            m_elements.push_back(readValue(depth));
            skipSpace();
            if (m_p == m_end)
                fail("unexpected end in an array");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != ']')
                fail("expected ',' or ']'");
            ++m_p;
            break;
        }
        Json array(Json::value_t::array);
        auto &elements = array.get_ref<Json::array_t &>();
        elements.reserve(m_elements.size() - mark);
        for (std::size_t i = mark; i < m_elements.size(); ++i)
            elements.push_back(std::move(m_elements[i]));
        m_elements.resize(mark);
        return array;
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    unsigned readHex4()
    {
        if (m_end - m_p < 4)
            fail("short \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(m_p[i]);
            if (digit < 0)
                fail("bad \\u escape");
            value = (value << 4) | unsigned(digit);
        }
        m_p += 4;
        return value;
    }

    static void appendUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    /// Checks one multi-byte UTF-8 sequence at m_p and steps over it.
    void stepUtf8()
    {
        const auto byte = [this](std::ptrdiff_t i) { return static_cast<unsigned char>(m_p[i]); };
        const auto cont = [&](std::ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
            return m_end - m_p > i && byte(i) >= lo && byte(i) <= hi;
        };
        const unsigned char lead = byte(0);
        int length = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = cont(1) ? 2 : 0;
        else if (lead == 0xE0)
            length = cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            length = cont(1) && cont(2) ? 3 : 0;
        else if (lead == 0xED)
            length = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
        else if (lead == 0xF0)
            length = cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
        else if (lead >= 0xF1 && lead <= 0xF3)
            length = cont(1) && cont(2) && cont(3) ? 4 : 0;
        else if (lead == 0xF4)
            length = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        if (length == 0)
            fail("invalid UTF-8");
        m_p += length;
    }

    /// True when none of the eight bytes at `p` is '"', '\\', a control character or
    /// outside ASCII.
    static bool isPlainAscii8(const char *p)
    {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        const auto hasZeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        const std::uint64_t special = hasZeroByte(w ^ (ones * '"')) | hasZeroByte(w ^ (ones * '\\'))
            | ((w - ones * 0x20) & ~w & highs) // a byte below 0x20
            | (w & highs); // a byte from 0x80
        return special == 0;
    }

    std::string readString()
    {
        ++m_p; // '"'
        std::string out;
        const char *run = m_p;
        for (;;) {
            // The common case: a run of plain ASCII up to the closing quote, eight bytes at a
            // time while none of them needs a closer look.
            while (m_end - m_p >= 8 && isPlainAscii8(m_p))
                m_p += 8;
            while (m_p != m_end) {
                const auto c = static_cast<unsigned char>(*m_p);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++m_p;
            }
            if (m_p == m_end)
                fail("unterminated string");
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                out.append(run, m_p);
                ++m_p;
                return out;
            }
            if (c >= 0x80) {
                stepUtf8();
                continue;
            }
            if (c < 0x20)
                fail("control character in a string");
            // A backslash escape.
            out.append(run, m_p);
            ++m_p;
            if (m_p == m_end)
                fail("unterminated escape");
            switch (*m_p++) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = readHex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        fail("lone surrogate");
                    m_p += 2;
                    const unsigned low = readHex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("lone surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("lone surrogate");
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                fail("unknown escape");
            }
            run = m_p;
        }
    }

    Json readNumber()
    {
        const char *start = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        const auto digits = [this] {
            const char *from = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            return m_p - from;
        };
        if (m_p == m_end)
            fail("bad number");
        if (*m_p == '0') {
            ++m_p;
        } else if (digits() == 0) {
            fail("bad number");
        }
        bool integral = true;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            integral = false;
            if (digits() == 0)
                fail("bad number");
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            integral = false;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (digits() == 0)
                fail("bad number");
        }
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                const auto [ptr, ec] = std::from_chars(start, m_p, value);
                if (ec == std::errc() && ptr == m_p)
                    return Json(value);
            } else {
                std::uint64_t value = 0;
                const auto [ptr, ec] = std::from_chars(start, m_p, value);
                if (ec == std::errc() && ptr == m_p)
                    return Json(value);
            }
        }
        double value = 0;
        const auto [ptr, ec] = std::from_chars(start, m_p, value);
        if (ec == std::errc::result_out_of_range) {
            // Underflow reads as zero (what strtod gives); overflow is refused, as JSON has no
            // infinity.
            const std::string copy(start, m_p);
            const double near = std::strtod(copy.c_str(), nullptr);
            if (std::isinf(near))
                fail("number out of range");
            return Json(near);
        }
        if (ec != std::errc() || ptr != m_p)
            fail("bad number");
        return Json(value);
    }

    const char *m_p;
    const char *m_end;
    /// Members and elements of the arrays and objects being read, innermost last.
    std::vector<std::pair<std::string, Json>> &m_members;
    std::vector<Json> &m_elements;
};

} // namespace

Json readJson(std::string_view text)
{
    // The scratch lists keep their capacity from frame to frame.
    thread_local std::vector<std::pair<std::string, Json>> members;
    thread_local std::vector<Json> elements;
    return Reader(text, members, elements).document();
}

} // namespace zelko::protocol
