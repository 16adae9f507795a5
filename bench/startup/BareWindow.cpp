// The yardstick for the controller's start-up: a bare Qt Widgets program that shows a dialog of
// the main window's size and title with one Japanese label and one button, and nothing else.
// scripts/measure-startup.sh runs it side by side with the controller.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    // 343 x 239 dialog units at two pixels each, as the main window.
    dialog.setFixedSize(686, 478);
    dialog.setWindowTitle(QStringLiteral("4x2　HDMIマトリックスコントローラー　Ver1.16"));
    QLabel label(QStringLiteral("ポート"), &dialog);
    label.move(30, 116);
    QPushButton button(QStringLiteral("接続"), &dialog);
    button.setGeometry(196, 116, 96, 24);
    dialog.show();
    return app.exec();
}
