/*
 * Runs the modal boxes and turns each answer into plain strings, so callers handle no dialog
 * objects. The file choosers pass their mode, filter and title down to one shared routine that
 * runs the dialog; the folder and sample-rate questions use Qt's ready-made static dialogs
 * instead. A cancel comes back as an empty string or list. The class holds no data, so one default
 * instance can be shared.
 */
#include "CUserPrompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

const QString kWavFilter = QStringLiteral("WAV Files (*.wav)");
const QString kWavSuffix = QStringLiteral("wav");

// The common part of the choosers; the full paths of the chosen files, or none. A chooser
// without a title has the toolkit's own.
QStringList RunFilesDialog(QWidget* pParent, QFileDialog::AcceptMode mode,
                           QFileDialog::FileMode fileMode, const QString& strFilter,
                           const QString& strSuffix, const QString& strTitle) {
    QFileDialog dialog(pParent);
    if (!strTitle.isEmpty())
        dialog.setWindowTitle(strTitle);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(fileMode);
    dialog.setNameFilter(strFilter);
    // A save name typed without an extension gets this one: "take" comes back as "take.wav". An
    // empty suffix, as for card images, adds nothing.
    dialog.setDefaultSuffix(strSuffix);
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}

// One file: the open chooser accepts only a file that is there; the save chooser asks
// before an existing file is replaced, which is QFileDialog's default.
QString RunFileDialog(QWidget* pParent, QFileDialog::AcceptMode mode, const QString& strFilter,
                      const QString& strSuffix, const QString& strTitle = QString()) {
    const QStringList chosen = RunFilesDialog(
        pParent, mode,
        mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile,
        strFilter, strSuffix, strTitle);
    // constFirst() needs a non-empty list, so a cancelled dialog has to be turned into an empty
    // string first.
    return chosen.isEmpty() ? QString() : chosen.constFirst();
}

} // namespace

void CUserPrompts::MessageBox(QWidget* pParent, const QString& strText) {
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), strText,
                    QMessageBox::Ok, pParent);
    box.exec();
}

QString CUserPrompts::ChooseSourceFile(QWidget* pParent) {
    return RunFileDialog(pParent, QFileDialog::AcceptOpen, kWavFilter, kWavSuffix);
}

QString CUserPrompts::ChooseDestFile(QWidget* pParent) {
    return RunFileDialog(pParent, QFileDialog::AcceptSave, kWavFilter, kWavSuffix);
}

QString CUserPrompts::ChooseFormatFile(QWidget* pParent) {
    return RunFileDialog(pParent, QFileDialog::AcceptOpen, kWavFilter, kWavSuffix,
                         QStringLiteral("Take the Format from Another File"));
}

QStringList CUserPrompts::ChooseCopyFiles(QWidget* pParent) {
    // Calls the list routine directly, since the single-file wrapper would keep just the first of
    // several selected copies.
    return RunFilesDialog(pParent, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles, kWavFilter,
                          kWavSuffix, QStringLiteral("Also Read from Other Copies"));
}

QString CUserPrompts::ChooseSampleRate(QWidget* pParent) {
    // The rates recorders use, the most common first; any other may be typed.
    const QStringList rates{"44100", "48000", "96000", "88200", "192000",
                            "32000", "22050", "16000", "11025", "8000"};
    // On a cancel getItem() still returns the item it started with, here "44100", so this flag is
    // what tells a cancel from a choice.
    bool bOk = false;
    const QString strRate = QInputDialog::getItem(
        pParent, QStringLiteral("Sample Rate for a Lost Header"),
        QStringLiteral("A take whose header is lost and whose format is found from its audio\n"
                       "is written at this rate, in Hz (1,000 to 768,000):"),
        rates, 0, true, &bOk);
    // " 48000 " comes back as "48000"; blanks alone come back empty, the same as a cancel. The
    // range named in the prompt isn't enforced here, so the caller has to check the text.
    return bOk ? strRate.trimmed() : QString();
}

QString CUserPrompts::ChooseCardImage(QWidget* pParent) {
    return RunFileDialog(
        pParent, QFileDialog::AcceptOpen,
        QStringLiteral("Card Images (*.img *.dd *.bin *.raw *.iso);;All Files (*)"), QString(),
        QStringLiteral("Rescue a Card: the Card Image"));
}

QString CUserPrompts::ChooseCardFolder(QWidget* pParent) {
    return QFileDialog::getExistingDirectory(
        pParent, QStringLiteral("Rescue a Card: the Folder for Its Takes"));
}

QString CUserPrompts::ChoosePictureFile(QWidget* pParent) {
    return RunFileDialog(pParent, QFileDialog::AcceptSave, QStringLiteral("PNG Images (*.png)"),
                         QStringLiteral("png"), QStringLiteral("Save the Damage Map"));
}

CUserPrompts& CUserPrompts::Default() {
    // Built on the first call and kept until the program exits, so the reference stays valid
    // between calls and callers must not delete it.
    static CUserPrompts prompts;
    return prompts;
}
