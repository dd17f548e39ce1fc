// Opening a link: xdg-open with the target as its one argument, the default browser's
// desktop entry as the fallback, the result codes, and what a click makes of them. Every
// program run here is a stand-in from stubs/, first on PATH.
#include "CLinkLabel.h"
#include "CLinkOpener.h"
#include "stubs/CScriptedPrompts.h"
#include "stubs/CStubPrograms.h"
#include "stubs/LinkLabelEvents.h"

#include <QTest>

#include <memory>

namespace {

// The blank and both kinds of quote are there on purpose: a target split at blanks or passed
// through a shell would arrive in pieces or without its quotes, and the comparisons with the whole
// of kTarget would fail.
const QString kTarget = QStringLiteral("https://example.org/a b \"quoted\" 'too'");

// The owner is kept only to be compared, not owned. It may point at a window that is gone once its
// test has returned, so init() empties the list before the next test.
struct ShownMessage {
    QWidget* owner;
    QString text;
};

// Records the failure messages with their owners instead of showing them; the choosers
// are cancelled.
class CRecordingPrompts : public CScriptedPrompts {
public:
    // Returns at once, so a failed click runs to its end with no modal box waiting for an answer.
    void MessageBox(QWidget* pParent, const QString& strText) override {
        m_messages.append({pParent, strText});
    }
    QList<ShownMessage> m_messages;
};

// Any result above 32 is a success; a failure must be the expected code.
void CheckResult(int got, int expected) {
    // A failing check returns from this helper only. The failure is recorded, but the calling test
    // goes on to its next line.
    if (expected > 32)
        QVERIFY2(got > 32, qPrintable(QString::number(got)));
    else
        QCOMPARE(got, expected);
}

} // namespace

// init() and cleanup() run around each test and around each data row, so a row starts with new
// stub programs and no messages. The prompts object is shared by all tests, which is why its list
// has to be cleared.
class TestLinkLabelOpen : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void xdgOpenStatus_data();
    void xdgOpenStatus();
    void noOpenerOnPath();
    void openerStillBusyCountsAsOpened();
    void onlyWebAndMailTargets_data();
    void onlyWebAndMailTargets();
    void fallbackCommand_data();
    void fallbackCommand();
    void fallbackRunsDefaultHandler_data();
    void fallbackRunsDefaultHandler();
    void successfulClickShowsVisited();
    void failedClickBeepsAndTells_data();
    void failedClickBeepsAndTells();

private:
    std::unique_ptr<CStubPrograms> m_stubs;
    CRecordingPrompts m_prompts;
    // A short name for the list inside m_prompts. Members are initialised in the order they are
    // declared, so m_prompts has to stay above it.
    QList<ShownMessage>& m_messages = m_prompts.m_messages;
    CUserPrompts* m_previousPrompts = nullptr;
};

void TestLinkLabelOpen::init() {
    m_stubs = std::make_unique<CStubPrograms>();
    m_messages.clear();
    // SetPrompts() is static, so it acts on the class and not on one label. What it returns is
    // kept for cleanup() to put back.
    m_previousPrompts = CLinkLabel::SetPrompts(&m_prompts);
}

void TestLinkLabelOpen::cleanup() {
    // Without this CLinkLabel would keep pointing at m_prompts after the test object is gone.
    CLinkLabel::SetPrompts(m_previousPrompts);
    m_stubs.reset();
}

void TestLinkLabelOpen::xdgOpenStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("result"); // 33 stands for any success
    QTest::newRow("0 opened") << 0 << 33;
    QTest::newRow("1 bad arguments is its own code") << 1 << 1;
    QTest::newRow("2 target not found") << 2 << 2;
    // 3 and 127 are both turned into 31, the no-application code, whereas 1, 2 and 4 are handed on
    // as they are. Since 127 is above 32, it would pass for a success if it were handed on too.
    QTest::newRow("3 no handler tool") << 3 << 31;
    QTest::newRow("4 action failed is its own code") << 4 << 4;
    QTest::newRow("127 would read as success, so no handler") << 127 << 31;
}

void TestLinkLabelOpen::xdgOpenStatus() {
    QFETCH(int, status);
    QFETCH(int, result);
    m_stubs->SetStatus("xdg-open", status);
    CheckResult(CLinkOpener::Open(kTarget), result);
    // The target, blanks and quotes and all, is xdg-open's one argument.
    QCOMPARE(m_stubs->CallsOf("xdg-open"), QList<QStringList>{{kTarget}});
    // A failure asks for the default browser; a success does not.
    QCOMPARE(m_stubs->CallsOf("xdg-mime").isEmpty(), result > 32);
}

void TestLinkLabelOpen::noOpenerOnPath() {
    // PATH is cut down to the stubs first; otherwise removing the stub could bring a real xdg-open
    // of the machine to light.
    m_stubs->UseStubsOnly();
    m_stubs->Remove("xdg-open");
    QCOMPARE(CLinkOpener::Open(kTarget), CLinkOpener::SE_ERR_NOASSOC);
    // The fallback still asks for a browser when there is no opener, and its query names the type
    // text/html, not the target.
    QCOMPARE(m_stubs->CallsOf("xdg-mime"),
             QList<QStringList>{QStringList({"query", "default", "text/html"})});
}

void TestLinkLabelOpen::openerStillBusyCountsAsOpened() {
    // Some openers stay until the browser they started is closed; the link did open.
    m_stubs->SetWait("xdg-open", 4);
    // This status would be a failure if Open() waited for it. A result above 32 thus shows that
    // Open() stopped waiting while the stub was still busy.
    m_stubs->SetStatus("xdg-open", 4);
    QVERIFY(CLinkOpener::Open(kTarget) > 32);
    QCOMPARE(m_stubs->CallsOf("xdg-open"), QList<QStringList>{{kTarget}});
    // The fallback must stay out of it, or the link could be opened twice.
    QVERIFY(m_stubs->CallsOf("xdg-mime").isEmpty());
}

void TestLinkLabelOpen::onlyWebAndMailTargets_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << "http://example.org/" << true;
    // The scheme is matched without regard to case, and the target is passed on as it was written,
    // not in lower case.
    QTest::newRow("https in capitals") << "HTTPS://EXAMPLE.ORG/" << true;
    QTest::newRow("mailto") << "mailto:someone@example.org" << true;
    QTest::newRow("a local file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    // Handed over as the one argument, this would be read by the opener as an option and not as
    // something to open.
    QTest::newRow("an option for the opener") << "--help" << false;
    QTest::newRow("plain words, a label without a target") << "The maker" << false;
    QTest::newRow("a scheme and nothing after it") << "https://" << false;
    // The target is not trimmed: a leading blank is enough to have it refused.
    QTest::newRow("blank before the scheme") << " https://example.org/" << false;
}

void TestLinkLabelOpen::onlyWebAndMailTargets() {
    QFETCH(QString, target);
    QFETCH(bool, opened);
    const int result = CLinkOpener::Open(target);
    QCOMPARE(result > 32, opened);
    if (opened) {
        QCOMPARE(m_stubs->CallsOf("xdg-open"), QList<QStringList>{{target}});
        return;
    }
    QCOMPARE(result, CLinkOpener::SE_ERR_NOASSOC);
    // A refused target starts no program at all, so the fallback is not tried either; not even
    // xdg-mime is asked.
    QVERIFY(m_stubs->Calls().isEmpty());
}

void TestLinkLabelOpen::fallbackCommand_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("command");
    const QString t = kTarget;
    QTest::newRow("no field code: the target is added")
        << "browser -nohome" << QStringList{"browser", "-nohome", t};
    QTest::newRow("quoted field code") << "browser \"%u\"" << QStringList{"browser", t};
    // The first %u, %U, %f or %F ends the command. The target takes its place and the rest, here
    // -x, is left out.
    QTest::newRow("field code with a tail: the tail is dropped")
        << "browser -url %u -x" << QStringList{"browser", "-url", t};
    QTest::newRow("%U") << "browser --new-window %U" << QStringList{"browser", "--new-window", t};
    // The cut comes at %f, so the target appears once although a %u follows.
    QTest::newRow("%f cuts too") << "viewer %f %u" << QStringList{"viewer", t};
    QTest::newRow("%F cuts too") << "viewer -a %F" << QStringList{"viewer", "-a", t};
    QTest::newRow("quoted program with blanks")
        << "\"/opt/My Browser/run\" --private %u"
        << QStringList{"/opt/My Browser/run", "--private", t};
    // Inside double quotes a backslash before a quote, a dollar, a backslash or a backtick gives
    // that character alone. The whole quoted stretch stays one argument, blanks included.
    QTest::newRow("escapes inside quotes") << R"(wrap "say \"hi\" \$HOME \\ \`x\`" %u)"
                                           << QStringList{"wrap", R"(say "hi" $HOME \ `x`)", t};
    QTest::newRow("%% is a percent sign")
        << "browser --zoom=100%% %u" << QStringList{"browser", "--zoom=100%", t};
    // %i, %c and %k are removed without leaving an empty argument behind, and unlike %u they don't
    // end the command.
    QTest::newRow("icon, name and location codes vanish")
        << "browser %i %c %k -x %u" << QStringList{"browser", "-x", t};
    // The cut can fall inside a word: --url=%u gives the argument --url= and then the target as an
    // argument of its own.
    QTest::newRow("text before the code stays as an argument")
        << "browser --url=%u" << QStringList{"browser", "--url=", t};
    QTest::newRow("runs of blanks and tabs")
        << "  browser \t -a   %u" << QStringList{"browser", "-a", t};
    QTest::newRow("an empty quoted argument stays")
        << "browser \"\" %u" << QStringList{"browser", "", t};
    QTest::newRow("empty value names no program") << "" << QStringList{};
    // Cutting at the field code leaves nothing before it, so there is no program to run and the
    // list is empty.
    QTest::newRow("only a field code names no program") << "\"%u\" -x" << QStringList{};
}

void TestLinkLabelOpen::fallbackCommand() {
    QFETCH(QString, exec);
    QFETCH(QStringList, command);
    // FallbackCommand() only turns text into a list; the program names in the rows need not exist.
    QCOMPARE(CLinkOpener::FallbackCommand(exec, kTarget), command);
}

void TestLinkLabelOpen::fallbackRunsDefaultHandler_data() {
    QTest::addColumn<QString>("xdgMimeAnswer");   // empty: xdg-mime knows none
    QTest::addColumn<QString>("mimeappsDefault"); // the text/html line; empty: no file
    QTest::addColumn<QString>("exec");            // of stubbrowser.desktop; empty: no entry
    QTest::addColumn<int>("result");              // 33 stands for any success
    QTest::addColumn<QStringList>("browserArgs");
    const QString t = kTarget;
    QTest::newRow("xdg-mime names the handler")
        << "stubbrowser.desktop"
        << ""
        << "stub-browser -nohome %u -x" << 33 << QStringList{"-nohome", t};
    // missing.desktop has no entry, so the search must go on to the second name in the list.
    QTest::newRow("mimeapps.list names it when xdg-mime cannot")
        << ""
        << "missing.desktop;stubbrowser.desktop;"
        << "stub-browser \"%u\"" << 33 << QStringList{t};
    // In the file, \s is a blank and \\ a backslash; then quoting rules apply.
    QTest::newRow("escapes of the entry's value")
        << "stubbrowser.desktop"
        << ""
        << R"(stub-browser "a\sb" c\sd "back\\\\slash")" << 33
        << QStringList{"a b", "c", "d", "back\\slash", t};
    // The result is the fallback's own 2 and not the opener's 4: once a handler's entry is found,
    // its failure is the one that counts.
    QTest::newRow("handler's program missing: not found")
        << "stubbrowser.desktop"
        << ""
        << "no-such-browser %u" << 2 << QStringList{};
    QTest::newRow("handler's entry missing: the opener's result") << "stubbrowser.desktop"
                                                                  << ""
                                                                  << "" << 4 << QStringList{};
    QTest::newRow("no handler at all: the opener's result") << ""
                                                            << ""
                                                            << "" << 4 << QStringList{};
}

void TestLinkLabelOpen::fallbackRunsDefaultHandler() {
    QFETCH(QString, xdgMimeAnswer);
    QFETCH(QString, mimeappsDefault);
    QFETCH(QString, exec);
    QFETCH(int, result);
    QFETCH(QStringList, browserArgs);
    // xdg-open fails in every row, because after a success the fallback would not be reached.
    m_stubs->SetStatus("xdg-open", 4);
    // The browser is installed in every row, so an empty call list means that it was not started,
    // not that it could not be found.
    m_stubs->Install("stub-browser");
    if (!xdgMimeAnswer.isEmpty()) {
        m_stubs->SetStatus("xdg-mime", 0);
        m_stubs->SetOutput("xdg-mime", xdgMimeAnswer);
    }
    if (!mimeappsDefault.isEmpty()) {
        // other.desktop is a decoy: a reader that took the first text/html line without minding
        // the section would pick it.
        CStubPrograms::WriteFile(m_stubs->ConfigDir() + "/mimeapps.list",
                                 "[Added Associations]\ntext/html=other.desktop;\n"
                                 "[Default Applications]\ntext/html=" +
                                     mimeappsDefault.toUtf8() + "\n");
    }
    if (!exec.isEmpty())
        m_stubs->WriteDesktopEntry("stubbrowser.desktop", exec);

    CheckResult(CLinkOpener::Open(kTarget), result);
    if (browserArgs.isEmpty()) {
        QVERIFY(m_stubs->CallsOf("stub-browser").isEmpty());
        return;
    }
    // The handler is started and left to run: wait for it to have recorded itself.
    QTRY_COMPARE(m_stubs->CallsOf("stub-browser"), QList<QStringList>{browserArgs});
}

void TestLinkLabelOpen::successfulClickShowsVisited() {
    QWidget window;
    window.resize(300, 100);
    auto* label = new CLinkLabel(&window);
    label->setText(QStringLiteral("The maker"));
    label->setGeometry(10, 10, 150, 20);
    label->SetLinkTarget(QStringLiteral("https://example.org/maker"));
    label->PreSubclassWindow();
    window.show();

    Move(label);
    QVERIFY(label->IsHot());
    Click(label);
    // One call with one argument, so the click opened the link once and handed over the target,
    // not the label's text.
    QCOMPARE(m_stubs->CallsOf("xdg-open"),
             QList<QStringList>{QStringList{"https://example.org/maker"}});
    QVERIFY(m_messages.isEmpty());
    // Visited at once although the pointer is still over it; the underline waits for a tick
    // outside, and the poll keeps running.
    QVERIFY(label->IsVisited());
    // The click ended the hot state by itself, without a tick; that is why the visited colour
    // shows under the pointer.
    QVERIFY(!label->IsHot());
    QCOMPARE(label->CtlColor(), QColor(85, 26, 139));
    QVERIFY(label->font().underline());
    // A tick inside changes nothing: it neither brings the hot colour back nor ends the poll or
    // the underline.
    Tick(label, QPoint(5, 5));
    QVERIFY(label->IsPolling());
    QVERIFY(label->font().underline());
    QCOMPARE(label->CtlColor(), QColor(85, 26, 139));
    Tick(label, QPoint(-5, -5));
    QVERIFY(!label->IsPolling());
    QVERIFY(!label->font().underline());

    // The next move brings the hover colour back; leaving ends it with the visited colour.
    Move(label);
    QVERIFY(label->IsPolling());
    QCOMPARE(label->CtlColor(), QColor(255, 0, 0));
    Tick(label, QPoint(-5, -5));
    QVERIFY(!label->IsPolling());
    QVERIFY(!label->font().underline());
    QCOMPARE(label->CtlColor(), QColor(85, 26, 139));

    // A right click opens nothing.
    Click(label, Qt::RightButton);
    // The one call is that of the first click, so the count has not grown.
    QCOMPARE(m_stubs->CallsOf("xdg-open").size(), 1);
}

void TestLinkLabelOpen::failedClickBeepsAndTells_data() {
    QTest::addColumn<bool>("removeOpener");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("cause");
    // The status plays no part in this row, as the opener is gone before the click that has to
    // fail.
    QTest::newRow("no opener")
        << true << 0 << "There is no application associated\nwith the given filename extension.";
    QTest::newRow("opener fails") << false << 4 << "Unknown Error (4) occurred.";
    QTest::newRow("target not found") << false << 2 << "The specified file was not found.";
}

void TestLinkLabelOpen::failedClickBeepsAndTells() {
    QFETCH(bool, removeOpener);
    QFETCH(int, status);
    QFETCH(QString, cause);
    QWidget window;
    auto* label = new CLinkLabel(&window);
    label->setText(QStringLiteral("email: someone@example.org"));
    label->SetLinkTarget(QStringLiteral("mailto:someone@example.org"));
    label->PreSubclassWindow();
    window.show();

    // An earlier success does not keep the label visited.
    Click(label);
    // The first click must succeed and mark the label; only then does the later check show that a
    // failure takes the mark away.
    QVERIFY(label->IsVisited());
    if (removeOpener) {
        m_stubs->UseStubsOnly();
        m_stubs->Remove("xdg-open");
    }
    m_stubs->SetStatus("xdg-open", status);
    Click(label);
    QVERIFY(!label->IsVisited());
    QCOMPARE(label->CtlColor(), QColor(0, 0, 238));
    // One click gives one message, although both xdg-open and the search for a fallback came to
    // nothing.
    QCOMPARE(m_messages.size(), 1);
    // The message belongs to the window that holds the label, not to the label.
    QCOMPARE(m_messages[0].owner, &window);
    QCOMPARE(m_messages[0].text, "Unable to open hyperlink:\n\n" + cause);
}

QTEST_MAIN(TestLinkLabelOpen)
#include "tst_linklabel_open.moc"
