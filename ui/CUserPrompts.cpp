#include "CUserPrompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

const QString kWavFilter = QStringLiteral("WAV Files (*.wav)");

// The common part of both choosers; the full path of the chosen file, or empty.
QString RunFileDialog(QWidget* pParent, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(pParent);
    dialog.setAcceptMode(mode);
    // The open chooser accepts only a file that is there; the save chooser asks before
    // an existing file is replaced, which is QFileDialog's default.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilter(kWavFilter);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace

void CUserPrompts::MessageBox(QWidget* pParent, const QString& strText) {
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), strText,
                    QMessageBox::Ok, pParent);
    box.exec();
}

QString CUserPrompts::ChooseSourceFile(QWidget* pParent) {
    return RunFileDialog(pParent, QFileDialog::AcceptOpen);
}

QString CUserPrompts::ChooseDestFile(QWidget* pParent) {
    return RunFileDialog(pParent, QFileDialog::AcceptSave);
}

CUserPrompts& CUserPrompts::Default() {
    static CUserPrompts prompts;
    return prompts;
}
