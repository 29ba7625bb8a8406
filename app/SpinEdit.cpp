/*
 * Defines the bounds, the display base and the upper-case text of the dialogs' QSpinBox.
 */
#include "app/SpinEdit.h"

#include <algorithm>
#include <limits>

SpinEdit::SpinEdit(int value, int minValue, int maxValue, int step, QWidget* parent) : QSpinBox(parent) {
    SetBounds(minValue, maxValue);
    setSingleStep(step);
    setValue(value);
}

void SpinEdit::SetBounds(int minValue, int maxValue) {
    if (minValue == 0 && maxValue == 0)
        setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    else
        setRange(minValue, maxValue);
}

void SpinEdit::ShowStored(int value) {
    // With a range of 0 to 100, a stored 250 widens the range to 0 to 250, so setValue keeps 250
    // instead of clamping it to 100.
    setRange(std::min(value, minimum()), std::max(value, maximum()));
    setValue(value);
}

void SpinEdit::SetHexDisplay(bool hex) {
    const int kept = value();
    setDisplayIntegerBase(hex ? 16 : 10);
    setValue(kept);
}

QString SpinEdit::textFromValue(int value) const { return QSpinBox::textFromValue(value).toUpper(); }
