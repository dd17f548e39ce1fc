// The main dialog: choose a source and a destination, set the copy buffer size, run a
// repair and read its log in two lists. It is the run's view.
#pragma once

#include <csignal>

#include "CDeepRunStatus.h"
#include "CRepairRun.h"
#include "CRepairView.h"
#include "CRescueMap.h"
#include "CWavFile.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>

#include <chrono>
#include <map>
#include <optional>

class CDamageMapDlg;
class CListBox;
class CPathLabel;
class CProgressBar;
class CUserPrompts;
class QDropEvent;
class QAction;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;

class CSalvageDlg : public QDialog, public CRepairView {
    Q_OBJECT

public:
    /// Builds the dialog from its template with the buffer size "614400" and no paths.
    explicit CSalvageDlg(QWidget* pParent = nullptr);
    ~CSalvageDlg() override;

    /// Asks the user through pPrompts from now on (nullptr: the real boxes); returns the
    /// prompts it replaces.
    CUserPrompts* SetPrompts(CUserPrompts* pPrompts);
    /// The control with template id nID, or nullptr when there is none.
    QWidget* GetDlgItem(int nID) const;
    /// Exchanges the buffer-size text with its box: TRUE takes the box's text and checks
    /// its length (FALSE when it is too long), FALSE writes it into the box.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    /// TRUE while OnRepair runs.
    BOOL IsRunning() const { return m_bRunning; }
    /// The window menu: Close, the deep rescue's entries, then the about entry.
    QMenu* GetSystemMenu() const { return m_pSysMenu; }
    /// The window-menu entry of command nID (IDM_DEEP_RESCUE, say), or nullptr.
    QAction* GetMenuEntry(UINT nID) const;
    /// Appends a separator and the about entry with strText to pMenu; nothing when
    /// strText is empty.
    static void AppendAboutEntry(QMenu* pMenu, const CString& strText);
    /// A window-menu command, whatever its low four bits: IDM_ABOUT_BOX runs the about
    /// box; SC_CLOSE closes the window; IDM_DEEP_RESCUE, IDM_FORMAT_FROM, IDM_SAMPLE_RATE and
    /// IDM_DAMAGE_MAP are the deep rescue's (none of them while its entry is disabled);
    /// others do nothing.
    void OnSysCommand(UINT nID, long lParam);
    /// The window-menu entries as the state is now: the deep rescue's settings can't
    /// change during a run, and the damage map is there after a deep run only.
    void UpdateSystemMenu();
    /// Deep rescue: a checked entry makes Repair run the deep rescue; off at every start.
    void OnDeepRescue();
    /// Take the format from another file...: asks for the file a deep run takes the
    /// format from when the source has no usable header; when one is set, clears it.
    void OnFormatFrom();
    /// Sample rate for a lost header...: asks for the rate a deep run gives a take whose
    /// format is found from its audio (where nothing else tells it); when one is set,
    /// clears it. A rate that is no number of Hz from 1,000 to 768,000 is refused.
    void OnSampleRate();
    /// Also read from...: asks for other copies of the source (a second card's take, a
    /// backup) that a deep run asks for what the source loses, added to those chosen.
    void OnAlsoReadFrom();
    /// A chosen copy's entry: the copy is taken off the list.
    void OnRemoveCopy(std::size_t nCopy);
    /// Damage map...: the picture of the last deep run in a window of its own.
    void OnDamageMap();
    /// Rescue a card...: asks for a card image and a folder and rescues every take on the
    /// card into it, as quorvane-cli --card does, its log and table in the details list.
    /// The bar follows it, and Repair is its Stop as in a deep run.
    void OnRescueCard();
    /// The help command (F1): there is no help to show, so it runs the about box.
    void OnHelp();

    /// Select...: asks for the source; a confirmed choice becomes m_strSourcePath.
    void OnSelectSource();
    /// The path of the one WAV file that mimeData carries, or empty when it carries
    /// anything else: a WAV file is a local regular file whose name ends in .wav, in any case.
    static QString DroppedWavFile(const QMimeData* pMimeData);
    /// Destination...: asks for the destination; a confirmed choice becomes m_strDestPath.
    void OnSelectDestination();
    /// Enables Repair when both paths are set and name different files; during a run
    /// Repair stays disabled whatever the paths.
    void UpdateRepairButton();
    /// Repair: one run from the paths as they are now; a second run can't start inside it.
    void OnRepair();

    /// Escape and Quit end the dialog at once, except during a run: then it ends when
    /// the run has.
    void reject() override;

    // The run's view.
    CString TakeBufferSizeText() override;
    void ClearList(List list) override;
    int AppendLine(List list, const CString& text) override;
    void AppendAndScroll(List list, const CString& text) override;
    /// Shows the new lines and repaints, at most once per frame of the display.
    void RefreshDetails() override;
    void EnableRepair(BOOL bEnable) override;
    void EnableQuit(BOOL bEnable) override;
    void ShowProgress(BOOL bShow) override;
    CProgressCtrl& Progress() override;
    /// A deep run's reads: the bar follows its phase, and the last line of the results
    /// says where it stands, until its reads are over. A default run shows none of it.
    void ShowReadStatus(const ReadStatus& status) override;
    /// A message box captioned with the application's name: warning icon, OK.
    void ShowMessage(const CString& text) override;
    /// Handles the waiting events, at most once a millisecond, and returns.
    void PumpMessages() override;

    QIcon m_hIcon;
    CString m_strSourcePath;
    CPathLabel* m_staticSourcePath = nullptr;
    CString m_strDestPath;
    CPathLabel* m_staticDestPath = nullptr;
    CProgressBar* m_progress = nullptr;
    BOOL m_bSourceChosen = 0;
    BOOL m_bDestUsable = 0;
    BOOL m_bReadOk = 1;
    QPushButton* m_btnRepair = nullptr;
    /// While a deep run or a card's rescue goes on Repair is its Stop button; a click sets
    /// this, and the run stops before its next read, keeping its new file and its map.
    volatile std::sig_atomic_t m_nStop = 0;
    BOOL m_bDeepRunning = FALSE;
    CWavFile m_wavFile;
    CListBox* m_listDetails = nullptr;
    CListBox* m_listResults = nullptr;
    QPushButton* m_btnQuit = nullptr;
    QLineEdit* m_editBufferSize = nullptr;
    CString m_strBufferSize = "614400";
    BOOL m_bDeepRescue = FALSE;
    CString m_strFormatPath;  // a deep run takes its format from here; empty: from the source
    DWORD m_dwSampleRate = 0; // a lost header's rate where only the audio tells the format; 0: none
    std::vector<CString> m_copies; // a deep run asks these for what the source loses, in order
    std::optional<CRescueMap> m_lastMap; // the map of the last run, if it was deep
    QPointer<CDamageMapDlg> m_pMapDlg;

protected:
    /// The buffer-size text in either direction; FALSE when a taken text is too long.
    virtual BOOL DoDataExchange(BOOL bSaveAndValidate);
    /// Loads the controls, sets the icons and puts the focus on Select....
    virtual BOOL OnInitDialog();
    /// The close button ends the dialog when no run is in progress; during one it beeps,
    /// but for a card's rescue, which it stops, and the dialog ends when that has.
    void closeEvent(QCloseEvent* event) override;
    /// A right click on the dialog's background shows the window menu.
    void contextMenuEvent(QContextMenuEvent* event) override;
    /// One WAV file dragged over the dialog may be dropped, outside a run; anything else
    /// is refused, so the pointer shows that it can't be.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    /// A dropped WAV file becomes the source, as one chosen with Select... does.
    void dropEvent(QDropEvent* event) override;

private:
    /// The controls of template IDD_SALVAGE_DIALOG, in template order.
    void CreateControls();
    /// A chooser's answer: a path (not empty) goes into strMember and pLabel; either way
    /// Repair is weighed again.
    void TakeChoice(const QString& strPath, CString& strMember, CPathLabel* pLabel);
    CListBox* ListOf(List list) const;
    /// Lets both lists show their new lines, at most once per frame unless bForce.
    void ShowPendingLines(bool bForce);
    /// Shows the window menu at globalPos and carries out the command chosen.
    void ShowSystemMenu(const QPoint& globalPos);
    /// Accepts a drag or drop event that brings one WAV file outside a run, ignores any other;
    /// the file's path, or empty when refused.
    QString WeighDrop(QDropEvent* event) const;

    /// The run Repair starts: the default one, or the deep rescue when its entry is checked.
    void RunRepair(const CString& strSourcePath, const CString& strDestPath);
    /// After a card's rescue: its summary and how it ended, in the results list.
    /// Adds the messages after a run (a new file that could not be written, a take that ends
    /// early, a hint) to the results list.
    void AppendRunMessages(const RepairOutcome& outcome, const CString& strSourcePath,
                           const CString& strDestPath);

    /// Takes the deep run's line out of the results list, if it is there.
    void RemoveStatusLine();

    std::map<int, QWidget*> m_controls;
    CDeepRunStatus m_runStatus;
    int m_nStatusRow = -1; // the deep run's line in the results list, or -1
    QMenu* m_pSysMenu = nullptr;
    QString m_strMapCaption;
    QStringList m_deepRunLines; // the first lines of the deep run that is starting
    CUserPrompts* m_pPrompts;
    CAppHooks* m_pPreviousHooks = nullptr;
    BOOL m_bRunning = FALSE;
    BOOL m_bCancelPending = FALSE;
    std::chrono::steady_clock::duration m_frameInterval;
    std::chrono::steady_clock::time_point m_lastShown;
    std::chrono::steady_clock::time_point m_lastPumped;
};
