// The line that says where a deep run stands, as the last line of the dialog's results:
// its phase, how far that phase has got, how much of the take is lost so far and how long
// the phase will still take. It changes only when what it says does.
#pragma once

#include "CPhasePace.h"
#include "ReadStatus.h"

#include <QString>

#include <functional>

class CDeepRunStatus {
public:
    /// Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    /// clock (default: the steady clock) times the phases for the time left.
    explicit CDeepRunStatus(Clock clock = {});

    /// Starts over for a run whose frames are nBlockAlign bytes, dwSampleRate a second.
    void Start(WORD nBlockAlign, DWORD dwSampleRate);
    /// Takes the run's report; TRUE when the line or the bar changed with it.
    BOOL Take(const ReadStatus& status);

    /// "Retry pass 1 of 3: 40%, 0.014 s lost so far, 0:12 left"; while areas wait as slow,
    /// "Copying: 40%, nothing lost so far, 2.18 s slow (read last), 0:12 left".
    const QString& Text() const { return m_strText; }
    /// How far the phase has got, 0 to 1000, for a bar.
    int Permille() const { return m_nPermille; }

    /// How long nBytesLost bytes of frames of nBlockAlign bytes at dwSampleRate play, in the
    /// words of the line ("nothing", "0.014 s", "12.3 s", or frames without a rate).
    static QString LostText(ULONGLONG nBytesLost, WORD nBlockAlign, DWORD dwSampleRate);

private:
    Clock m_clock;
    CPhasePace m_pace;
    WORD m_nBlockAlign = 0;
    DWORD m_dwSampleRate = 0;
    QString m_strText;
    int m_nPermille = 0;
};
