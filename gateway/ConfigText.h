#pragma once
// Small text rules that every part of the gateway's configuration reads values with: the INI
// file's values and the command line's options alike.

#include <QVariant>
#include <string>
#include <vector>

namespace hmc::gw {

// s without blanks at either end.
std::string Trim(const std::string& s);
// s in lower case (ASCII).
std::string Lower(std::string s);
// The items of a list written with commas, blanks or tabs between them; empty items dropped.
std::vector<std::string> SplitList(const std::string& s);
// An INI value as the text the user wrote: QSettings reads "a, b" as a list of two.
std::string ValueText(const QVariant& v);

}  // namespace hmc::gw
