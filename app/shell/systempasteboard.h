#pragma once

#include "app/shell/pasteboard.h"

namespace zelko {

/// The application's clipboard (`QGuiApplication::clipboard()`).
class SystemPasteboard final : public Pasteboard {
public:
    std::optional<QString> text() const override;
    void setText(const QString &text) override;
};

} // namespace zelko
