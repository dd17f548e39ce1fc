/*
 * Puts a damage map above a save and a close button and writes the map to a PNG file on request.
 * The saved picture is a grab of the widget as it stands, so a wider window gives a wider picture.
 */
#include "CDamageMapDlg.h"

#include "CDamageMapWidget.h"
#include "CUserPrompts.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

CDamageMapDlg::CDamageMapDlg(const CRescueMap& map, const QString& strCaption,
                             CUserPrompts& prompts, QWidget* pParent)
    : QDialog(pParent), m_prompts(prompts) {
    setWindowTitle(QStringLiteral("Damage Map"));
    m_pMap = new CDamageMapWidget(this);
    m_pMap->SetMap(map, strCaption);

    auto* pButtons = new QDialogButtonBox(this);
    m_pSave = pButtons->addButton(QStringLiteral("&Save as PNG..."), QDialogButtonBox::ActionRole);
    pButtons->addButton(QDialogButtonBox::Close);
    // Enter must not close the window by surprise; the buttons are clicked.
    m_pSave->setAutoDefault(false);
    pButtons->button(QDialogButtonBox::Close)->setAutoDefault(false);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pMap);
    pLayout->addWidget(pButtons);
    // The window can be enlarged but not made smaller than the map and the buttons need.
    pLayout->setSizeConstraint(QLayout::SetMinimumSize);

    connect(m_pSave, &QPushButton::clicked, this, &CDamageMapDlg::OnSavePicture);
    // The Close button has the reject role, so a click on it arrives as rejected.
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CDamageMapDlg::OnSavePicture() {
    const QString strPath = m_prompts.ChoosePictureFile(this);
    // An empty path means that no file was chosen, so nothing is written or reported.
    if (strPath.isEmpty())
        return;
    if (!m_pMap->grab().save(strPath, "PNG"))
        m_prompts.MessageBox(this, QStringLiteral("Can't save the picture as %1.").arg(strPath));
}
