#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

/// JSON as the backend delivers it (also declared in json.h).
using Json = nlohmann::ordered_json;

/// One JSON value kept as its text plus a flat list of nodes over it, instead of a tree.
///
/// A reader that has validated the text builds it (see the real-time frame reader); reading
/// fields from it makes nothing but the values asked for, so a consumer that decodes records
/// straight from it never pays for a tree of strings and maps. `toJson()` builds the tree
/// when one is needed after all.
///
/// Nodes are in document order; an object's nodes are its keys and values alternating. Every
/// number is a 64-bit float; a key that repeats keeps its last value, as in the tree.
class JsonTape {
public:
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

    struct Node {
        Kind kind = Kind::null;
        /// A Boolean's value; for a string, whether it holds a backslash escape; for an
        /// object, whether a key may repeat (set when unsure).
        bool flag = false;
        /// A string's first byte after the opening quote, as an offset into the text.
        std::uint32_t begin = 0;
        /// A string's length in bytes as written; an array's elements; an object's members.
        std::uint32_t size = 0;
        /// The index of the node after this one's subtree.
        std::uint32_t next = 0;

        /// A number keeps its bits where a string keeps its place: nodes stay 16 bytes.
        void setNumber(double value) { std::memcpy(&begin, &value, sizeof value); }
        double number() const
        {
            double value;
            std::memcpy(&value, &begin, sizeof value);
            return value;
        }
    };
    static_assert(sizeof(Node) == 16);

    /// The text of a JSON string as written between its quotes, with its escapes resolved.
    /// Only for text a reader has already checked: every escape is one of the standard ones
    /// and every surrogate is paired.
    static std::string unescape(std::string_view checked);

    /// A read-only view of one node; valid while its tape lives.
    class Value {
    public:
        Value(const JsonTape &tape, std::uint32_t index) : m_tape(&tape), m_index(index) { }

        Kind kind() const { return node().kind; }
        bool is_null() const { return kind() == Kind::null; }
        bool is_boolean() const { return kind() == Kind::boolean; }
        bool is_number() const { return kind() == Kind::number; }
        bool is_string() const { return kind() == Kind::string; }
        bool is_array() const { return kind() == Kind::array; }
        bool is_object() const { return kind() == Kind::object; }

        /// Only for a Boolean.
        bool boolean() const { return node().flag; }
        /// Only for a number.
        double number() const { return node().number(); }
        /// Only for a string: its bytes as written, escapes included.
        std::string_view rawString() const
        {
            return std::string_view(m_tape->m_text).substr(node().begin, node().size);
        }
        /// Only for a string: whether it holds an escape (else `rawString()` is its UTF-8).
        bool hasEscapes() const { return node().flag; }
        /// Only for a string: its text in UTF-8, escapes resolved.
        std::string utf8() const;
        /// Only for a string.
        QString string() const;

        /// An array's elements or an object's members; 0 for anything else.
        std::size_t size() const { return is_array() || is_object() ? node().size : 0; }
        /// Only for an array: the elements in order, by stepping from `first()` with `after()`.
        Value first() const { return Value(*m_tape, m_index + 1); }
        /// The node after this one's subtree: the next element, or the next key in an object.
        Value after() const { return Value(*m_tape, node().next); }
        /// Where a run of lookups in one object goes on from: a record mostly asks for its
        /// fields in the order they come.
        struct Cursor {
            std::uint32_t key = 0; ///< the key node to look at first; 0 for the first member
            std::uint32_t position = 0; ///< its place among the members
        };
        /// Only for an object: the value of `key` (the last one when the key repeats).
        /// `cursor`, when given, is where to start and is moved past what is found.
        std::optional<Value> find(std::string_view key, Cursor *cursor = nullptr) const;

        Json toJson() const;

    private:
        const Node &node() const { return m_tape->m_nodes[m_index]; }

        const JsonTape *m_tape;
        std::uint32_t m_index;
    };

    /// `nodes` must describe valid JSON `text`, as a validating reader builds them.
    JsonTape(std::string text, std::vector<Node> nodes)
        : m_text(std::move(text)), m_nodes(std::move(nodes))
    {
    }

    Value root() const { return Value(*this, 0); }
    /// The JSON text the nodes point into.
    const std::string &text() const { return m_text; }
    /// The tree of the same value.
    Json toJson() const { return root().toJson(); }

private:
    std::string m_text;
    std::vector<Node> m_nodes;
};

} // namespace zelko
