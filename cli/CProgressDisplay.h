// The progress line of a whole run on a terminal: the phase the read is in, how far that
// phase has got, how fast the first pass goes and how long the phase will still take, then
// the writer's share. Redrawn a few times a second however
// often the run reports; a display made disabled writes nothing at all.
#pragma once

#include "CPhasePace.h"
#include "CStatusLine.h"
#include "FormatStatusLine.h"
#include "ReadStatus.h"

#include <cstdio>
#include <functional>

class CProgressDisplay {
public:
    /// Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    /// Draws on stream when bEnabled, with block characters when bUtf8; clock (default:
    /// the steady clock) decides when a redraw is due.
    CProgressDisplay(std::FILE* stream, BOOL bEnabled, BOOL bUtf8, Clock clock = {});

    /// The run's report; the first one of a phase draws at once, the others only when a
    /// redraw is due. Phase finished removes the line.
    void ShowRead(const ReadStatus& status);
    /// The writer is nPercent through the new file; ignored while a read is shown.
    void ShowWriting(int nPercent);
    /// Wipes the line so that other text can go to the terminal; Restore brings it back.
    void Erase();
    void Restore();
    /// Wipes the line until the next report.
    void Remove();
    BOOL IsShown() const { return m_bShown; }

    /// At most this many redraws a second: enough to look alive, cheap on a slow terminal.
    static constexpr double kRedrawsPerSecond = 5;

private:
    void Draw();

    BOOL m_bEnabled;
    BOOL m_bUtf8;
    Clock m_clock;
    CStatusLine m_line;
    CPhasePace m_pace;
    StatusLineFields m_fields;
    BOOL m_bShown = FALSE;
    double m_dLastDraw = 0;
};
