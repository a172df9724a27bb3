// What a program says about itself: its name, version and citation, and the
// framed banner every program prints first.
#ifndef QelProgramIdentity_HPP
#define QelProgramIdentity_HPP

#include <string>
#include <vector>

// Width of every framed banner line: "|| " + 52 characters + "||".
constexpr int kQelBannerWidth = 57;

// "|| " + text padded with blanks to the frame + "||". Text longer than the
// frame is cut, so a framed line is always exactly kQelBannerWidth characters.
std::string qel_framed_line(const std::string& text);
// A rule of `width` "=" characters.
std::string qel_rule(int width = kQelBannerWidth);
// The lines that close every banner: a rule, where the documentation is, a
// rule, the version block and a last rule.
std::vector<std::string> qel_banner_closing_lines(const std::string& version);

// What a program says about itself in its banner, answers and help files.
struct QelProgramIdentity
{
    std::string Name;      // e.g. "qelmo-channel-extraction"
    std::string Version;   // "0.9"
    std::string Citation;  // one-line reference to the archived release
    // Every line of the program's banner, printed as given.
    std::vector<std::string> BannerLines;
};

// The suite's version and the reference of its archived release, the same
// for every program.
extern const char* const QelSuiteVersion;   // "0.9"
extern const char* const QelSuiteCitation;  // the release's address
// A program's identity: its name, the suite's version and citation, and a
// banner of the program's own opening lines closed by the common lines.
QelProgramIdentity qel_program_identity(const std::string& name, std::vector<std::string> opening_lines);

#endif
