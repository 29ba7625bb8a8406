#pragma once
// Small builders shared by the dialogs: every control carries its name as objectName, so tests
// and tools find it by name.
#include <QComboBox>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <utility>

class QGroupBox;
class QLineEdit;

template <class Widget, class... Args>
Widget* Named(const char* name, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)...);
    widget->setObjectName(name);
    return widget;
}

// A drop-down list that accepts only its entries, with the entry at `chosen` selected (-1: none).
QComboBox* NamedList(const char* name, const QStringList& entries, int chosen);
// A text field that upper-cases what is typed.
QLineEdit* UpperCaseEdit(const char* name, const char* text);
// A settings page that keeps its place while hidden, so the frame never changes size.
QGroupBox* NamedPage(const char* name);
void KeepPlaceWhenHidden(QWidget* widget);

// A fixed frame centred on the screen.
void FixDialogFrame(QDialog& dialog);
