/*
 * Builds the About dialog entirely in its constructor. It sets two 48-pixel icons from the tree
 * pictures, a bold title carrying the version and build, the notice and credit labels, and an OK
 * button that accepts the dialog. The icon column and text column sit side by side in a framed
 * panel above a centred button row. The dialog is then fixed at its size hint and centred on the
 * screen's available area.
 */
#include "app/AboutUnit.h"

#include "app/MainFormPictures.h"
#include "common/FileUtils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The label is created without a parent; adding it to a layout whose widget is the dialog
// reparents it, so the dialog owns it.
QLabel* Named(const char* name, const QString& text = {}) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    return label;
}

} // namespace

TAboutDlg::TAboutDlg(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("AboutDlg");
    setWindowTitle(kCaption);

    const std::vector<QIcon> pictures = MakeTreePictures();
    ProgramIcon = Named("ProgramIcon");
    // Indexing 3 and 0 requires MakeTreePictures to return at least four icons.
    ProgramIcon->setPixmap(pictures[3].pixmap(48, 48));
    ProductIcon = Named("ProductIcon");
    ProductIcon->setPixmap(pictures[0].pixmap(48, 48));

    // %1 takes the version text and %2 takes kBuild, in that order.
    TitleLabel = Named("TitleLabel", QString("Jex Ostrel Server  Version %1  (Build %2)")
                                         .arg(QString::fromStdString(GetAppVersion()), kBuild));
    QFont titleFont = TitleLabel->font();
    titleFont.setBold(true);
    titleFont.setPointSize(titleFont.pointSize() + 2);
    TitleLabel->setFont(titleFont);
    NoticeLabel1 = Named("NoticeLabel1", "Keeps a table of 16-bit I/O ports in step with PLCs, device programs and other servers.");
    NoticeLabel2 = Named("NoticeLabel2", "Part of the Ostrel port server project; provided as is, without warranty.");
    CreditLabel = Named("CreditLabel", "Developed by the Ostrel project team.");
    OKButton = new QPushButton("OK");
    OKButton->setObjectName("OKButton");
    // As the default button, OK is pressed by Enter anywhere in the dialog.
    OKButton->setDefault(true);

    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept); // modal result 1

    auto* panel = new QFrame;
    panel->setObjectName("Panel1");
    panel->setFrameShape(QFrame::StyledPanel);
    auto* pictureColumn = new QVBoxLayout;
    pictureColumn->addWidget(ProgramIcon);
    pictureColumn->addWidget(ProductIcon);
    pictureColumn->addStretch();
    auto* texts = new QVBoxLayout;
    // The trailing stretch keeps the labels packed at the top when the icon column is taller.
    for (QLabel* label : {TitleLabel, NoticeLabel1, NoticeLabel2, CreditLabel}) texts->addWidget(label);
    texts->addStretch();
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->addLayout(pictureColumn);
    panelLayout->addSpacing(12);
    // Stretch factor 1 gives any extra width to the text column, not to the icons.
    panelLayout->addLayout(texts, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addLayout(buttons);

    // A fixed frame, centred on the screen.
    setFixedSize(sizeHint());
    // screen() can be null, and then the dialog keeps its default placement. For an available
    // centre of (960, 520) and a 400x200 dialog whose rect centre is (199, 99), the move is to
    // (761, 421).
    if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}
