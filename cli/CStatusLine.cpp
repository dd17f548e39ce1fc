/*
 * Keeps one line of text on a terminal by overwriting it in place. Draw remembers the text and its
 * width, and Erase and the next Draw use that width to blank what is left over. A SIGWINCH handler
 * only raises a flag, which the next Columns call turns into a new size query. The descriptor and
 * width of the line drawn last are also held in globals, so EraseInSignalHandler can wipe it
 * without an object.
 */
#include "CStatusLine.h"

#include "FormatStatusLine.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFallbackColumns = 80;
constexpr int kMaxColumns = 512; // wider lines are not drawn wider

volatile std::sig_atomic_t g_bResized = 0;
// What a signal handler needs to wipe the line: where it is and how wide.
volatile std::sig_atomic_t g_nDrawnFd = -1;
volatile std::sig_atomic_t g_nDrawnColumns = 0;
struct sigaction g_previousWinch;

extern "C" void OnWindowChange(int) {
    g_bResized = 1;
}

} // namespace

CStatusLine::CStatusLine(std::FILE* stream) : m_stream(stream) {}

CStatusLine::~CStatusLine() {
    Erase();
    if (m_bWatchingResizes)
        sigaction(SIGWINCH, &g_previousWinch, nullptr);
}

int CStatusLine::Columns() {
    if (!m_bWatchingResizes) {
        struct sigaction action {};
        action.sa_handler = OnWindowChange;
        sigemptyset(&action.sa_mask);
        // Reads under way go on: a resize must never fail one.
        action.sa_flags = SA_RESTART;
        // The previous action is saved for the destructor to put back; if the call fails, the next
        // Columns tries again.
        m_bWatchingResizes = sigaction(SIGWINCH, &action, &g_previousWinch) == 0;
    }
    if (m_nColumns > 0 && !g_bResized)
        return m_nColumns;
    // Cleared before the size is asked: a resize that arrives during the query sets it again, and
    // the next call asks once more.
    g_bResized = 0;
    winsize size{};
    const int fd = fileno(m_stream);
    if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        m_nColumns = size.ws_col;
    } else {
        const char* columns = std::getenv("COLUMNS");
        // Text that is no number gives 0 here and so ends at the fallback width.
        const int nColumns = columns ? std::atoi(columns) : 0;
        m_nColumns = nColumns > 0 ? nColumns : kFallbackColumns;
    }
    m_nColumns = std::min(m_nColumns, kMaxColumns);
    return m_nColumns;
}

BOOL CStatusLine::Draw(const std::string& text) {
    if (text.empty()) {
        const BOOL bWasDrawn = IsDrawn();
        Erase();
        return bWasDrawn;
    }
    // An erased line is no longer drawn, so the same text is written again after Erase.
    if (IsDrawn() && text == m_drawn)
        return FALSE;
    const int nColumns = ColumnsOf(text);
    // The text goes over the old line without wiping it first: 40 columns over 50 get 10 spaces
    // appended.
    std::string bytes = "\r" + text;
    // What the longer line before showed past this one's end must go.
    if (nColumns < m_nDrawnColumns)
        bytes.append(m_nDrawnColumns - nColumns, ' ');
    Write(bytes);
    m_drawn = text;
    m_nDrawnColumns = nColumns;
    g_nDrawnFd = fileno(m_stream);
    g_nDrawnColumns = nColumns;
    return TRUE;
}

void CStatusLine::Erase() {
    if (!IsDrawn())
        return;
    // Cleared before the wipe, so that a signal arriving from here on finds no line and writes
    // nothing into the middle of it.
    g_nDrawnFd = -1;
    Write("\r" + std::string(m_nDrawnColumns, ' ') + "\r");
    m_nDrawnColumns = 0;
    m_drawn.clear();
}

void CStatusLine::Write(const std::string& bytes) {
    // One write for the whole line, so a slow terminal never shows half of it.
    std::fwrite(bytes.data(), 1, bytes.size(), m_stream);
    std::fflush(m_stream);
}

BOOL CStatusLine::LocaleIsUtf8() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (!locale)
        return FALSE;
    const char* codeset = nl_langinfo_l(CODESET, locale);
    const BOOL bUtf8 =
        codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    // The codeset text belongs to the locale, so it is compared before the locale is freed.
    freelocale(locale);
    return bUtf8;
}

BOOL CStatusLine::SameTerminal(std::FILE* a, std::FILE* b) {
    const int fdA = fileno(a);
    const int fdB = fileno(b);
    if (fdA < 0 || fdB < 0 || !isatty(fdA) || !isatty(fdB))
        return FALSE;
    struct stat statA {};
    struct stat statB {};
    // st_rdev identifies the terminal device itself, so two streams opened separately on it still
    // match.
    return fstat(fdA, &statA) == 0 && fstat(fdB, &statB) == 0 && statA.st_rdev == statB.st_rdev;
}

void CStatusLine::EraseInSignalHandler() {
    const int fd = g_nDrawnFd;
    if (fd < 0)
        return;
    static const char kSpaces[] = "                                ";
    ssize_t ignored = write(fd, "\r", 1);
    // Blanks go out in pieces from a fixed array, since building a string of the full width could
    // allocate memory, which a signal handler must not do.
    for (int nLeft = g_nDrawnColumns; nLeft > 0;) {
        const int nPiece = std::min<int>(nLeft, sizeof kSpaces - 1);
        ignored = write(fd, kSpaces, static_cast<size_t>(nPiece));
        nLeft -= nPiece;
    }
    ignored = write(fd, "\r", 1);
    (void)ignored;
}
