#include "app/DialogParts.h"

#include "app/UpperCaseInput.h"

#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>

QComboBox* NamedList(const char* name, const QStringList& entries, int chosen) {
    auto* list = Named<QComboBox>(name);
    list->setEditable(false);
    list->addItems(entries);
    list->setCurrentIndex(chosen);
    return list;
}

QLineEdit* UpperCaseEdit(const char* name, const char* text) {
    auto* edit = Named<QLineEdit>(name, QString::fromUtf8(text));
    MakeUpperCaseInput(edit);
    return edit;
}

void KeepPlaceWhenHidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

QGroupBox* NamedPage(const char* name) {
    auto* page = Named<QGroupBox>(name);
    KeepPlaceWhenHidden(page);
    return page;
}

void FixDialogFrame(QDialog& dialog) {
    dialog.layout()->setSizeConstraint(QLayout::SetFixedSize);
    dialog.adjustSize();
    if (const QScreen* screen = dialog.screen())
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());
}
