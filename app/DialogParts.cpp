/*
 * Widget builders for the dialogs. Each control is made through Named, which also sets its
 * objectName. PagesInOnePlace stacks the settings pages in one grid cell, and LayOutDialog places
 * the controls and those pages in a fixed-size frame with OK and Cancel below.
 */
#include "app/DialogParts.h"

#include "app/UpperCaseInput.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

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

QGridLayout* PagesInOnePlace(std::initializer_list<QGroupBox*> pages) {
    auto* place = new QGridLayout;
    for (QGroupBox* page : pages) {
        // Every page goes into cell (0, 0), so the pages overlap. Because each keeps its size
        // while hidden, the cell stays as large as the largest page, whichever page is shown.
        place->addWidget(page, 0, 0);
        page->setVisible(false);
    }
    return place;
}

DialogButtons LayOutDialog(QDialog& dialog, QLayout* controls, QLayout* settings) {
    DialogButtons buttons{Named<QPushButton>("BtnOk", "OK"), Named<QPushButton>("BtnCancel", "Cancel")};
    buttons.ok->setDefault(true);

    auto* columns = new QHBoxLayout;
    columns->addLayout(controls);
    columns->addLayout(settings, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(buttons.ok);
    row->addWidget(buttons.cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(columns);
    layout->addLayout(row);

    // SetFixedSize makes the dialog take its layout's size hint and not be resized. adjustSize
    // applies that size now, so the centring below works with the final size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dialog.adjustSize();
    if (const QScreen* screen = dialog.screen())
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());

    // OK and Cancel only close the dialog with Accepted or Rejected; the caller reads the controls
    // after that.
    QObject::connect(buttons.ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(buttons.cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    return buttons;
}
