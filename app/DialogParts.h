#pragma once
// Small builders shared by the dialogs: every control carries its name as objectName, so tests
// and tools find it by name.
#include <QComboBox>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <initializer_list>

#include <utility>

class QGridLayout;
class QGroupBox;
class QLayout;
class QLineEdit;
class QPushButton;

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

// The settings pages in one place (one grid cell), each hidden until a type shows it.
QGridLayout* PagesInOnePlace(std::initializer_list<QGroupBox*> pages);

// The dialog's layout: the controls beside the settings, "OK" (the default button, Accepted)
// and "Cancel" (Rejected) below; a fixed frame centred on the screen.
struct DialogButtons {
    QPushButton* ok;
    QPushButton* cancel;
};
DialogButtons LayOutDialog(QDialog& dialog, QLayout* controls, QLayout* settings);
