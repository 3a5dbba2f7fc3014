#include "app/protocol/jsonreader.h"

#include "app/protocol/value.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/// What the reader builds a tape in, kept from frame to frame with its capacity.
struct TapeScratch {
    std::vector<JsonTape::Node> tape;
    /// The keys of the objects being read, innermost last: signature and offset.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
};

TapeScratch &tapeScratch()
{
    thread_local TapeScratch scratch;
    return scratch;
}

class Reader {
public:
    Reader(std::string_view text, std::vector<std::pair<std::string, Json>> &members,
        std::vector<Json> &elements, std::vector<SkimmedValue> *skimmed = nullptr)
        : m_p(text.data())
        , m_end(text.data() + text.size())
        , m_members(members)
        , m_elements(elements)
        , m_skimmed(skimmed)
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
            Json value;
            if (m_skimmed && depth == 3 && m_inModifications && key == "value") {
                // A query result: read into a tape, with a placeholder in the tree that no
                // text can produce (a binary value) naming it.
                m_skimmed->push_back(skim(depth));
                value = Json::binary({}, std::uint64_t(m_skimmed->size() - 1));
            } else if (m_skimmed && depth == 1 && key == "modifications") {
                m_inModifications = true;
                value = readValue(depth);
                m_inModifications = false;
            } else {
                value = readValue(depth);
            }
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

    /// Reads the value at m_p (inside `depth` arrays and objects of the text) into a tape,
    /// checking it as strictly as the tree reader does.
    SkimmedValue skim(int depth)
    {
        const char *const start = m_p;
        m_scratch.tape.clear();
        m_scratch.keys.clear();
        m_plain = true;
        tapeValue(depth, 0, start);
        return SkimmedValue { JsonTape(std::string(start, m_p), m_scratch.tape), m_plain };
    }

    /// One node and its subtree; `valueDepth` counts from the skimmed value's root. Nodes are
    /// written in place: the list may move while a container's members are added.
    void tapeValue(int depth, int valueDepth, const char *base)
    {
        if (m_p == m_end)
            fail("unexpected end");
        if (valueDepth > maxValueDepth)
            m_plain = false;
        auto &tape = m_scratch.tape;
        const auto index = tape.size();
        tape.emplace_back();
        switch (*m_p) {
        case '{':
        case '[': {
            if (depth + 1 > maxJsonDepth)
                fail("nested too deeply");
            const bool object = *m_p == '{';
            bool mayRepeat = false;
            const std::uint32_t size
                = tapeContainer(depth + 1, valueDepth + 1, base, object, &mayRepeat);
            JsonTape::Node &node = tape[index];
            node.kind = object ? JsonTape::Kind::object : JsonTape::Kind::array;
            node.size = size;
            node.flag = mayRepeat;
            break;
        }
        case '"':
            tapeString(base, tape[index]);
            break;
        case 't':
            if (!literal("true"))
                fail("unexpected character");
            tape[index].kind = JsonTape::Kind::boolean;
            tape[index].flag = true;
            break;
        case 'f':
            if (!literal("false"))
                fail("unexpected character");
            tape[index].kind = JsonTape::Kind::boolean;
            break;
        case 'n':
            if (!literal("null"))
                fail("unexpected character");
            break;
        default:
            if (*m_p != '-' && (*m_p < '0' || *m_p > '9'))
                fail("unexpected character");
            // The plain form reads every number as a float, through the same integer rules.
            const double number = readNumber().get<double>();
            tape[index].kind = JsonTape::Kind::number;
            tape[index].setNumber(number);
        }
        tape[index].next = std::uint32_t(tape.size());
    }

    /// The members (`object`) or elements up to the closing bracket; returns how many. For an
    /// object, sets `*mayRepeat` when a key may repeat (so that a lookup must find the last).
    std::uint32_t tapeContainer(
        int depth, int valueDepth, const char *base, bool object, bool *mayRepeat)
    {
        const char close = object ? '}' : ']';
        ++m_p; // '{' or '['
        skipSpace();
        if (m_p != m_end && *m_p == close) {
            ++m_p;
            return 0;
        }
        auto &tape = m_scratch.tape;
        std::uint32_t count = 0;
        const std::size_t keysMark = m_scratch.keys.size();
        for (;;) {
            skipSpace();
            if (object) {
                if (m_p == m_end || *m_p != '"')
                    fail("expected a key");
                tape.emplace_back();
                JsonTape::Node &key = tape.back();
                tapeString(base, key);
                key.next = std::uint32_t(tape.size());
                // A key the value encoding reserves ("$integer" and the like), spelled out or
                // escaped: the value is read the exact way, through the tree.
                if (key.size > 0 && (base[key.begin] == '$' || base[key.begin] == '\\'))
                    m_plain = false;
                noteKey(key, base, keysMark, mayRepeat);
                skipSpace();
                if (m_p == m_end || *m_p != ':')
                    fail("expected ':'");
                ++m_p;
                skipSpace();
            }
            tapeValue(depth, valueDepth, base);
            ++count;
            skipSpace();
            if (m_p == m_end)
                fail(object ? "unexpected end in an object" : "unexpected end in an array");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != close)
                fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
            ++m_p;
            m_scratch.keys.resize(keysMark);
            return count;
        }
    }

    /// Compares a key with the object's earlier ones, by a short signature first (its length
    /// and outer bytes). An escaped key may equal another one only once resolved: its object
    /// counts as one whose keys may repeat.
    void noteKey(const JsonTape::Node &key, const char *base, std::size_t mark, bool *mayRepeat)
    {
        if (*mayRepeat)
            return;
        if (key.flag) {
            *mayRepeat = true;
            return;
        }
        const char *const name = base + key.begin;
        const std::uint64_t signature = key.size == 0
            ? 0
            : std::uint64_t(key.size) | std::uint64_t(static_cast<unsigned char>(name[0])) << 32
                | std::uint64_t(static_cast<unsigned char>(name[key.size - 1])) << 40;
        auto &keys = m_scratch.keys;
        for (std::size_t i = mark; i < keys.size(); ++i) {
            if (keys[i].first == signature
                && std::memcmp(base + keys[i].second, name, key.size) == 0) {
                *mayRepeat = true;
                return;
            }
        }
        keys.emplace_back(signature, key.begin);
    }

    /// Checks the string at m_p, without copying it, into `node`.
    void tapeString(const char *base, JsonTape::Node &node)
    {
        const CheckedString checked = checkString();
        node.kind = JsonTape::Kind::string;
        node.begin = std::uint32_t(checked.text.data() - base);
        node.size = std::uint32_t(checked.text.size());
        node.flag = checked.escaped;
    }

    struct CheckedString {
        std::string_view text; ///< as written between the quotes
        bool escaped = false; ///< whether it holds a backslash escape
    };

    /// Checks the string at m_p and steps over it.
    CheckedString checkString()
    {
        ++m_p; // '"'
        const char *begin = m_p;
        bool escaped = false;
        for (;;) {
            // The common case: a run of plain ASCII up to the closing quote.
            m_p = plainRun(m_p, m_end);
            if (m_p == m_end)
                fail("unterminated string");
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                const std::string_view text(begin, std::size_t(m_p - begin));
                ++m_p;
                return { text, escaped };
            }
            if (c >= 0x80) {
                stepUtf8();
                continue;
            }
            if (c < 0x20)
                fail("control character in a string");
            escaped = true;
            ++m_p;
            if (m_p == m_end)
                fail("unterminated escape");
            switch (*m_p++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u': {
                const unsigned cp = readHex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        fail("lone surrogate");
                    m_p += 2;
                    const unsigned low = readHex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("lone surrogate");
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("lone surrogate");
                }
                break;
            }
            default:
                fail("unknown escape");
            }
        }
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

    /// The end of the run of plain string bytes at `p`: the first '"', '\\', control
    /// character or byte from 0x80, else `end`. Sixteen bytes at a time where SSE2 is there,
    /// eight otherwise, while none of them needs a closer look.
    static const char *plainRun(const char *p, const char *end)
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (end - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Signed, the bytes from 0x80 are below 0x20 too.
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                _mm_cmplt_epi8(chunk, space));
            if (const int mask = _mm_movemask_epi8(special))
                return p + __builtin_ctz(unsigned(mask));
            p += 16;
        }
#endif
        while (end - p >= 8 && isPlainAscii8(p))
            p += 8;
        while (p != end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                break;
            ++p;
        }
        return p;
    }

    std::string readString()
    {
        const CheckedString checked = checkString();
        return checked.escaped ? JsonTape::unescape(checked.text) : std::string(checked.text);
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
    /// Where query results go as tapes; none for a plain read.
    std::vector<SkimmedValue> *m_skimmed;
    /// Inside the top-level object's "modifications".
    bool m_inModifications = false;
    TapeScratch &m_scratch = tapeScratch();
    /// Whether the value being read into a tape needs no change to its plain form.
    bool m_plain = true;
};

} // namespace

namespace {

/// Reads `text` with scratch lists that keep their capacity from frame to frame. One read
/// ends before the next begins, so both kinds of read share them.
Json readWithScratch(std::string_view text, std::vector<SkimmedValue> *skimmed)
{
    thread_local std::vector<std::pair<std::string, Json>> members;
    thread_local std::vector<Json> elements;
    return Reader(text, members, elements, skimmed).document();
}

} // namespace

Json readJson(std::string_view text)
{
    return readWithScratch(text, nullptr);
}

Json readJson(std::string_view text, std::vector<SkimmedValue> &skimmed)
{
    skimmed.clear();
    return readWithScratch(text, &skimmed);
}

} // namespace zelko::protocol
