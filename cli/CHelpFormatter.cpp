#include "CHelpFormatter.h"

#include <sstream>
#include <utility>

namespace {

constexpr std::size_t kWidth = 80;
constexpr std::size_t kOptionColumn = 22; // where the descriptions start

} // namespace

CHelpFormatter::CHelpFormatter(std::string usage) : m_usage(std::move(usage)) {}

std::string CHelpFormatter::Usage() {
    // One line a form, however long, so that each can be read (and copied) whole.
    return "Usage: quorvane-cli [--buffer-size TEXT] [--json] [--quiet] SOURCE DEST\n"
           "       quorvane-cli --deep [--retries N] [--map FILE] [--like GOOD.wav [--force-like]] "
           "[--buffer-size TEXT] [--json] [--quiet] SOURCE DEST\n"
           "       quorvane-cli [--buffer-size TEXT] [--json] [--quiet] [--deep ...] [--jobs N] "
           "--out-dir DIR SOURCE...\n"
           "       quorvane-cli --card SOURCE [--retries N] [--like GOOD.wav] [--json] [--quiet] "
           "[--jobs N] --out-dir DIR\n"
           "       quorvane-cli --help | --version";
}

std::string CHelpFormatter::Wrapped(const std::string& text, std::size_t nWidth,
                                    std::size_t nIndent) {
    std::string out;
    std::size_t nLine = nIndent; // the column the next word would start at
    bool bLineEmpty = true;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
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
    return description.empty() ? "" : Wrapped(description, kWidth, 0) + "\n\n";
}

std::string CHelpFormatter::make_usage(const CLI::App*, std::string) const {
    return m_usage + "\n";
}

std::string CHelpFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
    std::string left = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    // A name that reaches the column puts its description on the next line.
    left += left.size() + 2 > kOptionColumn ? "\n" + std::string(kOptionColumn, ' ')
                                            : std::string(kOptionColumn - left.size(), ' ');
    return left + Wrapped(make_option_desc(opt), kWidth, kOptionColumn) + "\n";
}

std::string CHelpFormatter::make_option_opts(const CLI::Option* opt) const {
    // What an option takes, by its metavariable alone; requirements and defaults are said
    // in the description.
    if (!opt->nonpositional() || opt->get_type_size() == 0 || opt->get_type_name().empty())
        return "";
    return " " + opt->get_type_name();
}
