/*
 * Keeps a line edit's hand-typed text in upper case without moving the cursor.
 */
#include "app/UpperCaseInput.h"

#include "app/EightBitText.h"

#include "common/StringUtils.h"

#include <QLineEdit>

void MakeUpperCaseInput(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString upper = EightBitText::ToQString(UpperCase(EightBitText::FromQString(text)));
        // setText moves the cursor to the end, so the old position is restored after it.
        if (upper == text) return;
        const int cursor = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(cursor);
    });
}
