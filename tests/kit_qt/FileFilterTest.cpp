// The framework's file filters in Qt's form, with both cases of each extension, and the open-file
// dialog made from them: it lists names in any letter case and starts in the folder it is given.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include "QtTestSupport.h"
#include "kit/qt/FileFilter.h"

namespace kit::qt {
namespace {

TEST(FileFilterTest, ConvertsFrameworkFilters) {
    struct Case {
        const char* framework;
        const char* qt;
    };
    const Case cases[] = {
        {"Binary file(*.BIN)|*.BIN||", "Binary file (*.BIN *.bin)"},
        {"Firmware(*.fw)|*.fw||", "Firmware (*.fw *.FW)"},
        {"EDID (*.bin;*.dat)|*.bin;*.dat||", "EDID (*.bin *.BIN *.dat *.DAT)"},
        {"All files(*.*)|*.*||", "All files (*)"},
        {"A(*.a)|*.a|B(*.b)|*.b||", "A (*.a *.A);;B (*.b *.B)"},
        {"|*.Fw||", "*.Fw *.fw *.FW"},
        {"", ""},
        {"Broken|", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToQtFileFilter(c.framework).toStdString(), c.qt) << c.framework;
    }
}

TEST(FileFilterTest, DefaultSuffixIsTheFirstPatternsExtension) {
    EXPECT_EQ(DefaultSuffix("Binary file(*.BIN)|*.BIN||"), "BIN");
    EXPECT_EQ(DefaultSuffix("Firmware(*.fw)|*.fw;*.bin||"), "fw");
    EXPECT_EQ(DefaultSuffix("All files(*.*)|*.*||"), "");
    EXPECT_EQ(DefaultSuffix(""), "");
}

using test::QtKitTest;

// The names the open dialog lists in its folder, once the folder has been read.
QSet<QString> ListedNames(QFileDialog& dialog) {
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!model) return {};
    QSet<QString> names;
    const QModelIndex root = model->index(dialog.directory().absolutePath());
    test::PollUntil([&] { return model->rowCount(root) > 0; }, 3000);
    test::ProcessEventsFor(50);  // let the rest of the folder come in
    for (int i = 0; i < model->rowCount(root); ++i)
        names.insert(model->fileName(model->index(i, 0, root)));
    return names;
}

TEST_F(QtKitTest, OpenDialogListsBinFilesInAnyCaseAndStartsInTheGivenFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"a.bin", "b.BIN", "c.Bin", "d.txt", "e.bin.txt", "fBIN"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    auto window = Make(test::Template(1, {}));
    window->ShowWindow(true);

    QSet<QString> listed;
    QString startedIn;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        test::PollUntil(
            [&] {
                return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
            },
            3000);
        if (!dialog) return;
        startedIn = dialog->directory().absolutePath();
        listed = ListedNames(*dialog);
        // The operator types the name into the file name field.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (edit) edit->setText(QStringLiteral("c.Bin"));
        static_cast<QDialog*>(dialog)->accept();  // as the "Open" button does
        if (dialog->isVisible()) static_cast<QDialog*>(dialog)->reject();  // never hang here
    });
    const auto chosen =
        window->OpenFileDialog("Binary file(*.BIN)|*.BIN||", dir.path().toStdString());

    EXPECT_EQ(startedIn, QDir(dir.path()).absolutePath());
    EXPECT_EQ(listed, (QSet<QString>{"a.bin", "b.BIN", "c.Bin", "sub"}));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir.filePath(QStringLiteral("c.Bin")).toStdString());

    // Cancelled: nothing.
    QTimer::singleShot(0, [&] {
        test::PollUntil([] { return QApplication::activeModalWidget() != nullptr; }, 3000);
        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    EXPECT_FALSE(window->OpenFileDialog("Binary file(*.BIN)|*.BIN||", dir.path().toStdString()));
}

}  // namespace
}  // namespace kit::qt
