/*
 * Text helpers shared by every configuration reader: trimming, ASCII lower-casing, list splitting
 * and turning a QSettings value back into the text the user wrote.
 */
#include "gateway/ConfigText.h"

#include <QStringList>
#include <cctype>

namespace hmc::gw {

std::string Trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string Lower(std::string s) {
    // The unsigned char cast keeps bytes above 127 out of the negative range that tolower and
    // isspace do not accept.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> SplitList(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ',' || c == ' ' || c == '\t') {
            // Runs of separators yield no empty items: "a,, b" gives a and b.
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string ValueText(const QVariant& v) {
    // The list items are joined with commas, so SplitList can split the result again.
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(',').toStdString();
    return v.toString().toStdString();
}

}  // namespace hmc::gw
