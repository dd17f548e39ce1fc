// The modal boxes the dialog asks the user through: its messages and its file choosers. Tests put
// their own in its place, so nothing waits for a real click.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class CUserPrompts {
public:
    virtual ~CUserPrompts() = default;

    /// Shows strText modally over pParent, captioned with the application's name, with
    /// the warning icon and an OK button; returns once it is closed.
    virtual void MessageBox(QWidget* pParent, const QString& strText);
    /// Asks for an existing WAV file to read; the full path, or empty when cancelled.
    virtual QString ChooseSourceFile(QWidget* pParent);
    /// Asks for the WAV file to write, confirming before an existing file is chosen;
    /// the full path, or empty when cancelled.
    virtual QString ChooseDestFile(QWidget* pParent);
    /// Asks for an existing WAV file to take the format from; the full path, or empty.
    virtual QString ChooseFormatFile(QWidget* pParent);
    /// Asks for other copies of the source (one or more existing WAV files) that a deep
    /// run reads what the source loses from; their full paths, or none when cancelled.
    virtual QStringList ChooseCopyFiles(QWidget* pParent);
    /// Asks for an existing card image (or a device) to rescue the takes of; the full path,
    /// or empty when cancelled.
    virtual QString ChooseCardImage(QWidget* pParent);
    /// Asks for an existing folder to put a card's takes in; its full path, or empty.
    virtual QString ChooseCardFolder(QWidget* pParent);
    /// Asks for the sample rate of a take whose format is found from its audio; the text
    /// given, or empty when cancelled.
    virtual QString ChooseSampleRate(QWidget* pParent);
    /// Asks for the PNG file to save a picture as, confirming before an existing file is
    /// chosen; the full path, or empty when cancelled.
    virtual QString ChoosePictureFile(QWidget* pParent);

    /// The prompts the program uses unless a dialog is given others.
    static CUserPrompts& Default();
};
