#pragma once

#include <QString>

#include <memory>

class QMessageBox;

namespace zelko {

/// The window that says why zelko cannot start: the heading "zelko cannot start" over the
/// reason, which is shown as plain text (it may quote a settings file, whose text must not be
/// taken for markup) and can be selected with the mouse to be copied, and one button to close
/// it. Started from the desktop's menu or at login, nobody reads standard error.
std::unique_ptr<QMessageBox> makeRefusalWindow(const QString &reason);

} // namespace zelko
