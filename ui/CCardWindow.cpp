/*
 * Lets the user choose a card or image, an optional second copy and a folder, and runs the rescue
 * from there to its closing report. Start does the whole run within one call: it opens the card,
 * hands CCardRescue::Run a set of handlers and returns when the rescue has ended. The window stays
 * alive through the handlers' pump, so clicks, list refreshes and closing arrive while Start is
 * still on the stack. m_bRunning guards against a second run, m_nStop carries the wish to stop to
 * Run, and m_bClosePending puts off closing until Run is back.
 */
#include "CCardWindow.h"

#include "CCardOpener.h"
#include "CCardRescue.h"
#include "CLinkOpener.h"
#include "CTakeProgressDelegate.h"
#include "CUDisks2.h"
#include "CUserPrompts.h"
#include "ReadStatusText.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <unistd.h>

namespace {

// Also the factor that turns bytes done into the bar's value, so range and value must both use it.
constexpr int kBarSteps = 1000;
// /sys shows no change of a reader's medium to a file watcher everywhere; a look every
// two seconds finds a card put in all the same.
constexpr int kRefreshMs = 2000;

} // namespace

// strSys is the root the media are listed from. The exact text "/sys" makes the window try the
// disk service first; another folder is just watched and polled, so its content alone decides what
// is listed.
CCardWindow::CCardWindow(CUserPrompts& prompts, const QString& strSys, QWidget* pParent)
    : QDialog(pParent), m_prompts(prompts), m_media(strSys) {
    setWindowTitle(QStringLiteral("Rescue a card"));
    auto* pLayout = new QVBoxLayout(this);
    auto* pChoices = new QGridLayout;
    pChoices->addWidget(new QLabel(QStringLiteral("Card:")), 0, 0);
    m_comboCard = new QComboBox;
    m_comboCard->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pChoices->addWidget(m_comboCard, 0, 1);
    m_btnImage = new QPushButton(QStringLiteral("Image file..."));
    pChoices->addWidget(m_btnImage, 0, 2);
    // A recorder that writes every take to two cards: what the card loses is read from
    // the other one's copy of the take (--also-card).
    pChoices->addWidget(new QLabel(QStringLiteral("Second copy (optional):")), 1, 0);
    m_comboSecond = new QComboBox;
    m_comboSecond->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pChoices->addWidget(m_comboSecond, 1, 1);
    m_btnSecondImage = new QPushButton(QStringLiteral("Image file..."));
    pChoices->addWidget(m_btnSecondImage, 1, 2);
    pChoices->addWidget(new QLabel(QStringLiteral("Folder:")), 2, 0);
    m_editFolder = new QLineEdit;
    m_editFolder->setPlaceholderText(QStringLiteral("The folder the takes go to"));
    pChoices->addWidget(m_editFolder, 2, 1);
    m_btnFolder = new QPushButton(QStringLiteral("Folder..."));
    pChoices->addWidget(m_btnFolder, 2, 2);
    pChoices->setColumnStretch(1, 1);
    // The labels, lists and buttons above were made without a parent; joining the dialog's layout
    // gives them one, and with it an owner.
    pLayout->addLayout(pChoices);

    auto* pRun = new QHBoxLayout;
    m_progress = new QProgressBar;
    m_progress->setRange(0, kBarSteps);
    m_progress->setValue(0);
    pRun->addWidget(m_progress, 1);
    m_btnStart = new QPushButton(QStringLiteral("Start"));
    m_btnStart->setDefault(true);
    pRun->addWidget(m_btnStart);
    pLayout->addLayout(pRun);
    m_labelPhase = new QLabel(QStringLiteral("Choose the card and the folder, then Start."));
    pLayout->addWidget(m_labelPhase);

    m_table = new QTableView;
    // The view does not own its model: m_takes is a member of this window.
    m_table->setModel(&m_takes);
    // The view does not take ownership of a delegate either, so the table is made its parent.
    m_table->setItemDelegateForColumn(CCardTakesModel::Outcome, new CTakeProgressDelegate(m_table));
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    pLayout->addWidget(m_table, 1);

    auto* pEnd = new QHBoxLayout;
    m_labelOutcome = new QLabel;
    m_labelOutcome->setWordWrap(true);
    m_labelOutcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pEnd->addWidget(m_labelOutcome, 1);
    m_btnOpenFolder = new QPushButton(QStringLiteral("Open the folder"));
    pEnd->addWidget(m_btnOpenFolder, 0, Qt::AlignTop);
    pLayout->addLayout(pEnd);
    resize(760, 420);

    connect(m_btnImage, &QPushButton::clicked, this, &CCardWindow::ChooseImage);
    connect(m_btnSecondImage, &QPushButton::clicked, this, &CCardWindow::ChooseSecondImage);
    connect(m_btnFolder, &QPushButton::clicked, this, [this] {
        const QString strFolder = m_prompts.ChooseCardFolder(this);
        if (!strFolder.isEmpty())
            SetFolder(strFolder);
    });
    // One button serves for both, by the state at the click. The click on Stop arrives from the
    // event pump inside Start.
    connect(m_btnStart, &QPushButton::clicked, this, [this] {
        if (m_bRunning)
            Stop();
        else
            Start();
    });
    connect(m_btnOpenFolder, &QPushButton::clicked, this, [this] {
        // Results up to 32 are failures, as with ShellExecute.
        if (CLinkOpener::OpenFolder(m_editFolder->text()) <= 32)
            m_prompts.MessageBox(
                this,
                QStringLiteral("The folder %1 could not be opened.").arg(m_editFolder->text()));
    });
    // Start depends on the folder and the card, so a change in either is checked anew. The second
    // copy is optional and has no say in it.
    connect(m_editFolder, &QLineEdit::textChanged, this, &CCardWindow::UpdateButtons);
    connect(m_comboCard, &QComboBox::currentIndexChanged, this, &CCardWindow::UpdateButtons);

    // The disk service tells of every disk, partition and medium that comes or goes.
    if (strSys == QLatin1String("/sys")) {
        m_pUDisks = new CUDisks2(this);
        if (m_pUDisks->IsOnBus()) {
            m_pUDisks->WatchChanges();
            connect(m_pUDisks, &CUDisks2::Changed, this, &CCardWindow::RefreshMedia);
        } else {
            // The null pointer matters beyond the delete: it selects the watcher and timer below,
            // and m_media as the source in RefreshMedia.
            delete m_pUDisks;
            m_pUDisks = nullptr;
        }
    }
    if (!m_pUDisks) {
        m_watcher = new QFileSystemWatcher(this);
        if (QDir(m_media.BlockFolder()).exists())
            m_watcher->addPath(m_media.BlockFolder());
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &CCardWindow::RefreshMedia);
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &CCardWindow::RefreshMedia);
        m_timer->start(kRefreshMs);
    }
    m_comboCard->setPlaceholderText(
        QStringLiteral("No card in a reader: put one in, or choose an image file"));
    RefreshMedia();
    UpdateButtons(); // also where no medium is there to list
}

// Rebuilds both lists from the media present and the images chosen so far. It may run every two
// seconds, so a list is touched just when its texts differ from those on show; otherwise an open
// list or a selection would be disturbed each time.
void CCardWindow::RefreshMedia() {
    // Read before the list is cleared, since the choice is restored by its path and not by its
    // position.
    const QString strChosen = CardChosen();
    QStringList paths;
    QStringList texts;
    // paths and texts grow in step: the same position in both is one entry, the path as its data
    // and the text as its label.
    for (const CRemovableMedia::Medium& medium :
         m_pUDisks ? m_pUDisks->RemovableMedia() : m_media.List()) {
        paths << medium.strDevice;
        texts << CRemovableMedia::Describe(medium);
    }
    for (const QString& image : m_images) {
        paths << image;
        texts << QStringLiteral("Image file: ") + image;
    }
    // The second copy: none, or any of the same media and images.
    const QString strSecond = SecondChosen();
    QStringList secondShown;
    for (int i = 0; i < m_comboSecond->count(); ++i)
        secondShown << m_comboSecond->itemText(i);
    if (secondShown != QStringList{QStringLiteral("None")} + texts) {
        // Clearing and refilling would signal changes of the choice that the user did not make.
        const QSignalBlocker secondBlocker(m_comboSecond);
        m_comboSecond->clear();
        m_comboSecond->addItem(QStringLiteral("None"), QString());
        for (int i = 0; i < paths.size(); ++i)
            m_comboSecond->addItem(texts[i], paths[i]);
        // findData gives -1 for a medium that has gone, which becomes 0, the entry "None".
        m_comboSecond->setCurrentIndex(std::max(0, m_comboSecond->findData(strSecond)));
    }
    QStringList shown;
    for (int i = 0; i < m_comboCard->count(); ++i)
        shown << m_comboCard->itemText(i);
    if (shown == texts)
        return;
    // clear() and the first addItem change the current index, and UpdateButtons would run on a
    // half-filled list. With the signals blocked it has to be called by hand at the end.
    const QSignalBlocker blocker(m_comboCard);
    m_comboCard->clear();
    for (int i = 0; i < paths.size(); ++i)
        m_comboCard->addItem(texts[i], paths[i]);
    if (paths.isEmpty())
        m_comboCard->setPlaceholderText(
            QStringLiteral("No card in a reader: put one in, or choose an image file"));
    // With "/dev/sdb" and "/dev/sdc" listed, a chosen "/dev/sdc" stays chosen at 1. If it has
    // gone, the first entry is taken; with no entries, -1 lets the placeholder show.
    const int nChosen = static_cast<int>(paths.indexOf(strChosen));
    m_comboCard->setCurrentIndex(nChosen >= 0 ? nChosen : (paths.isEmpty() ? -1 : 0));
    UpdateButtons();
}

// Without a current entry the data is an invalid QVariant, which reads as an empty string: no card
// chosen.
QString CCardWindow::CardChosen() const {
    return m_comboCard->currentData().toString();
}

// Empty for "None" as well, whose entry carries an empty string.
QString CCardWindow::SecondChosen() const {
    return m_comboSecond->currentData().toString();
}

void CCardWindow::ChooseSecondImage() {
    const QString strImage = m_prompts.ChooseCardImage(this);
    if (strImage.isEmpty())
        return;
    // An image may already be there from the other list's button, as both lists share m_images.
    if (!m_images.contains(strImage))
        m_images << strImage;
    // The refresh must come first: it adds the entry that findData then looks for.
    RefreshMedia();
    m_comboSecond->setCurrentIndex(m_comboSecond->findData(strImage));
}

// A changed text reaches UpdateButtons through textChanged, so callers need not call it.
void CCardWindow::SetFolder(const QString& strFolder) {
    m_editFolder->setText(strFolder);
}

void CCardWindow::ChooseImage() {
    const QString strImage = m_prompts.ChooseCardImage(this);
    if (strImage.isEmpty())
        return;
    if (!m_images.contains(strImage))
        m_images << strImage;
    RefreshMedia();
    // The signals are no longer blocked here, so a change of the choice updates the buttons by
    // itself.
    m_comboCard->setCurrentIndex(m_comboCard->findData(strImage));
}

// Sets every control from the current state and can be called at any time. It has to follow each
// change of m_bRunning, which sends no signal of its own.
void CCardWindow::UpdateButtons() {
    // Before the first run, the line under the bar says what is still to do.
    if (!m_bRunning && m_takes.rowCount() == 0 && m_labelOutcome->text().isEmpty())
        m_labelPhase->setText(CardChosen().isEmpty() || m_editFolder->text().isEmpty()
                                  ? QStringLiteral("Choose the card and the folder, then Start.")
                                  : QStringLiteral("Start rescues every take on the card into "
                                                   "the folder."));
    m_btnStart->setText(m_bRunning ? QStringLiteral("Stop") : QStringLiteral("Start"));
    // While a rescue runs the button is Stop and must stay usable whatever the fields hold.
    m_btnStart->setEnabled(m_bRunning ||
                           (!CardChosen().isEmpty() && !m_editFolder->text().isEmpty()));
    for (QWidget* pChoice : std::initializer_list<QWidget*>{
             m_comboCard, m_btnImage, m_comboSecond, m_btnSecondImage, m_editFolder, m_btnFolder})
        pChoice->setEnabled(!m_bRunning);
    // The folder is looked up at each call. One that came into being during the run is found by
    // the call at the end of Start.
    m_btnOpenFolder->setEnabled(!m_bRunning && !m_editFolder->text().isEmpty() &&
                                QDir(m_editFolder->text()).exists());
}

// Returns when the rescue is over. The handlers capture this function's locals by reference, which
// holds because Run uses them within this call.
void CCardWindow::Start() {
    const QString strCard = CardChosen();
    const QString strFolder = m_editFolder->text();
    if (m_bRunning || strCard.isEmpty() || strFolder.isEmpty())
        return;
    // Set before the first thing that may handle events, so that a click from there on means Stop.
    // The old results are cleared together, as the texts below are built from them.
    m_bRunning = true;
    m_nStop = 0;
    m_takes.Clear();
    m_messages.clear();
    m_labelOutcome->clear();
    m_strTakesDone.clear();
    // Until the takes are known the bar can't tell how far the card's reading has got: it
    // shows that the reading goes on.
    m_progress->setRange(0, 0);
    m_labelPhase->setText(QStringLiteral("Reading the card for its takes..."));
    UpdateButtons();
    bool bScanned = false; // the takes are being rescued
    int nTakes = 0;
    CCardRescue::Handlers handlers;
    // Lines the model does not know as takes are kept for the report in ShowOutcome.
    handlers.onLine = [this](const QString& line) {
        if (!m_takes.AddLine(line))
            m_messages << line;
        ShowWhereItStands();
    };
    handlers.onMessage = [this](const QString& message) { m_messages << message; };
    handlers.onTakes = [this, &nTakes](int nDone, int nAll) {
        nTakes = nAll;
        // With 2 of 12 done the text reads "Rescuing take 3 of 12..."; with 12 of 12 there is no
        // next take to name.
        m_strTakesDone = nDone < nAll
                             ? QStringLiteral("Rescuing take %1 of %2...").arg(nDone + 1).arg(nAll)
                             : QStringLiteral("%1 of %2 takes done").arg(nDone).arg(nAll);
        ShowWhereItStands();
    };
    handlers.onFigures = [this](const QString& line) {
        if (m_takes.AddFigures(line))
            ShowWhereItStands();
    };
    handlers.onProgress = [this, &bScanned](qulonglong nDone, qulonglong nBytes) {
        // The first progress figures end the search for takes: the busy bar gets a real range, and
        // the pump stops showing the time gone by. 3,000,000,000 of 12,000,000,000 bytes set the
        // bar to 250.
        bScanned = true;
        m_progress->setRange(0, kBarSteps);
        m_progress->setValue(nBytes > 0 ? static_cast<int>(nDone * kBarSteps / nBytes) : 0);
    };
    // While the card is read for its takes nothing tells how far that has got: the line
    // says how long it has gone on, so that a large card's minutes don't look like a hang.
    QElapsedTimer scanning;
    const auto showScanning = [this, &scanning] {
        m_labelPhase->setText(
            QStringLiteral("Reading the card for its takes... %1")
                .arg(CCardTakesModel::TimeText(static_cast<double>(scanning.elapsed()) / 1000)));
    };
    handlers.pump = [&] {
        // Run calls the pump many times a second, but the label is set anew just when the shown
        // time has moved on, about once a second.
        if (!bScanned && m_takes.rowCount() == 0 && scanning.isValid() &&
            !m_labelPhase->text().endsWith(
                CCardTakesModel::TimeText(static_cast<double>(scanning.elapsed()) / 1000)))
            showScanning();
        // Clicks, repaints and list refreshes are handled here during the run, so Stop and
        // closeEvent can be called from this line.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    CCardOpener::Opened card;
    // When the card can't be opened, OpenCard has already put the reason on show. What is left is
    // to end the running state and carry out a close asked for meanwhile.
    if (!OpenCard(strCard, card)) {
        m_bRunning = false;
        UpdateButtons();
        if (m_bClosePending)
            QDialog::reject();
        return;
    }
    scanning.start();
    showScanning();
    // With --json each take ends in one line that the model's AddLine can read.
    QStringList options{QStringLiteral("--json")};
    if (const QString strSecond = SecondChosen(); !strSecond.isEmpty())
        options << QStringLiteral("--also-card") << strSecond;
    // A stop asked for while the card was being opened skips the run altogether and is reported as
    // a stop.
    const CCardRescue::Outcome outcome =
        m_nStop ? CCardRescue::Outcome{-1, true}
                : CCardRescue::Run(strCard, strFolder, handlers, &m_nStop, options, card.fd,
                                   card.directFd);
    // The descriptors are this window's to close, and not before Run is back, as the child
    // inherits them at its start. Those not opened are below 0.
    for (const int fd : {card.fd, card.directFd})
        if (fd >= 0)
            ::close(fd);
    m_bRunning = false;
    // A rescue that handles the signal and exits by itself leaves outcome.bStopped false, so the
    // flag is asked as well.
    ShowOutcome(outcome.nStatus, outcome.bStopped || m_nStop != 0, bScanned);
    UpdateButtons();
    // The base class is called directly, now that nothing is running any more.
    if (m_bClosePending)
        QDialog::reject();
}

// False leaves the reason in the outcome label; the caller then has no descriptors to use.
bool CCardWindow::OpenCard(const QString& strCard, CCardOpener::Opened& card) {
    // A device this user may not open: the disk service opens it, polkit asking for the
    // password where its policy wants one, meanwhile the window goes on.
    m_labelPhase->setText(QStringLiteral("Opening the card..."));
    card = CCardOpener::Open(strCard.toStdString());
    if (card.strProblem.empty())
        return true;
    m_labelPhase->setText(QStringLiteral("The card can't be read."));
    m_labelOutcome->setText(QString::fromStdString(card.strProblem));
    return false;
}

// Several handlers call this, in whatever order their lines come in. A running take has the best
// news; between takes the last count from onTakes stands in.
void CCardWindow::ShowWhereItStands() {
    if (!m_bRunning)
        return;
    const QVector<int> running = m_takes.RunningRows();
    if (running.isEmpty()) {
        if (!m_strTakesDone.isEmpty())
            m_labelPhase->setText(m_strTakesDone);
        return;
    }
    const int nRow = running.first();
    // The last two texts go into one arg call, which fills both places in a single pass. A "%4"
    // within a file name is thus left as it is.
    QString text = QStringLiteral("Take %1 of %2, %3 \u2014 %4")
                       .arg(nRow + 1)
                       .arg(m_takes.rowCount())
                       .arg(m_takes.Rows()[nRow].strTake, m_takes.ProgressText(nRow));
    if (running.size() > 1)
        text += QStringLiteral(" (and %1 more at once, recorded together)").arg(running.size() - 1);
    // Below 0 the total can't be told yet, and for a single take it would repeat the time already
    // in its progress text.
    const double dLeft = m_takes.SecondsLeftInAll();
    if (dLeft >= 0 && m_takes.rowCount() > 1)
        text += QStringLiteral(". All takes: about %1.")
                    .arg(QString::fromStdString(TimeLeftText(dLeft)));
    m_labelPhase->setText(text);
    m_table->scrollTo(m_takes.index(nRow, 0));
}

// Builds the closing report: the phase line, the model's summary, then the messages kept during
// the run. bScanned tells a stop during the search for takes from one during their rescue.
void CCardWindow::ShowOutcome(int nStatus, bool bStopped, bool bScanned) {
    // A maximum of 0 is the busy display, which would go on moving after the end if no progress
    // figures ever came.
    if (m_progress->maximum() == 0) {
        m_progress->setRange(0, kBarSteps);
        m_progress->setValue(0);
    }
    QString text;
    if (bStopped) {
        m_labelPhase->setText(QStringLiteral("Stopped."));
        text = bScanned ? QStringLiteral("Stopped: press Start with the same card and folder to "
                                         "go on from here. So far: ") +
                              m_takes.Summary() + QStringLiteral(".")
                        : QStringLiteral("Stopped while the card was read: nothing was written.");
        // The command's own words on the stop tell how to go on in a terminal ("the same
        // command"): the line above says it for this window.
        static const QStringList kStopWords = {
            QStringLiteral("Interrupted: "), QStringLiteral("Stopped before the end: "),
            QStringLiteral("Stopped after every read was made: ")};
        // Matched by their beginnings, as the rest of such a message may vary. Other messages stay
        // and are shown below.
        m_messages.removeIf([](const QString& message) {
            return std::any_of(kStopWords.begin(), kStopWords.end(),
                               [&](const QString& words) { return message.startsWith(words); });
        });
    } else if (m_takes.rowCount() > 0) {
        m_labelPhase->setText(
            QStringLiteral("Done: the takes are in %1.").arg(m_editFolder->text()));
        m_progress->setValue(kBarSteps);
        text = m_takes.Summary() + QStringLiteral(".");
    } else {
        m_labelPhase->setText(QStringLiteral("The card rescue did not run to its end."));
    }
    // What the rescue said besides its takes (the card's summary, a refusal, a failed
    // read of the card), after the outcome, as the command's own words.
    if (!m_messages.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + m_messages.join('\n');
    // A positive status comes from a rescue that exited by itself. The hint needs rows to point
    // to, and after a stop unfinished takes are no surprise.
    if (nStatus > 0 && !bStopped && m_takes.rowCount() > 0)
        text += QStringLiteral("\nNot every take is whole: see the Outcome column.");
    m_labelOutcome->setText(text);
}

// Sets a flag and returns at once. Run looks at it in its loop and sends the signal, so the rescue
// goes on for a while and m_bRunning stays true until Start has finished.
void CCardWindow::Stop() {
    if (m_bRunning)
        m_nStop = 1;
}

void CCardWindow::closeEvent(QCloseEvent* pEvent) {
    // The rescue, a program of its own, must not go on once the window is gone: closing
    // stops it, and the window closes once it has.
    if (m_bRunning) {
        // Start looks at this once the rescue has ended and closes the window then. Ignoring the
        // event keeps the window open until that point.
        m_bClosePending = true;
        Stop();
        pEvent->ignore();
        return;
    }
    QDialog::closeEvent(pEvent);
}

// Escape comes here without a close event, so the same wait is needed. Start calls QDialog::reject
// itself to close at the end.
void CCardWindow::reject() {
    if (m_bRunning) {
        m_bClosePending = true;
        Stop();
        return;
    }
    QDialog::reject();
}
