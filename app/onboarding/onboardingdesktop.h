#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace zelko {

/// The two pieces of the desktop that the onboarding model touches besides its services: the
/// clipboard and the photo picker. Tests hand in their own; `system()` is the real desktop.
struct OnboardingDesktop {
    /// Replaces whatever the clipboard holds by `text`, as plain text only.
    std::function<void(const QString &text)> putOnClipboard;
    /// Asks the user for one image file (image types only, no folders, no multiple choice),
    /// modal and brought to the front. Gives the chosen local file's path, or none when the
    /// user cancelled.
    std::function<std::optional<QString>()> chooseImageFile;

    /// The desktop's clipboard (`QClipboard`) and a `QFileDialog` limited to image files. Needs
    /// a `QApplication` when the callables run.
    static OnboardingDesktop system();
};

} // namespace zelko
