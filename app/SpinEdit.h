#pragma once
// The numeric spin edit of the dialogs: its bounds apply only when they are not both 0 (then
// every int is allowed), and it shows its value in decimal or, when switched, in upper-case
// hexadecimal; the value is the number either way.
#include <QSpinBox>

class SpinEdit : public QSpinBox {
public:
    SpinEdit(int value, int minValue, int maxValue, int step = 1, QWidget* parent = nullptr);

    // Bounds of the designer's kind: both 0 means none.
    void SetBounds(int minValue, int maxValue);
    // Shows a value read from the configuration. The bounds widen to hold it, so that OK on an
    // edit that changed nothing writes it back as it was (a file may hold what cannot be typed).
    void ShowStored(int value);
    // Decimal (false) or hexadecimal (true) display; the value stays.
    void SetHexDisplay(bool hex);
    bool HexDisplay() const { return displayIntegerBase() == 16; }

protected:
    QString textFromValue(int value) const override;
};
