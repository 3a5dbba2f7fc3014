#include "app/onboarding/onboardingfield.h"

#include "app/onboarding/onboardingstyle.h"

namespace zelko {

OnboardingField::OnboardingField(
    bool secure, const QString &placeholder, const QFont &font, QWidget *parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setFont(font);
    setAlignment(Qt::AlignCenter);
    setPlaceholderText(placeholder);
    setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette colours = palette();
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        colours.setColor(group, QPalette::Base, Qt::transparent);
        colours.setColor(group, QPalette::Text, Qt::white);
        colours.setColor(group, QPalette::PlaceholderText, OnboardingStyle::placeholder());
        colours.setColor(group, QPalette::Highlight, OnboardingStyle::withOpacity(Qt::white, 0.3));
        colours.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    setPalette(colours);
    // Typed text is never corrected or completed: codes, names and passwords are exact.
    setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    connect(this, &QLineEdit::returnPressed, this, &OnboardingField::submitted);
}

void OnboardingField::showText(const QString &text)
{
    if (text == this->text())
        return;
    const int fromEnd = int(this->text().size()) - cursorPosition();
    setText(text);
    setCursorPosition(std::max(0, int(text.size()) - fromEnd));
}

} // namespace zelko
