// The about box: the program's name and version and two links to its maker.
#pragma once

#include "CLinkLabel.h"

#include <QDialog>

#include "Types.h"

class QPushButton;

// The window-menu command that runs the about box. Its low four bits are zero, as window
// menus keep those for themselves.
inline constexpr UINT IDM_ABOUT_BOX = 0x0010;

class CAboutBox : public QDialog {
    Q_OBJECT

public:
    /// A fresh box, laid out and with both links set up and given their targets.
    explicit CAboutBox(QWidget* parent = nullptr);

    /// The label with the maker's name; it opens the maker's web page.
    CLinkLabel& MakerLink() { return *m_linkMaker; }
    /// The label "email: " and the address; it opens a mail to the address.
    CLinkLabel& MailLink() { return *m_linkMail; }

private:
    /// Builds the controls at their template places, in tab order.
    void CreateControls();
    /// Turns the two template labels into links.
    void DoDataExchange();
    /// Gives the links their targets, refitting each to its text.
    void OnInitDialog();

    CLinkLabel* m_linkMaker = nullptr;
    CLinkLabel* m_linkMail = nullptr;
};
