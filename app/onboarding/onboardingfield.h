#pragma once

#include <QLineEdit>

namespace zelko {

/// The single-line text field of onboarding: no border or background, centred white text in
/// the given font, a placeholder in white at 45 %, dots instead of characters when secure.
/// Enter reports `submitted`; the field takes keyboard focus by click and by Tab.
class OnboardingField : public QLineEdit {
    Q_OBJECT

public:
    OnboardingField(
        bool secure, const QString &placeholder, const QFont &font, QWidget *parent = nullptr);

    /// Shows `text` unless the field already does, keeping the cursor where the user was
    /// typing (a cleaned text is usually shorter just before the cursor).
    void showText(const QString &text);

Q_SIGNALS:
    /// Enter was pressed in the field.
    void submitted();
};

} // namespace zelko
