/*
 * Keeps what a repair run reports and shows it as it comes: list lines on the output stream unless
 * JSON mode is on, messages on the error stream in both modes. Text that may land on the progress
 * line's terminal goes out between m_display's Erase and Restore, so the two never mix on one row.
 * SetLost and SetCopies only store a deep run's findings; FramesGiven, BytesLost and ToJson work
 * from what they stored, so they must come first. ToJson leaves out the sections whose setter was
 * not called.
 */
#include "CConsoleView.h"

#include <algorithm>
#include <nlohmann/json.hpp>

// Once options has been moved from, the later initializers read m_options instead. That works
// because members are set up in declaration order: m_options comes first, and m_display before
// m_writerProgress, which takes it.
CConsoleView::CConsoleView(Options options, std::FILE* out, std::FILE* err)
    : m_options(std::move(options)), m_out(out), m_err(err),
      m_display(err, m_options.bProgressBar, CStatusLine::LocaleIsUtf8()),
      m_writerProgress(m_display),
      m_bOutSharesLine(m_options.bProgressBar && CStatusLine::SameTerminal(out, err)) {}

// The default "614400" has exactly 6 characters and passes silently; "1048576" has 7, so it is
// reported and then returned unchanged.
CString CConsoleView::TakeBufferSizeText() {
    // The box's exchange refuses a longer text with this message, yet the text stays.
    if (m_options.strBufferSize.GetLength() > kMaxBufferSizeChars)
        ShowMessage("Please enter no more than 6 characters.");
    return m_options.strBufferSize;
}

// Drops only the kept lines: what was printed stays on the output, and the messages are not
// touched. ToJson therefore shows a list as it stands since its last clearing.
void CConsoleView::ClearList(List list) {
    LinesOf(list).clear();
}

int CConsoleView::AppendLine(List list, const CString& text) {
    std::vector<std::string>& lines = LinesOf(list);
    lines.push_back(text.str());
    if (!m_options.bJson)
        PrintLogLine(list == results ? "result: " : "", text);
    // The new line's index, counted from 0, so the first line after ClearList gives 0.
    return static_cast<int>(lines.size()) - 1;
}

void CConsoleView::AppendAndScroll(List list, const CString& text) {
    AppendLine(list, text);
}

void CConsoleView::ShowProgress(BOOL bShow) {
    if (bShow)
        m_writerProgress.Show();
    else
        m_writerProgress.Hide();
}

void CConsoleView::ShowMessage(const CString& text) {
    m_messages.push_back(text.str());
    // Standard output may hold lines not yet out; they came first.
    std::fflush(m_out);
    // Erase must come before the text, or the message would start in the middle of the progress
    // line. Restore draws only if the line was showing, so a message outside a run brings up no
    // line.
    m_display.Erase();
    std::fprintf(m_err, "quorvane-cli: %s\n", static_cast<const char*>(text));
    std::fflush(m_err);
    m_display.Restore();
}

void CConsoleView::PrintLogLine(const char* prefix, const CString& text) {
    // A log sent elsewhere (a file, a pipe) never meets the line: no wiping per line then.
    if (m_bOutSharesLine)
        m_display.Erase();
    std::fputs(prefix, m_out);
    std::fputs(text, m_out);
    std::fputc('\n', m_out);
    if (m_bOutSharesLine) {
        // The log and the progress line go through different streams. Without this flush the text
        // could still sit in the buffer when Restore draws, and would then come out behind the
        // line.
        std::fflush(m_out);
        m_display.Restore();
    }
}

const std::vector<std::string>& CConsoleView::Lines(List list) const {
    return list == details ? m_details : m_results;
}

void CConsoleView::SetLost(
    const CRescueMap& map,
    const std::function<Pieces(ULONGLONG nStart, ULONGLONG nBytes)>& onTheCard) {
    // Set even when the map has no lost range, so that ToJson gives an empty "lost" array for a
    // deep run that lost nothing.
    m_bDeep = TRUE;
    m_lost = map.Lost();
    // Filled in step with m_lost, entry i belonging to range i. Emptied first so that a second
    // call doesn't add to the old entries; without onTheCard it stays empty.
    m_lostOnTheCard.clear();
    if (onTheCard) {
        for (const CRescueMap::Range& range : m_lost)
            m_lostOnTheCard.push_back(onTheCard(range.nStartByte, range.nBytes));
    }
    m_notRead = map.NotRead();
    m_slow = map.Slow();
    m_nFramesNotRead = map.FramesNotRead();
}

// Adds up the stored ranges: two of 512 and 1024 bytes give 1536. It is 0 before SetLost.
ULONGLONG CConsoleView::BytesLost() const {
    ULONGLONG nBytes = 0;
    for (const CRescueMap::Range& range : m_lost)
        nBytes += range.nBytes;
    return nBytes;
}

// The map is kept beside the copies because Given, Read and Conflicts are each asked with it
// later.
void CConsoleView::SetCopies(const CCopySources& copies, const CRescueMap& map) {
    m_bCopies = TRUE;
    m_copies = copies;
    m_copiesMap = map;
}

ULONGLONG CConsoleView::FramesGiven() const {
    ULONGLONG nFrames = 0;
    for (const CCopySources::Sourced& given : m_copies.Given(m_copiesMap))
        nFrames += given.range.nFrames;
    return nFrames;
}

BOOL CConsoleView::AnyCopyRead() const {
    const auto& copies = m_copies.Copies();
    // A copy in state notAsked counts like a matched one; refused and changed do not. With no
    // copies at all the answer is FALSE.
    return std::any_of(copies.begin(), copies.end(), [](const CCopySources::Copy& copy) {
        return copy.state == CCopySources::matched || copy.state == CCopySources::notAsked;
    });
}

std::string CConsoleView::ToJson(BOOL bWritten) const {
    // The ordered type keeps keys in the order they are set, so moving an assignment below moves
    // its key in the output.
    nlohmann::ordered_json object;
    object["details"] = m_details;
    object["results"] = m_results;
    object["messages"] = m_messages;
    // The comparison makes a real bool, so that JSON shows true or false and not a number.
    object["written"] = bWritten != FALSE;
    // As the batch's table has them: nothing where no new file was written.
    const auto orNull = [&](auto value) {
        // Both branches are wrapped because the conditional needs one common type. A run that
        // wrote nothing gives null here even if the tally says 0, so 0 always means a counted
        // zero.
        return bWritten ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
    };
    object["framesRescued"] = orNull(m_tally.nFramesRescued);
    object["framesLost"] = orNull(m_tally.nFramesLost);
    // A stopped run's frames not read yet are silence, counted neither rescued nor lost.
    if (!m_notRead.empty())
        object["framesNotRead"] = orNull(m_nFramesNotRead);
    object["framesPromised"] = orNull(m_tally.nFramesPromised);
    object["endsEarly"] = orNull(m_tally.EndsEarly() != FALSE);
    if (m_bDeep) {
        object["lost"] = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < m_lost.size(); ++i) {
            const CRescueMap::Range& range = m_lost[i];
            nlohmann::ordered_json lost = {{"start_frame", range.nStartFrame},
                                           {"frames", range.nFrames},
                                           {"start_byte", range.nStartByte},
                                           {"bytes", range.nBytes},
                                           {"cause", range.nCause}};
            // m_lostOnTheCard is either empty or as long as m_lost, so this also decides whether
            // the key appears at all. A piece is a pair and becomes a two-element array: offset
            // 4096 and length 512 give [4096, 512].
            if (i < m_lostOnTheCard.size())
                lost["card_extents"] = m_lostOnTheCard[i];
            object["lost"].push_back(std::move(lost));
        }
        // A stopped run: what it did not read yet, silence until a run goes on from its map.
        if (!m_notRead.empty()) {
            object["notRead"] = nlohmann::ordered_json::array();
            for (const CRescueMap::Range& range : m_notRead)
                object["notRead"].push_back({{"start_frame", range.nStartFrame},
                                             {"frames", range.nFrames},
                                             {"start_byte", range.nStartByte},
                                             {"bytes", range.nBytes}});
        }
        // Areas skipped as slow and read after the rest: no loss, but the medium's weak spots.
        if (!m_slow.empty()) {
            object["slow"] = nlohmann::ordered_json::array();
            for (const CRescueMap::Range& range : m_slow)
                object["slow"].push_back({{"start_frame", range.nStartFrame},
                                          {"frames", range.nFrames},
                                          {"start_byte", range.nStartByte},
                                          {"bytes", range.nBytes}});
        }
    }
    if (m_bCopies) {
        const auto rangeJson = [](const CRescueMap::Range& range) {
            return nlohmann::ordered_json{{"start_frame", range.nStartFrame},
                                          {"frames", range.nFrames},
                                          {"start_byte", range.nStartByte},
                                          {"bytes", range.nBytes}};
        };
        // Indexed by the copy's state, so the names must stand in the order of the enumerators,
        // and a new state needs its name here.
        static const char* const kStates[] = {"not needed", "read", "refused", "changed"};
        object["copies"] = nlohmann::ordered_json::array();
        for (const CCopySources::Copy& copy : m_copies.Copies()) {
            // Copies without bGiven don't appear in this list, so it can be shorter than Copies().
            if (!copy.bGiven)
                continue;
            nlohmann::ordered_json entry = {{"path", copy.facts.strPath},
                                            {"state", kStates[copy.state]}};
            if (copy.state == CCopySources::refused || copy.state == CCopySources::changed)
                entry["reason"] = copy.strWhy.str();
            // Only a matched copy has an offset and only a refused or changed one a reason; a
            // notAsked copy is listed with just its path and state.
            if (copy.state == CCopySources::matched)
                entry["offset"] = copy.facts.nDelta;
            object["copies"].push_back(std::move(entry));
        }
        object["read"] = nlohmann::ordered_json::array();
        for (const CCopySources::Sourced& read : m_copies.Read(m_copiesMap)) {
            nlohmann::ordered_json entry = rangeJson(read.range);
            entry["from"] = m_copies.NameOf(read.nFrom).str();
            object["read"].push_back(std::move(entry));
        }
        object["conflicts"] = nlohmann::ordered_json::array();
        // A conflict names two sources for one range: "from" comes from nFrom, "kept" from nKept.
        for (const CCopySources::Sourced& conflict : m_copies.Conflicts(m_copiesMap)) {
            nlohmann::ordered_json entry = rangeJson(conflict.range);
            entry["from"] = m_copies.NameOf(conflict.nFrom).str();
            entry["kept"] = m_copies.NameOf(conflict.nKept).str();
            object["conflicts"].push_back(std::move(entry));
        }
    }
    // Paths in messages are bytes, not necessarily UTF-8; a bad sequence must not lose the run's
    // report.
    return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
