/*
 * Turns the framework's pipe-separated filter strings into Qt name filters and a default suffix,
 * and sets up Qt's own open-file dialog with them. ToQtFileFilter pairs each description field
 * with the pattern field after it, widens the patterns through CaseVariants and joins the filters
 * with ";;". SetUpOpenFileDialog splits that string again for setNameFilters. DefaultSuffix reads
 * only the first pattern of the first pair. KeepQtUserSettingsOff stands apart and only redirects
 * Qt's per-user settings paths.
 */
#include "kit/qt/FileFilter.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace kit::qt {

namespace {

// Trims each pattern, drops empty ones, and adds the pattern as written, in lower case and in
// upper case, skipping repeats: "*.BIN" gives "*.BIN", "*.bin" (the upper form equals the written
// one), and "*" gives "*" alone.
QStringList CaseVariants(const QStringList& patterns) {
    QStringList out;
    for (QString pattern : patterns) {
        pattern = pattern.trimmed();
        if (pattern.isEmpty()) continue;
        // "*.*" only matches names that contain a dot; "*" matches every name.
        if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        for (const QString& variant : {pattern, pattern.toLower(), pattern.toUpper()}) {
            if (!out.contains(variant)) out << variant;
        }
    }
    return out;
}

}  // namespace

QString ToQtFileFilter(std::string_view frameworkFilter) {
    const QString text =
        QString::fromUtf8(frameworkFilter.data(), static_cast<qsizetype>(frameworkFilter.size()));
    // "Binary file(*.BIN)|*.BIN||" splits into four fields, the last two empty; the loop below
    // strips the empty ones, leaving one description and one pattern field.
    QStringList parts = text.split(QLatin1Char('|'));
    while (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();

    // Matches a parenthesised list at the end of the description, so that "Binary file(*.BIN)"
    // loses "(*.BIN)" and the list can be rebuilt from the widened patterns instead.
    static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    QStringList filters;
    // Steps through description and pattern pairs; an odd last field has no patterns and is
    // ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = CaseVariants(parts[i + 1].split(QLatin1Char(';')));
        if (patterns.isEmpty()) continue;
        QString description = parts[i];
        description.remove(trailingPatterns);
        description = description.trimmed();
        const QString list = patterns.join(QLatin1Char(' '));
        // A filter without a description is just the pattern list; the example above gives "Binary
        // file (*.BIN *.bin)".
        filters << (description.isEmpty()
                        ? list
                        : description + QStringLiteral(" (") + list + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;"));
}

QString DefaultSuffix(std::string_view frameworkFilter) {
    const QString text =
        QString::fromUtf8(frameworkFilter.data(), static_cast<qsizetype>(frameworkFilter.size()));
    const QStringList parts = text.split(QLatin1Char('|'));
    if (parts.size() < 2) return {};
    // Fewer than two fields means there is no pattern at all. The expression wants "*." followed
    // by characters that are not wildcards, dots or brackets: "*.BIN" gives "BIN", while "*",
    // "*.*" and "*.tar.gz" give nothing.
    const QString first = parts[1].split(QLatin1Char(';')).value(0).trimmed();
    static const QRegularExpression oneExtension(QStringLiteral("^\\*\\.([^*?.\\[\\]]+)$"));
    const auto m = oneExtension.match(first);
    return m.hasMatch() ? m.captured(1) : QString();
}

void SetUpOpenFileDialog(QFileDialog& dialog, std::string_view frameworkFilter,
                         std::string_view startFolder) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only a single file that already exists can be accepted.
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Without QDir::CaseSensitive the dialog's model matches name filters ignoring case.
    dialog.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
    const QString filters = ToQtFileFilter(frameworkFilter);
    // With no filter the dialog keeps its own; splitting an empty string would give it one empty
    // filter.
    if (!filters.isEmpty()) dialog.setNameFilters(filters.split(QStringLiteral(";;")));
    // An empty suffix is passed on too, so any earlier default is cleared.
    dialog.setDefaultSuffix(DefaultSuffix(frameworkFilter));
    if (!startFolder.empty()) {
        const QString folder =
            QString::fromUtf8(startFolder.data(), static_cast<qsizetype>(startFolder.size()));
        // A folder that does not exist is skipped, leaving the dialog's directory unchanged.
        if (QDir(folder).exists()) dialog.setDirectory(folder);
    }
}

void KeepQtUserSettingsOff() {
    // "/dev/null" is no folder, so no file below it can be made, not even by root: Qt finds
    // nothing to read there and its writes fail quietly.
    const QString nowhere = QStringLiteral("/dev/null");
    // Both formats are redirected, for the user scope only.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

}  // namespace kit::qt
