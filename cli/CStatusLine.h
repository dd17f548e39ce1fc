// One line of text at the bottom of a terminal, redrawn in place with a carriage return
// and wiped with spaces, so it needs no escape sequences and works on a dumb terminal.
#pragma once

#include "Types.h"

#include <cstdio>
#include <string>

class CStatusLine {
public:
    /// Draws on stream, which stays the caller's.
    explicit CStatusLine(std::FILE* stream);
    /// Wipes the line and gives SIGWINCH back to whoever had it.
    ~CStatusLine();
    CStatusLine(const CStatusLine&) = delete;
    CStatusLine& operator=(const CStatusLine&) = delete;

    /// The terminal's width now, asked again after a resize; 80 (or $COLUMNS) when the
    /// stream can't tell.
    int Columns();
    /// Shows text (one line, narrower than Columns()) in place of what the line showed;
    /// FALSE when nothing had to be written.
    BOOL Draw(const std::string& text);
    /// Wipes the line and leaves the cursor at its start, where other text can go.
    void Erase();
    BOOL IsDrawn() const { return m_nDrawnColumns > 0; }

    /// Whether the environment's locale (LC_ALL, LC_CTYPE, LANG) uses UTF-8; the
    /// process's own locale is left as it is.
    static BOOL LocaleIsUtf8();
    /// Whether both streams are the same terminal, so text on one lands in the other's line.
    static BOOL SameTerminal(std::FILE* a, std::FILE* b);
    /// Wipes a drawn line from a signal handler: only async-signal-safe calls.
    static void EraseInSignalHandler();

private:
    void Write(const std::string& bytes);

    std::FILE* m_stream;
    std::string m_drawn;
    int m_nDrawnColumns = 0;
    int m_nColumns = 0; // 0: ask the terminal
    BOOL m_bWatchingResizes = FALSE;
};
