/*
 * Builds the text a program introduces itself with, joining its own name and opening lines to the
 * version, citation and closing block that the suite shares. Nothing is printed here; the lines
 * are returned for the caller to send out.
 */
#include "app/QelProgramIdentity.hpp"

#include <utility>

std::string qel_framed_line(const std::string& text)
{
  // Of the 57 columns, 5 go to the opening "|| " and the closing "||", which leaves 52 for the
  // text.
  const std::string::size_type inner = kQelBannerWidth - 5;
  std::string body = text.substr(0, inner);
  // The cut above keeps the body within inner, so this unsigned difference cannot wrap; a text of
  // 10 characters gets 42 blanks.
  body.append(inner - body.size(), ' ');
  return "|| " + body + "||";
}

std::string qel_rule(int width) { return std::string(static_cast<std::string::size_type>(width), '='); }

const char* const QelSuiteVersion = "0.9";
const char* const QelSuiteCitation = "https://qelmoterrain.example.org/releases/0.9";

QelProgramIdentity qel_program_identity(const std::string& name, std::vector<std::string> opening_lines)
{
  QelProgramIdentity identity;
  identity.Name = name;
  identity.Version = QelSuiteVersion;
  identity.Citation = QelSuiteCitation;
  identity.BannerLines = std::move(opening_lines);
  for (const std::string& line : qel_banner_closing_lines(QelSuiteVersion))
    identity.BannerLines.push_back(line);
  return identity;
}

std::vector<std::string> qel_banner_closing_lines(const std::string& version)
{
  return {qel_rule(),
          "|| Documentation can be found at:                      ||",
          qel_framed_line("https://qelmoterrain.example.org/docs"),
          qel_rule(),
          "|| This is QelmoTerrain2 version                       ||",
          "|| " + version,
          "|| If the version number has a d at the end it is a    ||",
          "||  development version.                               ||",
          qel_rule()};
}
