// The card window: choose a card in a reader (or an image of one) and a folder, and every
// take on it is rescued into the folder, shown a row per take as each is done.
#pragma once

#include "CCardOpener.h"
#include "CCardTakesModel.h"
#include "CRemovableMedia.h"

#include <QDialog>

#include <csignal>

class CUDisks2;
class CUserPrompts;
class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

class CCardWindow : public QDialog {
    Q_OBJECT
public:
    /// strSys: where /sys is (a test gives a tree of its own). With the machine's own, the
    /// media are those the system's disk service (UDisks2) knows, where it is on the system
    /// bus; else those of the /sys tree.
    CCardWindow(CUserPrompts& prompts, const QString& strSys = QStringLiteral("/sys"),
                QWidget* pParent = nullptr);

    /// Lists the media present again, keeping the one chosen where it is still there.
    void RefreshMedia();
    /// Starts the rescue of the card chosen into the folder; returns once it has ended.
    void Start();
    /// Asks a running rescue to stop: the take being rescued keeps its new file and state.
    void Stop();
    bool IsRunning() const { return m_bRunning; }
    QString CardChosen() const;
    void SetFolder(const QString& strFolder);
    void ChooseImage();
    /// The second copy chosen (a second card of the same recording), or "" for none.
    QString SecondChosen() const;
    void ChooseSecondImage();

    // The window's parts, for its tests too.
    QComboBox* m_comboCard = nullptr;
    QPushButton* m_btnImage = nullptr;
    QComboBox* m_comboSecond = nullptr;
    QPushButton* m_btnSecondImage = nullptr;
    QLineEdit* m_editFolder = nullptr;
    QPushButton* m_btnFolder = nullptr;
    QPushButton* m_btnStart = nullptr;
    QLabel* m_labelPhase = nullptr;
    QProgressBar* m_progress = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_labelOutcome = nullptr;
    QPushButton* m_btnOpenFolder = nullptr;
    CCardTakesModel m_takes;
    QStringList m_messages; // what the rescue said besides its takes

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void reject() override;

private:
    void UpdateButtons();
    /// The line under the bar while takes are rescued: the take, its phase, how far that
    /// has got, and the time left for it and for all.
    void ShowWhereItStands();
    void ShowOutcome(int nStatus, bool bStopped, bool bScanned);
    /// The card chosen open for reading where the disk service opened it (card.fd -1: the
    /// rescue opens it); false, the window saying why, where it can't be read.
    bool OpenCard(const QString& strCard, CCardOpener::Opened& card);

    CUserPrompts& m_prompts;
    CRemovableMedia m_media;
    CUDisks2* m_pUDisks = nullptr; // where the media come from it
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_timer = nullptr;
    QStringList m_images;   // image files chosen, kept in the list below the media
    QString m_strTakesDone; // "Rescuing take 2 of 5...", from the batch's figures
    bool m_bRunning = false;
    bool m_bClosePending = false;
    volatile std::sig_atomic_t m_nStop = 0;
};
