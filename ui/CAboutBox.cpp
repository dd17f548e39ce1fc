/*
 * Builds the fixed-size about box in three steps that the constructor runs in turn: the controls
 * are made and placed, the two link labels are set up as links, and then they get their targets.
 * The order matters, because the later steps go through the label pointers that the first one
 * fills.
 */
#include "CAboutBox.h"

#include "CDialogUnits.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

// The icon is in the program's resources, which a static library must register itself.
static void LoadResources() {
    // The macro declares a function of its own, so it has to stand outside every namespace; hence
    // this helper comes before the unnamed one.
    Q_INIT_RESOURCE(quorvane);
}

namespace {
const char* const kMakerName = "The Quorvane Project";
const char* const kMakerPage = "https://quorvane.example.org/";
const char* const kMailAddress = "quorvane@example.org";
const char* const kCopyright = "© 2026 The Quorvane Project";
} // namespace

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
    CreateControls();
    DoDataExchange();
    OnInitDialog();
}

void CAboutBox::CreateControls() {
    setWindowTitle(QStringLiteral("About Quorvane"));
    const CDialogUnits units(font());
    setFixedSize(units.ToPixelsX(235), units.ToPixelsY(86));

    // The icon sizes itself to its picture, as an icon control does.
    LoadResources();
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/quorvane.png")).pixmap(32, 32));
    // Only the corner comes from dialog units. The size is fixed at 32 by 32 pixels to match the
    // pixmap, whatever the font.
    icon->setGeometry(QRect(units.ToPixels(11, 23, 20, 20).topLeft(), QSize(32, 32)));

    auto addText = [&](QLabel* label, const QString& text, QRect place) {
        label->setText(text);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(place);
    };
    addText(new QLabel(this), QStringLiteral("Quorvane Version 1.2"),
            units.ToPixels(40, 10, 119, 8));
    addText(new QLabel(this), QString::fromUtf8(kCopyright), units.ToPixels(40, 37, 119, 11));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.ToPixels(178, 7, 50, 16));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Qt's tab order follows the order of creation, so the links are made after the OK button.
    m_linkMaker = new CLinkLabel(this);
    addText(m_linkMaker, QString::fromLatin1(kMakerName), units.ToPixels(40, 26, 110, 8));
    m_linkMail = new CLinkLabel(this);
    // The shown text carries the prefix "email: ", so the link's target is built separately in
    // OnInitDialog.
    addText(m_linkMail, QStringLiteral("email: ") + QString::fromLatin1(kMailAddress),
            units.ToPixels(39, 60, 89, 8));
    ok->setFocus();
}

void CAboutBox::DoDataExchange() {
    m_linkMaker->PreSubclassWindow();
    m_linkMail->PreSubclassWindow();
}

void CAboutBox::OnInitDialog() {
    m_linkMaker->SetLinkTarget(QString::fromLatin1(kMakerPage));
    m_linkMail->SetLinkTarget(QStringLiteral("mailto:") + QString::fromLatin1(kMailAddress));
}
