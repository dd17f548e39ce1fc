// The small window of "Damage map...": the picture of the last deep rescue, which can be
// saved as a PNG file.
#pragma once

#include <QDialog>

class CDamageMapWidget;
class CRescueMap;
class CUserPrompts;
class QPushButton;

class CDamageMapDlg : public QDialog {
    Q_OBJECT

public:
    /// Shows map, captioned with strCaption; asks the user through prompts, which must
    /// outlive the window.
    CDamageMapDlg(const CRescueMap& map, const QString& strCaption, CUserPrompts& prompts,
                  QWidget* pParent = nullptr);

    CDamageMapWidget& MapWidget() { return *m_pMap; }
    QPushButton& SaveButton() { return *m_pSave; }

    /// Save as PNG...: asks for a file and writes the picture there; a file that can't be
    /// written is reported.
    void OnSavePicture();

private:
    CUserPrompts& m_prompts;
    CDamageMapWidget* m_pMap = nullptr;
    QPushButton* m_pSave = nullptr;
};
