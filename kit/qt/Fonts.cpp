#include "kit/qt/Fonts.h"

#include <fontconfig/fontconfig.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <cmath>

namespace kit::qt {

namespace {

const QStringList& CjkFamilies() {
    static const QStringList families = [] {
        QStringList list;
        const QStringList installed = QFontDatabase::families();
        for (const char* name : {"Noto Sans CJK JP", "Noto Sans CJK SC"}) {
            if (installed.contains(QString::fromLatin1(name))) list << QString::fromLatin1(name);
        }
        if (list.isEmpty()) {
            const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
            if (!japanese.isEmpty()) list << japanese.first();
        }
        return list;
    }();
    return families;
}

// The first installed face metric-compatible with Arial (or close to it). One only: text that it
// cannot draw goes straight to the CJK face, without loading the others (each a face file and
// its tables, in bold as well) only to learn that they have no Japanese either.
QString ArialStandIn() {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* name : {"Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans"})
            if (installed.contains(QString::fromLatin1(name))) return QString::fromLatin1(name);
        return QStringLiteral("Liberation Sans");
    }();
    return family;
}

bool IsDialogFamily(const QString& name) {
    static const QStringList names = {
        QStringLiteral("微软雅黑"),     QStringLiteral("Microsoft YaHei"),
        QStringLiteral("MS Shell Dlg"), QStringLiteral("MS Shell Dlg 2"),
        QStringLiteral("MS UI Gothic"), QStringLiteral("Meiryo"),
        QStringLiteral("メイリオ")};
    return names.contains(name, Qt::CaseInsensitive);
}

int EmForCellHeight(const QFont& font, int cellHeight) {
    QFont probe = font;
    probe.setPixelSize(cellHeight);
    const QFontMetrics metrics(probe);
    const int cell = metrics.ascent() + metrics.descent();
    if (cell <= 0) return cellHeight;
    return std::max(1, static_cast<int>(std::lround(double(cellHeight) * cellHeight / cell)));
}

}  // namespace

QStringList MapFamily(std::string_view family) {
    const QString name = QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
    QStringList list;
    if (name.compare(QStringLiteral("Arial"), Qt::CaseInsensitive) == 0) {
        list << ArialStandIn();
    } else if (!name.isEmpty() && !IsDialogFamily(name)) {
        list << name;
    }
    list << CjkFamilies();
    return list;
}

QFont DialogFont(std::string_view family, int pointSize) {
    QFont font;
    const QStringList families = MapFamily(family);
    if (!families.isEmpty()) font.setFamilies(families);
    font.setPointSize(pointSize > 0 ? pointSize : 9);
    return font;
}

QFont MapFont(const kit::FontSpec& wanted, const QFont& dialogFont) {
    QFont font = dialogFont;
    if (!wanted.family.empty()) font.setFamilies(MapFamily(wanted.family));
    if (wanted.pixelHeight > 0) font.setPixelSize(EmForCellHeight(font, wanted.pixelHeight));
    font.setBold(wanted.bold);
    // Bold is drawn from the regular faces, emboldened: the CJK fonts' bold face would cost
    // about 3 MB of memory for the dozen glyphs of the caption and the page tabs, and looks the
    // same at these sizes. A family without a face named Regular keeps its bold face.
    if (wanted.bold) font.setStyleName(QStringLiteral("Regular"));
    return font;
}

bool HasCjkFont() { return !CjkFamilies().isEmpty(); }

void ReadFontConfiguration() { FcInit(); }

}  // namespace kit::qt
