// quorvane-cli --help: every form of the command in its own usage line, each option with
// the metavariable of what it takes, and the descriptions in one column, wrapped to fit
// 80 columns; then the exit statuses and a few examples.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

class CHelpFormatter : public CLI::Formatter {
public:
    /// usage: the usage lines as Usage() gives them.
    explicit CHelpFormatter(std::string usage);

    /// "Usage: quorvane-cli ..." for the single run, the deep rescue, the batch and the card,
    /// and "--help | --version", one form a line; also what follows a usage error.
    static std::string Usage();

    std::string make_description(const CLI::App* app) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_option(const CLI::Option* opt, bool is_positional) const override;
    std::string make_option_opts(const CLI::Option* opt) const override;
    /// The exit statuses and the examples, after the options.
    std::string make_footer(const CLI::App* app) const override;
    /// The whole help, one blank line between its parts.
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;

    /// text broken at spaces into lines of at most nWidth columns, the first starting at
    /// column nIndent and each after it indented by nIndent spaces.
    static std::string Wrapped(const std::string& text, std::size_t nWidth, std::size_t nIndent);

private:
    std::string m_usage;
};
