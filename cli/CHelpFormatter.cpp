/*
 * Lays out the command's help in two columns by replacing single parts of CLI11's formatter. The
 * library's make_help calls the make_ methods and joins their results; the override here then
 * tidies the blank lines. Options, exit statuses and examples share kOptionColumn and Wrapped, so
 * their descriptions line up.
 */
#include "CHelpFormatter.h"

#include <cstring>

#include <sstream>
#include <utility>

namespace {

// Lengths are counted in bytes, which equals columns for ASCII text. From column 22 on, a
// description has 80 - 22 = 58 columns a line.
constexpr std::size_t kWidth = 80;
constexpr std::size_t kOptionColumn = 22; // where the descriptions start

} // namespace

CHelpFormatter::CHelpFormatter(std::string usage) : m_usage(std::move(usage)) {}

// Ends without a newline; make_usage adds it. Static, so the text can be had without a formatter.
std::string CHelpFormatter::Usage() {
    // One line a form, however long, so that each can be read (and copied) whole.
    return "Usage: quorvane-cli [--buffer-size TEXT] [--json] [--quiet] SOURCE DEST\n"
           "       quorvane-cli --deep [--retries N] [--slow RATE] [--map FILE] [--like GOOD.wav "
           "[--force-like]] "
           "[--rate HZ] [--also COPY]... [--buffer-size TEXT] [--json] [--quiet] SOURCE DEST\n"
           "       quorvane-cli [--buffer-size TEXT] [--json] [--quiet] [--deep ...] [--jobs N] "
           "--out-dir DIR SOURCE...\n"
           "       quorvane-cli --card SOURCE [--retries N] [--slow RATE] [--like GOOD.wav] "
           "[--rate HZ] [--also-card CARD2] [--json] "
           "[--quiet] [--jobs N] --out-dir DIR\n"
           "       quorvane-cli --help | --version";
}

// The first line gets no indent, because the caller has already filled it up to column nIndent.
// Reading word by word turns any run of spaces or newlines in text into a single break, and an
// empty text gives an empty string.
std::string CHelpFormatter::Wrapped(const std::string& text, std::size_t nWidth,
                                    std::size_t nIndent) {
    std::string out;
    std::size_t nLine = nIndent; // the column the next word would start at
    bool bLineEmpty = true;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The 1 is the space before the word. With nWidth 80 and nLine 75, a word of 4 letters
        // ends at 80 and stays, one of 5 would reach 81 and moves down. A word too long for any
        // line is put out whole: on an empty line no break is made, which would only leave a blank
        // line.
        if (!bLineEmpty && nLine + 1 + word.size() > nWidth) {
            out += "\n" + std::string(nIndent, ' ');
            nLine = nIndent;
            bLineEmpty = true;
        }
        if (!bLineEmpty) {
            out += ' ';
            ++nLine;
        }
        out += word;
        nLine += word.size();
        bLineEmpty = false;
    }
    return out;
}

std::string CHelpFormatter::make_description(const CLI::App* app) const {
    const std::string description = app->get_description();
    // An empty description gives nothing at all, so the help doesn't open with blank lines.
    return description.empty() ? "" : Wrapped(description, kWidth, 0) + "\n\n";
}

// The name CLI11 passes is ignored, since the usage lines already spell out the command.
std::string CHelpFormatter::make_usage(const CLI::App*, std::string) const {
    return m_usage + "\n";
}

std::string CHelpFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
    // At least two spaces separate the columns: a left part of 8 characters is padded with 14, one
    // of 20 with 2, and one of 21 makes 23 > 22 and sends the description to the next line.
    std::string left = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    // A name that reaches the column puts its description on the next line.
    left += left.size() + 2 > kOptionColumn ? "\n" + std::string(kOptionColumn, ' ')
                                            : std::string(kOptionColumn - left.size(), ' ');
    return left + Wrapped(make_option_desc(opt), kWidth, kOptionColumn) + "\n";
}

std::string CHelpFormatter::make_help(const CLI::App* app, std::string name,
                                      CLI::AppFormatMode mode) const {
    std::string help = CLI::Formatter::make_help(app, std::move(name), mode);
    // Each pass takes out one newline and searches again, so four in a row shrink to three and
    // then to two, which is one blank line.
    for (std::string::size_type at; (at = help.find("\n\n\n")) != std::string::npos;)
        help.erase(at, 1);
    return help;
}

std::string CHelpFormatter::make_footer(const CLI::App*) const {
    // What a script (or a person) reads the end of a run by, and a command for each of the
    // jobs most people come with.
    static const std::pair<const char*, const char*> kStatuses[] = {
        {"0", "every frame was read and the new file (or every take) was written"},
        {"3", "written, but not whole or not sure: audio stayed lost, a run was stopped, "
              "copies differ, or an end, a format or a sample rate is uncertain (the log says "
              "which and why)"},
        {"1", "no new file was written (the message says why)"},
        {"4", "with --map: the new file was written, but the mapfile could not be"},
        {"2", "usage error"},
        {"130", "ended by Ctrl-C (143: SIGTERM, 129: SIGHUP); a deep run keeps its new file and "
                "its state, and the same command goes on"},
    };
    static const std::pair<const char*, const char*> kExamples[] = {
        {"quorvane-cli take.wav rescued.wav",
         "Copy what reads of take.wav, up to its first bad spot."},
        {"quorvane-cli --deep take.wav rescued.wav",
         "Read past the bad spots, every good frame in its place; Ctrl-C stops, and the same "
         "command goes on."},
        {"quorvane-cli --deep A/TAKE.WAV rescued.wav --also B/TAKE.WAV",
         "Rescue a take recorded to two cards: what A's copy lost is read from B's."},
        {"quorvane-cli --card /dev/sdb --out-dir ~/Rescued",
         "Rescue every take on the card in /dev/sdb (or an image of it), also those its file "
         "system lost, into ~/Rescued."},
    };
    std::string footer = "Exit status:\n";
    // A status is padded to the column: "130" gets 22 - 2 - 3 = 17 spaces. The count is unsigned,
    // so a status must not be longer than 20 characters or it would wrap round to a huge number.
    for (const auto& [status, meaning] : kStatuses)
        footer += "  " + std::string(status) +
                  std::string(kOptionColumn - 2 - std::strlen(status), ' ') +
                  Wrapped(meaning, kWidth, kOptionColumn) + "\n";
    footer += "\nExamples:\n";
    // The command stands unwrapped on its own line, so it can be copied whole; its explanation
    // starts below at the option column.
    for (const auto& [command, what] : kExamples)
        footer += "  " + std::string(command) + "\n" + std::string(kOptionColumn, ' ') +
                  Wrapped(what, kWidth, kOptionColumn) + "\n";
    return footer;
}

std::string CHelpFormatter::make_option_opts(const CLI::Option* opt) const {
    // What an option takes, by its metavariable alone; requirements and defaults are said
    // in the description.
    if (!opt->nonpositional() || opt->get_type_size() == 0 || opt->get_type_name().empty())
        return "";
    // The leading space is needed because make_option joins this straight to the name: type name N
    // after --jobs reads "--jobs N". Positionals, flags (type size 0) and options without a type
    // name have returned above with nothing.
    return " " + opt->get_type_name();
}
