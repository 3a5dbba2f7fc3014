#pragma once

#include <QString>

#include <optional>

namespace zelko {

/// The desktop's clipboard, as plain text.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    /// The clipboard's plain text; none when it holds no text.
    virtual std::optional<QString> text() const = 0;
    /// Replaces whatever the clipboard holds with `text`.
    virtual void setText(const QString &text) = 0;
};

} // namespace zelko
