#include "CSalvageDlg.h"

#include "CAboutBox.h"
#include "CCardWindow.h"
#include "CDamageMapDlg.h"
#include "CDeepRescue.h"
#include "CDialogUnits.h"
#include "CFileSystem.h"
#include "CListBox.h"
#include "CLostFormatFinder.h"
#include "CPathLabel.h"
#include "CProgressBar.h"
#include "CRepairRun.h"
#include "CRunMessages.h"
#include "CRunPaths.h"
#include "CTakeGoesOn.h"
#include "CUserPrompts.h"
#include "FormatGroupedNumber.h"
#include "RescueMapText.h"
#include "Resource.h"
#include "SiblingTakes.h"
#include "StringTable.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QUrl>

#include <algorithm>
#include <utility>

// The icon lives in the program's resources, which a static library must register itself.
static void LoadResources() {
    Q_INIT_RESOURCE(quorvane);
}

namespace {

constexpr int kMaxBufferSizeChars = 6;
// The window menu's own command for closing the window.
constexpr UINT SC_CLOSE = 0xF060;
const QString kFormatFromText = QStringLiteral("Take the &format from another file...");
const QString kSampleRateText = QStringLiteral("&Sample rate for a lost header...");
const QString kAlsoReadText = QStringLiteral("A&lso read from...");

CString ToCString(const QString& text) {
    return CString(QFile::encodeName(text).toStdString());
}

QString ToQString(const CString& text) {
    return QString::fromUtf8(text.operator const char*());
}

// Two paths that are one text, or that lead to one file, are the same file.
BOOL NameSameFile(const CString& strPath1, const CString& strPath2) {
    if (strPath1 == strPath2)
        return TRUE;
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity file1;
    FileIdentity file2;
    return fs.StatPath(strPath1, &file1) == 0 && fs.StatPath(strPath2, &file2) == 0 &&
           file1.device == file2.device && file1.inode == file2.inode;
}

} // namespace

CSalvageDlg::CSalvageDlg(QWidget* pParent)
    : QDialog(pParent), m_pPrompts(&CUserPrompts::Default()) {
    LoadResources();
    m_hIcon = QIcon(QStringLiteral(":/quorvane.png"));
    // Every message of the program, not only a run's, goes to a box over this dialog.
    m_pPreviousHooks = CAppHooks::Install(this);

    const QScreen* pScreen = screen();
    const double dRate = pScreen && pScreen->refreshRate() > 1 ? pScreen->refreshRate() : 60.0;
    m_frameInterval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / dRate));

    CreateControls();
    OnInitDialog();
}

CSalvageDlg::~CSalvageDlg() {
    CAppHooks::Install(m_pPreviousHooks);
}

CUserPrompts* CSalvageDlg::SetPrompts(CUserPrompts* pPrompts) {
    CUserPrompts* pPrevious = m_pPrompts;
    m_pPrompts = pPrompts ? pPrompts : &CUserPrompts::Default();
    return pPrevious;
}

QWidget* CSalvageDlg::GetDlgItem(int nID) const {
    const auto it = m_controls.find(nID);
    return it == m_controls.end() ? nullptr : it->second;
}

void CSalvageDlg::CreateControls() {
    setWindowTitle(QStringLiteral("Quorvane"));
    // A fixed frame with a title, the window menu and a close button; no minimize or
    // maximize box, no sizing border.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    const CDialogUnits units(font());
    setFixedSize(units.ToPixelsX(320), units.ToPixelsY(268));

    const auto place = [&](auto* pControl, int nID, const char* pszName, int x, int y, int cx,
                           int cy) {
        pControl->setObjectName(QString::fromLatin1(pszName));
        pControl->setGeometry(units.ToPixels(x, y, cx, cy));
        if (nID != IDC_STATIC)
            m_controls[nID] = pControl;
        return pControl;
    };
    const auto staticText = [this](const char* pszText, Qt::Alignment alignment) {
        auto* pLabel = new QLabel(QString::fromLatin1(pszText), this);
        pLabel->setTextFormat(Qt::PlainText);
        pLabel->setAlignment(alignment | Qt::AlignTop);
        return pLabel;
    };

    auto* pSelectSource = place(new QPushButton(QStringLiteral("Select..."), this),
                                IDC_SELECT_SOURCE, "IDC_SELECT_SOURCE", 16, 10, 52, 14);
    auto* pSelectDest = place(new QPushButton(QStringLiteral("Destination..."), this),
                              IDC_SELECT_DEST, "IDC_SELECT_DEST", 16, 29, 52, 14);

    auto* pPanel = place(new QFrame(this), IDC_STATIC, "IDC_STATIC_PANEL", 15, 48, 289, 21);
    pPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pPanel->setLineWidth(1);

    m_editBufferSize =
        place(new QLineEdit(this), IDC_BUFFER_SIZE, "IDC_BUFFER_SIZE", 69, 53, 61, 13);
    m_editBufferSize->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A file dropped anywhere on the dialog is a source, the box included: it takes no text
    // by drag and drop of its own, so the drop reaches the dialog.
    m_editBufferSize->setAcceptDrops(false);

    m_listDetails =
        place(new CListBox(this), IDC_DETAILS_LIST, "IDC_DETAILS_LIST", 15, 72, 289, 116);
    m_listResults = place(new CListBox(this), IDC_RESULT_LIST, "IDC_RESULT_LIST", 15, 194, 289, 44);

    m_btnRepair =
        place(new QPushButton(QStringLiteral("Repair"), this), IDOK, "IDOK", 102, 245, 50, 16);
    m_btnRepair->setDefault(true);
    m_btnRepair->setEnabled(false);
    m_btnQuit = place(new QPushButton(QStringLiteral("Quit"), this), IDCANCEL, "IDCANCEL", 168, 245,
                      50, 16);

    m_staticSourcePath =
        place(new CPathLabel(this), IDC_SOURCE_PATH, "IDC_SOURCE_PATH", 74, 12, 231, 11);
    m_staticSourcePath->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_staticDestPath = place(new CPathLabel(this), IDC_DEST_PATH, "IDC_DEST_PATH", 74, 31, 231, 11);
    m_staticDestPath->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_progress = place(new CProgressBar(this), IDC_PROGRESS, "IDC_PROGRESS", 4, 73, 8, 166);
    m_progress->setOrientation(Qt::Vertical);
    m_progress->setTextVisible(false);
    m_progress->setVisible(false);

    place(staticText("Buffer Size:", Qt::AlignRight), IDC_STATIC, "IDC_STATIC_BUFFER_SIZE", 17, 55,
          47, 8);
    place(staticText("bytes  (Range 10000 to 614400)", Qt::AlignLeft), IDC_STATIC,
          "IDC_STATIC_RANGE", 139, 55, 156, 8);

    // Tab visits the tab stops in template order; the lists take the focus only by click.
    setTabOrder(pSelectSource, pSelectDest);
    setTabOrder(pSelectDest, m_editBufferSize);
    setTabOrder(m_editBufferSize, m_btnRepair);
    setTabOrder(m_btnRepair, m_btnQuit);

    setAcceptDrops(true);

    connect(pSelectSource, &QPushButton::clicked, this, &CSalvageDlg::OnSelectSource);
    connect(pSelectDest, &QPushButton::clicked, this, &CSalvageDlg::OnSelectDestination);
    connect(m_btnRepair, &QPushButton::clicked, this, &CSalvageDlg::OnRepair);
    connect(m_btnQuit, &QPushButton::clicked, this, &CSalvageDlg::reject);

    // Window managers keep their window menu to themselves, so the dialog has its own: on
    // a right click, the Menu key or Shift+F10.
    m_pSysMenu = new QMenu(this);
    m_pSysMenu->addAction(QStringLiteral("&Close\tAlt+F4"))->setData(SC_CLOSE);
    // The deep rescue's entries sit with the about entry, as the window menu has no room for
    // them on the dialog itself, whose layout stays as it is.
    m_pSysMenu->addSeparator();
    m_pSysMenu->setToolTipsVisible(true);
    QAction* pDeep = m_pSysMenu->addAction(QStringLiteral("&Deep rescue"));
    pDeep->setData(IDM_DEEP_RESCUE);
    pDeep->setCheckable(true);
    QAction* pFormat = m_pSysMenu->addAction(kFormatFromText);
    pFormat->setData(IDM_FORMAT_FROM);
    pFormat->setCheckable(true);
    QAction* pRate = m_pSysMenu->addAction(kSampleRateText);
    pRate->setData(IDM_SAMPLE_RATE);
    pRate->setCheckable(true);
    // The copies chosen follow this entry, one each.
    m_pSysMenu->addAction(kAlsoReadText)->setData(IDM_ALSO_READ);
    m_pSysMenu->addAction(QStringLiteral("Damage &map..."))->setData(IDM_DAMAGE_MAP);
    m_pSysMenu->addSeparator();
    m_pSysMenu->addAction(QStringLiteral("Rescue a ca&rd..."))->setData(IDM_RESCUE_CARD);
    UpdateSystemMenu();
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        connect(new QShortcut(key, this), &QShortcut::activated, this, [this] {
            const QWidget* pAt = focusWidget() ? focusWidget() : this;
            ShowSystemMenu(pAt->mapToGlobal(pAt->rect().center()));
        });
    }
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            &CSalvageDlg::OnHelp);
}

BOOL CSalvageDlg::OnInitDialog() {
    UpdateData(FALSE);
    if (QMenu* pSysMenu = GetSystemMenu()) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUT_MENU);
        AppendAboutEntry(pSysMenu, strAboutMenu);
    }
    // The client area centred on the screen: the frame around it isn't known before the
    // window is shown, and the toolkit would only guess at it.
    if (const QScreen* pScreen = screen()) {
        QRect client(QPoint(), size());
        client.moveCenter(pScreen->availableGeometry().center());
        setGeometry(client);
    }
    setWindowIcon(m_hIcon);
    GetDlgItem(IDC_SELECT_SOURCE)->setFocus(Qt::OtherFocusReason);
    return TRUE;
}

BOOL CSalvageDlg::UpdateData(BOOL bSaveAndValidate) {
    return DoDataExchange(bSaveAndValidate);
}

BOOL CSalvageDlg::DoDataExchange(BOOL bSaveAndValidate) {
    // The member controls were bound when the template made them; what remains to
    // exchange is the buffer-size text.
    if (!bSaveAndValidate) {
        m_editBufferSize->setText(ToQString(m_strBufferSize));
        // Typing and pasting stop at six digits; a text set from code is not held to
        // it, which the saving direction catches.
        static const QRegularExpression kDigits(
            QStringLiteral("[0-9]{0,%1}").arg(kMaxBufferSizeChars));
        m_editBufferSize->setValidator(new QRegularExpressionValidator(kDigits, m_editBufferSize));
        return TRUE;
    }
    const QString strText = m_editBufferSize->text();
    m_strBufferSize = ToCString(strText);
    if (strText.size() <= kMaxBufferSizeChars)
        return TRUE;
    ShowMessage(ToCString(
        QStringLiteral("Please enter no more than %1 characters.").arg(kMaxBufferSizeChars)));
    m_editBufferSize->setFocus(Qt::OtherFocusReason);
    m_editBufferSize->selectAll();
    return FALSE;
}

void CSalvageDlg::OnSelectSource() {
    TakeChoice(m_pPrompts->ChooseSourceFile(this), m_strSourcePath, m_staticSourcePath);
}

void CSalvageDlg::OnSelectDestination() {
    TakeChoice(m_pPrompts->ChooseDestFile(this), m_strDestPath, m_staticDestPath);
}

QString CSalvageDlg::DroppedWavFile(const QMimeData* pMimeData) {
    if (!pMimeData || !pMimeData->hasUrls())
        return QString();
    const QList<QUrl> urls = pMimeData->urls();
    if (urls.size() != 1 || !urls.constFirst().isLocalFile())
        return QString();
    const QString strPath = urls.constFirst().toLocalFile();
    const QFileInfo info(strPath);
    if (!strPath.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive) || !info.isFile())
        return QString();
    return strPath;
}

QString CSalvageDlg::WeighDrop(QDropEvent* event) const {
    const QString strPath = m_bRunning ? QString() : DroppedWavFile(event->mimeData());
    if (strPath.isEmpty()) {
        event->ignore();
        return strPath;
    }
    event->acceptProposedAction();
    return strPath;
}

void CSalvageDlg::dragEnterEvent(QDragEnterEvent* event) {
    WeighDrop(event);
}

void CSalvageDlg::dragMoveEvent(QDragMoveEvent* event) {
    // A run may have started since the drag came in.
    WeighDrop(event);
}

void CSalvageDlg::dropEvent(QDropEvent* event) {
    const QString strPath = WeighDrop(event);
    if (!strPath.isEmpty())
        TakeChoice(strPath, m_strSourcePath, m_staticSourcePath);
}

void CSalvageDlg::TakeChoice(const QString& strPath, CString& strMember, CPathLabel* pLabel) {
    if (!strPath.isEmpty()) {
        strMember = ToCString(strPath);
        pLabel->SetWindowText(strPath);
    }
    UpdateRepairButton();
}

void CSalvageDlg::UpdateRepairButton() {
    m_bSourceChosen = m_strSourcePath.GetLength() != 0 ? 1 : 0;
    m_bDestUsable = m_strDestPath.GetLength() != 0 ? 1 : 0;
    if (NameSameFile(m_strSourcePath, m_strDestPath))
        m_bDestUsable = 0;
    // The run gives Repair back at its end, by these flags.
    if (!m_bRunning)
        m_btnRepair->setEnabled(m_bSourceChosen && m_bDestUsable);
}

void CSalvageDlg::OnRepair() {
    if (m_bRunning) {
        // Stop, during a deep run or a card's: the run ends before its next read.
        if (m_bDeepRunning) {
            m_nStop = 1;
            m_btnRepair->setEnabled(false);
        }
        return;
    }
    m_bRunning = TRUE;
    // The map of the last run would not match the log any more.
    m_lastMap.reset();
    if (m_pMapDlg)
        m_pMapDlg->close();
    UpdateSystemMenu();
    // Both paths are taken now: choices made while the run pumps are for the next run.
    const CString strSourcePath = m_strSourcePath;
    const CString strDestPath = m_strDestPath;
    RunRepair(strSourcePath, strDestPath);
    m_bRunning = FALSE;
    UpdateSystemMenu();
    ShowPendingLines(true);
    if (m_bCancelPending) {
        m_bCancelPending = FALSE;
        QDialog::reject();
    }
}

void CSalvageDlg::RunRepair(const CString& strSourcePath, const CString& strDestPath) {
    // A new file that would replace a file the run reads is refused before anything is
    // read; so is a destination that can't take it (CheckDestinationFirst).
    CRunPaths paths;
    paths.Reads("source file", strSourcePath.str());
    if (m_bDeepRescue && !m_strFormatPath.IsEmpty())
        paths.Reads("format file", m_strFormatPath.str());
    if (m_bDeepRescue) {
        for (const CString& copy : m_copies)
            paths.Reads("copy to also read from", copy.str());
    }
    paths.Writes("new file", strDestPath.str());
    // A deep run also writes its state beside the new file.
    if (m_bDeepRescue)
        paths.Writes("state of the rescue",
                     CDeepRescue::DefaultMapPath(strDestPath.str().c_str()).str());
    if (const std::optional<CRunPaths::Clash> clash = paths.FindClash()) {
        ShowMessage(clash->strText.c_str());
        return;
    }
    if (!m_bDeepRescue) {
        CRepairRun run(*this, m_wavFile, m_bReadOk);
        run.CheckDestinationFirst();
        AppendRunMessages(run.Execute(strSourcePath, strDestPath), strSourcePath, strDestPath);
        return;
    }
    DeepOptions options;
    options.strLikePath = m_strFormatPath;
    // The dialog has no --like: the file is the one its window menu took the format from.
    options.strLikeNoun = "The format file";
    options.strLikeGiven = "chosen as the format file";
    options.copies = m_copies;
    // The file serves a lost header only: a usable header of the source's own always wins.
    options.strForceNoun = CString();
    // The log of a deep run opens with how it was asked for, which the engine's lines don't say.
    m_deepRunLines = {QStringLiteral("Deep rescue: retries %1").arg(options.nRetries)};
    if (!m_strFormatPath.IsEmpty())
        m_deepRunLines
            << QStringLiteral("Format file for a lost header: %1").arg(ToQString(m_strFormatPath));
    for (const CString& copy : m_copies)
        m_deepRunLines << QStringLiteral("Also read from: %1").arg(ToQString(copy));
    // Without a format file, a lost header's format comes from a take beside it, as
    // quorvane-cli finds them, or else from the audio, at the rate set where one is.
    CLostFormatFinder finder(SiblingsBeside(strSourcePath));
    options.pFormatFinder = &finder;
    const CTakeGoesOn judge;
    options.pSoundJudge = &judge;
    options.strRateOption = "Sample rate for a lost header (window menu)";
    if (m_dwSampleRate != 0 && m_strFormatPath.IsEmpty()) {
        finder.SetRate(m_dwSampleRate);
        m_deepRunLines << QStringLiteral("Sample rate for a lost header: %1 Hz")
                              .arg(ToQString(FormatGroupedNumber(m_dwSampleRate)));
    }
    // The run keeps its state beside the new file, as quorvane-cli does without --map.
    options.strMapPath = CDeepRescue::DefaultMapPath(strDestPath);
    options.strMapOption = CString(); // the dialog has no other place for it
    // Repair goes on from the state; the dialog's retries are always 3.
    options.strSameRun = "Repair";
    options.strRetriesOption = CString();
    m_nStop = 0;
    options.pStop = &m_nStop;
    CDeepRescue run(*this, m_wavFile, m_bReadOk, options);
    run.CheckDestinationFirst();
    m_bDeepRunning = TRUE;
    const RepairOutcome outcome = run.Execute(strSourcePath, strDestPath);
    m_bDeepRunning = FALSE;
    RemoveStatusLine(); // a run that failed on its way ends without its reads' end
    m_btnRepair->setText(QStringLiteral("Repair"));
    EnableRepair(TRUE);
    BOOL bGoesOn = FALSE; // a stopped run whose state is kept: Repair goes on from it
    try {
        const CString line = run.KeepMap(outcome.bWritten);
        if (!line.IsEmpty())
            AppendAndScroll(CRepairView::details, line);
        bGoesOn = run.WasStopped() && !line.IsEmpty();
    } catch (const CFileException& e) {
        // As quorvane-cli says it of the state it keeps by itself: the rescue stands, only
        // going on from it is lost.
        CString message;
        message.Format("The state of this rescue could not be kept in %s (%s): Repair would read "
                       "everything again.",
                       options.strMapPath.operator const char*(),
                       CFileException::CauseText(e.m_cause, e.m_lOsError).operator const char*());
        AppendAndScroll(CRepairView::results, message);
    }
    AppendRunMessages(outcome, strSourcePath, strDestPath);
    if (bGoesOn)
        AppendAndScroll(CRepairView::results, "Stopped: press Repair to go on from here.");
    m_deepRunLines.clear();
    // A run that read no audio (its source refused, say) has nothing to draw.
    if (run.Map().AudioBytes() == 0)
        return;
    m_lastMap = run.Map();
    m_strMapCaption = QStringLiteral("%1\n%2").arg(QFileInfo(ToQString(strSourcePath)).fileName(),
                                                   ToQString(SummaryText(*m_lastMap)));
}

// What quorvane-cli prints on standard error after its lists goes below the results here,
// in the dialog's own words for the deep rescue.
void CSalvageDlg::AppendRunMessages(const RepairOutcome& outcome, const CString& strSourcePath,
                                    const CString& strDestPath) {
    const CString failure =
        CRunMessages::WriteFailure(outcome.tally, strDestPath, outcome.bWritten);
    if (!failure.IsEmpty())
        AppendAndScroll(CRepairView::results, failure);
    const CRunMessages messages("Deep rescue (window menu)",
                                "Deep rescue with a format file (window menu)");
    for (const CString& message :
         messages.After(outcome.tally, strSourcePath, m_bDeepRescue, outcome.bWritten))
        AppendAndScroll(CRepairView::results, message);
}

void CSalvageDlg::reject() {
    if (m_bRunning) {
        m_bCancelPending = TRUE;
        return;
    }
    QDialog::reject();
}

void CSalvageDlg::closeEvent(QCloseEvent* event) {
    // Quit is disabled during a run, and so is closing the window.
    if (m_bRunning) {
        event->ignore();
        QApplication::beep();
        return;
    }
    QDialog::closeEvent(event);
}

void CSalvageDlg::AppendAboutEntry(QMenu* pMenu, const CString& strText) {
    if (strText.IsEmpty())
        return;
    pMenu->addSeparator();
    pMenu->addAction(ToQString(strText))->setData(IDM_ABOUT_BOX);
}

void CSalvageDlg::contextMenuEvent(QContextMenuEvent* event) {
    ShowSystemMenu(event->globalPos());
}

void CSalvageDlg::ShowSystemMenu(const QPoint& globalPos) {
    if (const QAction* pChosen = m_pSysMenu->exec(globalPos))
        OnSysCommand(pChosen->data().toUInt(), 0);
}

QAction* CSalvageDlg::GetMenuEntry(UINT nID) const {
    for (QAction* pAction : m_pSysMenu->actions()) {
        if (!pAction->isSeparator() && pAction->data().toUInt() == nID)
            return pAction;
    }
    return nullptr;
}

void CSalvageDlg::UpdateSystemMenu() {
    QAction* pDeep = GetMenuEntry(IDM_DEEP_RESCUE);
    pDeep->setChecked(m_bDeepRescue);
    pDeep->setEnabled(!m_bRunning);
    // The chosen file shows in the entry, which is checked; choosing it again clears it.
    QAction* pFormat = GetMenuEntry(IDM_FORMAT_FROM);
    const QString strFormatPath = ToQString(m_strFormatPath);
    pFormat->setChecked(!strFormatPath.isEmpty());
    pFormat->setText(strFormatPath.isEmpty()
                         ? kFormatFromText
                         : QStringLiteral("Take the &format from %1")
                               .arg(QFileInfo(strFormatPath).fileName().replace('&', "&&")));
    pFormat->setToolTip(strFormatPath);
    // Only a deep run takes the format from another file, once the engine reads it.
    pFormat->setEnabled(!m_bRunning && m_bDeepRescue);
    // The rate serves a format found from the audio: a format file brings its own.
    QAction* pRate = GetMenuEntry(IDM_SAMPLE_RATE);
    pRate->setChecked(m_dwSampleRate != 0);
    pRate->setText(m_dwSampleRate == 0 ? kSampleRateText
                                       : QStringLiteral("&Sample rate for a lost header: %1 Hz")
                                             .arg(ToQString(FormatGroupedNumber(m_dwSampleRate))));
    pRate->setEnabled(!m_bRunning && m_bDeepRescue && strFormatPath.isEmpty());
    // The copies chosen, each a checked entry under Also read from...; choosing one takes it
    // off. They serve a deep run only, and can't change during a run.
    QAction* pAlso = GetMenuEntry(IDM_ALSO_READ);
    pAlso->setEnabled(!m_bRunning && m_bDeepRescue && m_copies.size() < kMaxCopies);
    for (QAction* pAction : m_pSysMenu->actions()) {
        if (pAction->data().toUInt() >= IDM_COPY_FIRST &&
            pAction->data().toUInt() < IDM_COPY_FIRST + 0x10 * kMaxCopies)
            delete pAction;
    }
    QAction* pAfter = GetMenuEntry(IDM_DAMAGE_MAP);
    for (std::size_t nCopy = 0; nCopy < m_copies.size(); ++nCopy) {
        const QString strPath = ToQString(m_copies[nCopy]);
        auto* pCopy = new QAction(QStringLiteral("Also read from %1")
                                      .arg(QFileInfo(strPath).fileName().replace('&', "&&")),
                                  m_pSysMenu);
        pCopy->setData(UINT(IDM_COPY_FIRST + 0x10 * nCopy));
        pCopy->setCheckable(true);
        pCopy->setChecked(true);
        pCopy->setToolTip(strPath);
        pCopy->setEnabled(!m_bRunning && m_bDeepRescue);
        m_pSysMenu->insertAction(pAfter, pCopy);
    }
    GetMenuEntry(IDM_DAMAGE_MAP)->setEnabled(!m_bRunning && m_lastMap.has_value());
    GetMenuEntry(IDM_RESCUE_CARD)->setEnabled(!m_bRunning);
}

void CSalvageDlg::OnDeepRescue() {
    m_bDeepRescue = !m_bDeepRescue;
    // The mode is in sight while it is on, not only in the menu.
    setWindowTitle(m_bDeepRescue ? QStringLiteral("Quorvane - Deep rescue")
                                 : QStringLiteral("Quorvane"));
    UpdateSystemMenu();
}

void CSalvageDlg::OnFormatFrom() {
    if (m_strFormatPath.IsEmpty()) {
        const QString strPath = m_pPrompts->ChooseFormatFile(this);
        if (!strPath.isEmpty())
            m_strFormatPath = ToCString(strPath);
    } else {
        m_strFormatPath = CString();
    }
    UpdateSystemMenu();
}

void CSalvageDlg::OnAlsoReadFrom() {
    for (const QString& strPath : m_pPrompts->ChooseCopyFiles(this)) {
        const CString copy = ToCString(strPath);
        // A copy chosen twice is read once.
        if (std::find(m_copies.begin(), m_copies.end(), copy) == m_copies.end() &&
            m_copies.size() < kMaxCopies)
            m_copies.push_back(copy);
    }
    UpdateSystemMenu();
}

void CSalvageDlg::OnRemoveCopy(std::size_t nCopy) {
    if (nCopy < m_copies.size())
        m_copies.erase(m_copies.begin() + std::ptrdiff_t(nCopy));
    UpdateSystemMenu();
}

void CSalvageDlg::OnSampleRate() {
    if (m_dwSampleRate != 0) {
        m_dwSampleRate = 0;
        UpdateSystemMenu();
        return;
    }
    const QString strRate = m_pPrompts->ChooseSampleRate(this);
    if (strRate.isEmpty())
        return;
    // "44100", "44,100" and "44100 Hz" are all one rate.
    QString strDigits = strRate;
    strDigits.remove(QRegularExpression(QStringLiteral("[,. ]|[Hh][Zz]$")));
    const uint nRate = strDigits.contains(QRegularExpression(QStringLiteral("^[0-9]{1,7}$")))
                           ? strDigits.toUInt()
                           : 0;
    if (nRate < CLostFormatFinder::kMinRate || nRate > CLostFormatFinder::kMaxRate) {
        ShowMessage(ToCString(QStringLiteral("The sample rate must be a number of Hz from %1 to "
                                             "%2, not '%3'.")
                                  .arg(ToQString(FormatGroupedNumber(CLostFormatFinder::kMinRate)),
                                       ToQString(FormatGroupedNumber(CLostFormatFinder::kMaxRate)),
                                       strRate)));
        return;
    }
    m_dwSampleRate = nRate;
    UpdateSystemMenu();
}

void CSalvageDlg::OnDamageMap() {
    if (!m_lastMap)
        return;
    if (!m_pMapDlg) {
        m_pMapDlg = new CDamageMapDlg(*m_lastMap, m_strMapCaption, *m_pPrompts, this);
        m_pMapDlg->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_pMapDlg->show();
    m_pMapDlg->raise();
    m_pMapDlg->activateWindow();
}

void CSalvageDlg::OnRescueCard() {
    // The card has a window of its own, over the dialog until it is closed; the dialog's
    // lists keep what they showed.
    CCardWindow window(*m_pPrompts, QStringLiteral("/sys"), this);
    window.exec();
}

void CSalvageDlg::OnSysCommand(UINT nID, long /*lParam*/) {
    const UINT nCommand = nID & 0xFFF0;
    // A command whose entry is disabled is not carried out, however it comes.
    UpdateSystemMenu();
    if (const QAction* pEntry = GetMenuEntry(nCommand); pEntry && !pEntry->isEnabled())
        return;
    if (nCommand == IDM_DEEP_RESCUE) {
        OnDeepRescue();
        return;
    }
    if (nCommand == IDM_FORMAT_FROM) {
        OnFormatFrom();
        return;
    }
    if (nCommand == IDM_SAMPLE_RATE) {
        OnSampleRate();
        return;
    }
    if (nCommand == IDM_ALSO_READ) {
        OnAlsoReadFrom();
        return;
    }
    if (nCommand >= IDM_COPY_FIRST && nCommand < IDM_COPY_FIRST + 0x10 * kMaxCopies) {
        // An entry that isn't there (its copy taken off) is no command.
        if (GetMenuEntry(nCommand))
            OnRemoveCopy((nCommand - IDM_COPY_FIRST) / 0x10);
        return;
    }
    if (nCommand == IDM_DAMAGE_MAP) {
        OnDamageMap();
        return;
    }
    if (nCommand == IDM_RESCUE_CARD) {
        OnRescueCard();
        return;
    }
    if ((nID & 0xFFF0) == IDM_ABOUT_BOX) {
        // A fresh box each time; during a run, the run waits in this call until it closes.
        CAboutBox dlgAbout(this);
        dlgAbout.exec();
        return;
    }
    if ((nID & 0xFFF0) == SC_CLOSE)
        close();
}

void CSalvageDlg::OnHelp() {
    OnSysCommand(IDM_ABOUT_BOX, 0);
}

CString CSalvageDlg::TakeBufferSizeText() {
    UpdateData(TRUE);
    return m_strBufferSize;
}

CListBox* CSalvageDlg::ListOf(List list) const {
    return list == details ? m_listDetails : m_listResults;
}

void CSalvageDlg::ClearList(List list) {
    ListOf(list)->ResetContent();
    if (list == results)
        m_nStatusRow = -1;
    // The run clears the details list as it starts.
    if (list == details) {
        for (const QString& strLine : std::exchange(m_deepRunLines, {}))
            m_listDetails->AddString(strLine);
    }
}

int CSalvageDlg::AppendLine(List list, const CString& text) {
    // The deep run's line stays the last: a line added during its reads goes before it.
    if (list == results && m_nStatusRow >= 0) {
        const int nIndex = m_nStatusRow;
        m_listResults->SetText(nIndex, ToQString(text));
        m_nStatusRow = m_listResults->AddString(m_runStatus.Text());
        return nIndex;
    }
    return ListOf(list)->AddString(ToQString(text));
}

void CSalvageDlg::AppendAndScroll(List list, const CString& text) {
    const int nIndex = AppendLine(list, text);
    ListOf(list)->SetTopIndex(list == results && m_nStatusRow >= 0 ? m_nStatusRow : nIndex);
}

void CSalvageDlg::ShowReadStatus(const ReadStatus& status) {
    if (!m_bDeepRunning)
        return;
    if (status.phase == ReadStatus::finished) {
        RemoveStatusLine();
        m_progress->setVisible(false);
        return;
    }
    if (m_nStatusRow < 0) {
        // The run has decided its format by its first read.
        m_runStatus.Start(m_wavFile.m_wBlockAlign, m_wavFile.m_dwSampleRate);
        m_runStatus.Take(status);
        m_nStatusRow = m_listResults->AddString(m_runStatus.Text());
        m_listResults->SetTopIndex(m_nStatusRow);
        m_progress->SetRange(0, 1000);
        m_progress->SetPos(m_runStatus.Permille());
        m_progress->setVisible(true);
        ShowPendingLines(true);
        return;
    }
    if (!m_runStatus.Take(status))
        return;
    m_listResults->SetText(m_nStatusRow, m_runStatus.Text());
    m_progress->SetPos(m_runStatus.Permille());
}

void CSalvageDlg::RemoveStatusLine() {
    if (m_nStatusRow < 0)
        return;
    m_listResults->RemoveLast();
    m_nStatusRow = -1;
}

void CSalvageDlg::RefreshDetails() {
    ShowPendingLines(false);
}

void CSalvageDlg::ShowPendingLines(bool bForce) {
    const auto now = std::chrono::steady_clock::now();
    if (!bForce && now - m_lastShown < m_frameInterval)
        return;
    m_lastShown = now;
    m_listResults->ShowPending();
    m_listDetails->ShowPending();
    m_listDetails->viewport()->repaint();
}

void CSalvageDlg::EnableRepair(BOOL bEnable) {
    // A deep run's Repair is its Stop while it reads.
    if (m_bDeepRunning && !bEnable) {
        m_btnRepair->setText(QStringLiteral("Stop"));
        m_btnRepair->setEnabled(!m_nStop);
        return;
    }
    if (m_bDeepRunning)
        m_btnRepair->setText(QStringLiteral("Repair"));
    m_btnRepair->setEnabled(bEnable && m_bSourceChosen && m_bDestUsable);
}

void CSalvageDlg::EnableQuit(BOOL bEnable) {
    m_btnQuit->setEnabled(bEnable);
}

void CSalvageDlg::ShowProgress(BOOL bShow) {
    // The lines up to "Creating new file" are in view while the bar moves.
    ShowPendingLines(true);
    m_progress->setVisible(bShow);
}

CProgressCtrl& CSalvageDlg::Progress() {
    return *m_progress;
}

void CSalvageDlg::ShowMessage(const CString& text) {
    m_pPrompts->MessageBox(this, ToQString(text));
}

void CSalvageDlg::PumpMessages() {
    // A run of small buffers calls this a hundred thousand times a second; handling the
    // events once a millisecond keeps the window as responsive and spares the polling.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastPumped >= std::chrono::milliseconds(1)) {
        m_lastPumped = now;
        QCoreApplication::processEvents();
    }
    ShowPendingLines(false);
}
