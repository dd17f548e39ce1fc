// quorvane-dialog-bench: a repair through the dialog against quorvane-cli on the same file
// in the page cache. Both run as child processes, alike but for the front end; the dialog's
// figure is its Repair click, from press to the end of the run. It also checks that both
// front ends log the same lines and write the same file.
#include "BenchTools.h"
#include "CListBox.h"
#include "CSalvageDlg.h"
#include "CUserPrompts.h"
#include "CWavFixture.h"

#include <CLI/CLI.hpp>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Marks a run of this same program as the child. It is not an option CLI11 knows, so main has to
// look for it before parsing.
const char* const kChildFlag = "--dialog-child";

// The choosers answer with the paths the benchmark hands the child.
class CFixedPrompts : public CUserPrompts {
public:
    CFixedPrompts(QString strSource, QString strDest)
        : m_strSource(std::move(strSource)), m_strDest(std::move(strDest)) {}
    // Goes to stderr instead of opening a box, since nobody is there to close one. The parent
    // prints that text if a run fails.
    void MessageBox(QWidget*, const QString& strText) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(strText));
    }
    QString ChooseSourceFile(QWidget*) override { return m_strSource; }
    QString ChooseDestFile(QWidget*) override { return m_strDest; }

private:
    QString m_strSource;
    QString m_strDest;
};

// The child: one repair through a shown dialog. Prints the click's seconds and writes both
// lists to logPath as quorvane-cli prints them, results prefixed "result: ".
int RunDialogChild(char* argv0, const char* src, const char* dst, const char* bufferSize,
                   const char* logPath) {
    // Without a display Qt could not start, so the dialog is drawn off screen. This has to happen
    // before QApplication is built, which picks the platform; a platform set by the caller is
    // kept.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps references to argc and argv, so both must outlive it. Only the program
    // name is passed on, which keeps the child's own arguments away from Qt.
    int argc = 1;
    char* argv[] = {argv0, nullptr};
    QApplication app(argc, argv);
    CSalvageDlg dlg;
    CFixedPrompts prompts(QString::fromLocal8Bit(src), QString::fromLocal8Bit(dst));
    dlg.SetPrompts(&prompts);
    dlg.show();
    // Waits until the window is really on screen, so that its first appearance is not charged to
    // the click. After 10 seconds the run goes on regardless, so a platform that never exposes the
    // window cannot hang it.
    const Clock::time_point shown = Clock::now();
    while (!(dlg.windowHandle() && dlg.windowHandle()->isExposed()) &&
           Clock::now() - shown < std::chrono::seconds(10))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // Choosing the files and setting the buffer size come before the clock starts, so only the
    // repair is timed.
    qobject_cast<QPushButton*>(dlg.GetDlgItem(1000))->click();
    qobject_cast<QPushButton*>(dlg.GetDlgItem(1004))->click();
    dlg.m_editBufferSize->setText(QString::fromLocal8Bit(bufferSize));
    // click() runs the connected slots before it returns, which is why reading the clock on either
    // side of it spans the repair.
    const Clock::time_point start = Clock::now();
    dlg.m_btnRepair->click();
    const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::ofstream log(logPath);
    for (const QString& line : dlg.m_listDetails->GetLines())
        log << line.toStdString() << '\n';
    for (const QString& line : dlg.m_listResults->GetLines())
        log << "result: " << line.toStdString() << '\n';
    // The parent reads this output with atof, so the number has to come first on stdout; any text
    // printed before it would turn the figure into 0.
    std::printf("%.6f\n", dSeconds);
    const QStringList details = dlg.m_listDetails->GetLines();
    // Success is read from the last line of the details list, compared letter by letter with this
    // spelling. Changing the text on one side alone would make every run count as failed.
    return !details.isEmpty() && details.back() == QStringLiteral("New file created succesfully.")
               ? 0
               : 1;
}

// A file that cannot be opened reads as an empty string, which the callers then see as an empty
// log or, through atof, as 0 seconds.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a log with the "result: " lines moved behind the others, in their order:
// the CLI prints both lists as one stream, the dialog keeps them apart.
std::vector<std::string> ListsOf(const std::string& log) {
    // For example, the lines "a", "result: x", "b" come back as "a", "b", "result: x". Order
    // within each group is kept, so lines swapped inside one list still show up as a difference.
    std::vector<std::string> details;
    std::vector<std::string> results;
    size_t pos = 0;
    while (pos < log.size()) {
        const size_t end = log.find('\n', pos);
        // A last line without a newline is still taken, since npos as the length means the rest of
        // the text. A closing newline adds no empty line.
        std::string line = log.substr(pos, end == std::string::npos ? end : end - pos);
        (line.rfind("result: ", 0) == 0 ? results : details).push_back(std::move(line));
        pos = end == std::string::npos ? log.size() : end + 1;
    }
    details.insert(details.end(), results.begin(), results.end());
    return details;
}

// Seconds of the timed rounds; entries at the same index come from the same round. The process
// time also holds the dialog's start and shutdown, which the click time leaves out.
struct Timings {
    std::vector<double> cli;
    std::vector<double> dialogClick;
    std::vector<double> dialogProcess;
};

} // namespace

int main(int argc, char** argv) {
    // Six arguments: the program, the flag, source, new file, buffer size and log path, in the
    // order runDialog passes them below.
    if (argc == 6 && std::string(argv[1]) == kChildFlag)
        return RunDialogChild(argv[0], argv[2], argv[3], argv[4], argv[5]);

    std::string strDir;
    std::string strCli = QUORVANE_BENCH_CLI;
    std::string strBufferSize = "10000";
    unsigned nFileMiB = 1024;
    int nRounds = 3;
    bool bVerbose = false;
    CLI::App cli{"Times a repair through the dialog against quorvane-cli on the same file, and "
                 "checks that both log the same lines and write the same file. Not a test: it "
                 "reports figures.",
                 "quorvane-dialog-bench"};
    cli.add_option("--dir", strDir, "Folder to make the work folder in (default: $TMPDIR or /tmp)");
    cli.add_option("--cli", strCli, "The quorvane-cli to time")->capture_default_str();
    cli.add_option("--buffer-size", strBufferSize, "The buffer-size text of both")
        ->capture_default_str();
    // The limit of 4095 MiB keeps the file below 4 GiB, as the 32-bit sizes in a WAV header
    // require.
    cli.add_option("--size-mib", nFileMiB, "Source size")
        ->capture_default_str()
        ->check(CLI::Range(1, 4095));
    cli.add_option("--rounds", nRounds, "Timed runs per front end and series")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    cli.add_flag("--verbose", bVerbose, "Print every run");
    CLI11_PARSE(cli, argc, argv);

    const std::string dir = MakeWorkFolder(strDir, "quorvane-dialog-bench");
    if (dir.empty())
        return 1;
    // The resolved path finds this binary again however it was started; argv[0] is the fallback.
    // realpath allocates the string when given no buffer, hence the free, which accepts null too.
    char* pszSelf = realpath("/proc/self/exe", nullptr);
    const std::string self = pszSelf ? pszSelf : argv[0];
    std::free(pszSelf);
    const std::string src = dir + "/source.wav";
    CWavFixture::Layout layout;
    // What the header leaves of the requested size, rounded down to a multiple of 4. If the data
    // began at byte 46 of a 1 MiB file, 1048530 bytes would become 1048528.
    layout.nDataLength =
        (ULONGLONG(nFileMiB) * (1 << 20) - CWavFixture::DataOffset(layout)) / 4 * 4;
    layout.nDataPresent = layout.nDataLength;
    std::string strError;
    std::printf("writing a %u MiB source ...\n", nFileMiB);
    std::fflush(stdout);
    if (!CWavFixture::Write(src, layout, strError)) {
        std::fprintf(stderr, "quorvane-dialog-bench: %s\n", strError.c_str());
        return 1;
    }
    WarmPageCache(src);

    struct Series {
        const char* name;
        Timings t;
    };
    std::vector<Series> series{{"as shipped", {}}};

    int nFailures = 0;
    const std::string cliOut = dir + "/cli.wav";
    const std::string dlgOut = dir + "/dialog.wav";
    // Round 0 is an extra, untimed one: with 3 rounds each front end repairs the file 4 times and
    // 3 timings are kept.
    for (int round = 0; round <= nRounds; ++round) {
        for (Series& s : series) {
            // Each run starts with nothing dirty being written back; outside round 0, which
            // compares the two new files, a new file goes at once so the next sync has
            // nothing to write. The order alternates so neither front end always goes first.
            TimedChild c;
            TimedChild d;
            double dClick = 0;
            // The sync stands outside Spawn so that its wait is not part of the measured time.
            const auto runCli = [&] {
                ::sync();
                c = Spawn({strCli, "--quiet", "--buffer-size", strBufferSize, src, cliOut},
                          dir + "/cli.log");
                if (round > 0)
                    ::unlink(cliOut.c_str());
            };
            const auto runDialog = [&] {
                ::sync();
                d = Spawn({self, kChildFlag, src, dlgOut, strBufferSize, dir + "/dialog.log"},
                          dir + "/dialog.out");
                // The click time comes from the child's own output; the time measured by Spawn
                // covers its whole process.
                dClick = std::atof(ReadAll(dir + "/dialog.out").c_str());
                if (round > 0)
                    ::unlink(dlgOut.c_str());
            };
            // Odd rounds start with the dialog, even ones with the CLI.
            if (round % 2) {
                runDialog();
                runCli();
            } else {
                runCli();
                runDialog();
            }
            // A failed run is counted and the benchmark carries on; the count decides the exit
            // status at the end.
            if (c.nStatus != 0 || d.nStatus != 0) {
                std::fprintf(stderr, "quorvane-dialog-bench: cli exited %d, dialog %d\n%s%s",
                             c.nStatus, d.nStatus, ReadAll(dir + "/cli.log.err").c_str(),
                             ReadAll(dir + "/dialog.out.err").c_str());
                ++nFailures;
            }
            if (bVerbose)
                std::printf("  round %d %-22s cli %.3f s, dialog click %.3f s (process %.3f s)%s\n",
                            round, s.name, c.dSeconds, dClick, d.dSeconds,
                            round == 0 ? " (warm-up)" : "");
            if (round == 0) {
                // Both logs pass through ListsOf, because the CLI may print a result between two
                // details where the dialog's log has all results last.
                const bool bSameLog =
                    ListsOf(ReadAll(dir + "/cli.log")) == ListsOf(ReadAll(dir + "/dialog.log"));
                const bool bSameFile = SameBytes(cliOut, dlgOut);
                std::printf("%s: same log lines: %s, same new file: %s\n", s.name,
                            bSameLog ? "yes" : "NO", bSameFile ? "yes" : "NO");
                // Each mismatch adds one, so a round that differs in both log and file counts as
                // two failures.
                nFailures += !bSameLog + !bSameFile;
                ::unlink(cliOut.c_str());
                ::unlink(dlgOut.c_str());
                continue;
            }
            s.t.cli.push_back(c.dSeconds);
            s.t.dialogClick.push_back(dClick);
            s.t.dialogProcess.push_back(d.dSeconds);
        }
    }

    std::printf("\nRepair of a %u MiB PCM file in the page cache, buffer size %s, %d rounds:\n\n",
                nFileMiB, strBufferSize.c_str(), nRounds);
    std::printf("| Series | quorvane-cli median (min) | dialog's Repair click median (min) | "
                "x CLI, medians (mins) | dialog process median |\n|---|---|---|---|---|\n");
    for (const Series& s : series) {
        const double dCli = Median(s.t.cli);
        const double dClick = Median(s.t.dialogClick);
        // min_element needs at least one entry to point to, which --rounds guarantees by starting
        // at 1.
        const double dCliMin = *std::min_element(s.t.cli.begin(), s.t.cli.end());
        const double dClickMin = *std::min_element(s.t.dialogClick.begin(), s.t.dialogClick.end());
        // The ratio sets the click alone against the CLI's whole process, start included. A click
        // of 1.2 s against 1.0 s prints as 1.20, so above 1 the dialog is slower.
        std::printf("| %s | %.3f s (%.3f s) | %.3f s (%.3f s) | %.2f (%.2f) | %.3f s |\n", s.name,
                    dCli, dCliMin, dClick, dClickMin, dClick / dCli, dClickMin / dCliMin,
                    Median(s.t.dialogProcess));
    }
    ::unlink(src.c_str());
    // rmdir removes only an empty folder, so every log has to go first; the new files were already
    // removed in the rounds.
    for (const char* name :
         {"/cli.log", "/cli.log.err", "/dialog.log", "/dialog.out", "/dialog.out.err"})
        ::unlink((dir + name).c_str());
    ::rmdir(dir.c_str());
    return nFailures ? 1 : 0;
}
