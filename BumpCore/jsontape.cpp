#include "BumpCore/jsontape.h"

#include <array>

namespace zelko {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

unsigned hex4(const char *p)
{
    unsigned value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 4) | unsigned(hexDigit(p[i]));
    return value;
}

void appendUtf8(std::string &out, unsigned cp)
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

} // namespace

std::string JsonTape::unescape(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {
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
            unsigned cp = hex4(raw.data() + i + 1);
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                const unsigned low = hex4(raw.data() + i + 3);
                i += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, cp);
            break;
        }
        default: // '"', '\\', '/'
            out += raw[i];
        }
    }
    return out;
}

namespace {

/// The texts made lately, by their place in their tape: the next list of friends mostly
/// repeats the texts of the one before at the same places, and a text made again shares the
/// string made then instead of allocating (and later freeing) another. Direct-mapped and per
/// thread; bounded by its slots and the length of the texts it keeps. A text at another place
/// only replaces the one kept.
class TextCache {
public:
    QString text(std::uint32_t place, std::string_view utf8)
    {
        if (utf8.size() > maxLength)
            return make(utf8);
        Slot &slot = m_slots[place % m_slots.size()];
        if (std::string_view(slot.utf8) != utf8) {
            slot.utf8.assign(utf8);
            slot.text = make(utf8);
        }
        return slot.text;
    }

private:
    static constexpr std::size_t maxLength = 160;

    static QString make(std::string_view utf8)
    {
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    }

    struct Slot {
        std::string utf8;
        QString text;
    };
    std::array<Slot, 2048> m_slots;
};

} // namespace

std::string JsonTape::Value::utf8() const
{
    return hasEscapes() ? unescape(rawString()) : std::string(rawString());
}

QString JsonTape::Value::string() const
{
    if (!hasEscapes()) {
        thread_local TextCache cache;
        return cache.text(m_index, rawString());
    }
    const std::string text = unescape(rawString());
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<JsonTape::Value> JsonTape::Value::find(std::string_view key, Cursor *cursor) const
{
    const auto matches = [key](const Value &name) {
        // Most keys differ from the one wanted in length; an escaped key is compared resolved.
        if (name.hasEscapes())
            return name.utf8() == key;
        const std::string_view raw = name.rawString();
        return raw.size() == key.size() && raw == key;
    };
    const std::uint32_t count = node().size;
    if (node().flag) {
        // A key may repeat: the last one holds the value, as in the tree.
        std::optional<Value> found;
        Value name = first();
        for (std::uint32_t i = 0; i < count; ++i) {
            const Value value = name.after();
            if (matches(name))
                found = value;
            name = value.after();
        }
        return found;
    }
    Cursor at = cursor && cursor->key != 0 ? *cursor : Cursor { m_index + 1, 0 };
    for (std::uint32_t i = 0; i < count; ++i) {
        const Value name(*m_tape, at.key);
        const Value value = name.after();
        at = at.position + 1 == count ? Cursor { m_index + 1, 0 }
                                      : Cursor { value.node().next, at.position + 1 };
        if (matches(name)) {
            if (cursor)
                *cursor = at;
            return value;
        }
    }
    return std::nullopt;
}

Json JsonTape::Value::toJson() const
{
    switch (kind()) {
    case Kind::null:
        return Json(nullptr);
    case Kind::boolean:
        return Json(boolean());
    case Kind::number:
        return Json(number());
    case Kind::string:
        return Json(utf8());
    case Kind::array: {
        Json array(Json::value_t::array);
        auto &elements = array.get_ref<Json::array_t &>();
        elements.reserve(size());
        Value element = first();
        for (std::size_t i = 0; i < size(); ++i, element = element.after())
            elements.push_back(element.toJson());
        return array;
    }
    case Kind::object: {
        Json object(Json::value_t::object);
        Value name = first();
        for (std::size_t i = 0; i < size(); ++i) {
            const Value value = name.after();
            // A repeated key keeps its first place and its last value, as the tree reader does.
            object[name.utf8()] = value.toJson();
            name = value.after();
        }
        return object;
    }
    }
    return Json();
}

} // namespace zelko
