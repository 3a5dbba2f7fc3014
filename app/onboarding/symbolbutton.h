#pragma once

#include <QAbstractButton>

namespace zelko {

/// A small drawn symbol that acts as a button: the back chevron, the window's close cross and
/// the gate's arrow on its white disc. Only the arrow takes keyboard focus.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Symbol { chevronLeft, cross, arrowRight };

    SymbolButton(Symbol symbol, QSize size, QWidget *parent = nullptr);
    Symbol symbol() const { return m_symbol; }
    /// How strongly the button is drawn (0 to 1); the frame fades the back button in and out.
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Symbol m_symbol;
    QSize m_size;
    double m_opacity = 1;
};

} // namespace zelko
