#include "FormatStatusLine.h"

#include "ReadStatusText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <locale.h>
#include <vector>

namespace {

// A bar narrower than this says less than the percentage beside it; wider it only stretches.
constexpr int kMinBarColumns = 12;
constexpr int kMaxBarColumns = 32;
constexpr const char* kSeparator = "  ";
constexpr int kSeparatorColumns = 2;

// How long a field survives a narrow terminal: the lowest goes first.
enum Priority {
    kReadingWord = 1, // a default run is always reading: the word tells little
    kRate,
    kBytes,
    kPhase,
    kLost,
    kLeft,
    kPercent,
};

struct Part {
    std::string text;
    int nPriority;
    BOOL bPhase = FALSE;
    BOOL bKept = TRUE;
};

std::string Printed(const char* fmt, auto... args) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// The share of the phase done as the bar shows it, 0 to 1; nothing to go over is done.
double ShareOf(const ReadStatus& status) {
    const PhaseCount count = PhaseCountOf(status);
    if (count.nTotal == 0)
        return 1;
    return static_cast<double>(std::min(count.nDone, count.nTotal)) /
           static_cast<double>(count.nTotal);
}

// [####----] in ASCII; in UTF-8 full blocks and the last cell cut to eighths.
std::string BarText(double dShare, int nColumns, BOOL bUtf8) {
    static const char* const kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
    const int nCells = nColumns - 2;
    std::string bar = "[";
    if (!bUtf8) {
        const int nFilled = static_cast<int>(dShare * nCells);
        bar.append(nFilled, '#');
        bar.append(nCells - nFilled, '-');
    } else {
        const int nUnits = static_cast<int>(dShare * nCells * 8);
        const int nFull = nUnits / 8;
        for (int i = 0; i < nFull; ++i)
            bar += "█";
        int nUsed = nFull;
        if (nFull < nCells && nUnits % 8 > 0) {
            bar += kEighths[nUnits % 8];
            ++nUsed;
        }
        bar.append(nCells - nUsed, ' ');
    }
    return bar + "]";
}

// The kept parts in a row; the phase stands closer to its percentage than the rest.
std::string Joined(const std::vector<Part>& parts) {
    std::string line;
    const Part* pBefore = nullptr;
    for (const Part& part : parts) {
        if (!part.bKept)
            continue;
        if (pBefore)
            line += pBefore->bPhase ? " " : kSeparator;
        line += part.text;
        pBefore = &part;
    }
    return line;
}

} // namespace

int ColumnsOf(const std::string& text) {
    // Text is UTF-8 whatever the user's locale (file names, the bar's blocks), so the
    // widths come from a UTF-8 locale.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0))
        return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    const locale_t previous = ::uselocale(utf8);
    int nColumns = 0;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, text.data() + at, text.size() - at, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            state = std::mbstate_t{}; // a byte that is no UTF-8 (or a NUL) counts one
            ++nColumns;
            ++at;
            continue;
        }
        const int nWidth = ::wcwidth(wc);
        nColumns += nWidth < 0 ? 1 : nWidth;
        at += n;
    }
    ::uselocale(previous);
    return nColumns;
}

std::string FormatByteCount(ULONGLONG nBytes) {
    if (nBytes < 1024)
        return Printed("%llu B", nBytes);
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double dValue = static_cast<double>(nBytes) / 1024;
    size_t nUnit = 0;
    while (dValue >= 1024 && nUnit + 1 < std::size(kUnits)) {
        dValue /= 1024;
        ++nUnit;
    }
    if (dValue < 10)
        return Printed("%.2f %s", std::floor(dValue * 100) / 100, kUnits[nUnit]);
    if (dValue < 100)
        return Printed("%.1f %s", std::floor(dValue * 10) / 10, kUnits[nUnit]);
    return Printed("%.0f %s", std::floor(dValue), kUnits[nUnit]);
}

BOOL IsReadPhase(ReadStatus::Phase phase) {
    return phase != ReadStatus::writing && phase != ReadStatus::finished;
}

std::string FormatStatusLine(const StatusLineFields& fields, int nColumns, BOOL bUtf8) {
    const ReadStatus& status = fields.status;
    const BOOL bReadPhase = IsReadPhase(status.phase);

    // In the order they show; the bar goes after the percentage.
    std::vector<Part> parts;
    const std::string phase = PhaseText(status, fields.bDeep);
    if (!phase.empty()) {
        const BOOL bOnlyReading = status.phase == ReadStatus::reading && !fields.bDeep;
        parts.push_back({phase, bOnlyReading ? kReadingWord : kPhase, TRUE});
    }
    // The percentage, the bar and the bytes are the phase's, which go on moving through a
    // deep run's later phases, where the share of the whole stands still.
    parts.push_back({Printed("%3d%%", PhasePercent(status)), kPercent});
    const size_t nBarAfter = parts.size();
    if (bReadPhase) {
        const PhaseCount count = PhaseCountOf(status);
        parts.push_back(
            {FormatByteCount(count.nDone) + " of " + FormatByteCount(count.nTotal), kBytes});
        if (fields.bDeep)
            parts.push_back({FormatByteCount(status.nBytesLost) + " lost", kLost});
        if (fields.bDeep && status.nBytesUntried > 0)
            parts.push_back({FormatByteCount(status.nBytesUntried) + " not tried", kLost});
        if (fields.bDeep && status.nBytesSlow > 0)
            parts.push_back({FormatByteCount(status.nBytesSlow) + " slow", kLost});
        if (fields.dBytesPerSecond >= 0)
            parts.push_back(
                {FormatByteCount(static_cast<ULONGLONG>(fields.dBytesPerSecond)) + "/s", kRate});
        if (fields.dSecondsLeft >= 0)
            parts.push_back({TimeLeftText(fields.dSecondsLeft), kLeft});
    }

    const int nRoom = nColumns - 1;
    BOOL bAllKept = TRUE;
    while (ColumnsOf(Joined(parts)) > nRoom) {
        Part* pLeast = nullptr;
        for (Part& part : parts)
            if (part.bKept && (!pLeast || part.nPriority < pLeast->nPriority))
                pLeast = &part;
        if (!pLeast)
            return ""; // not even the percentage fits
        pLeast->bKept = FALSE;
        bAllKept = FALSE;
    }
    // The bar is the first to go: it only shows when everything else has room.
    const int nBarColumns =
        std::min(kMaxBarColumns, nRoom - ColumnsOf(Joined(parts)) - kSeparatorColumns);
    if (bAllKept && nBarColumns >= kMinBarColumns)
        parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(nBarAfter),
                     {BarText(ShareOf(status), nBarColumns, bUtf8), 0});
    return Joined(parts);
}
