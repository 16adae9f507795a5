// The installed SVG icon and the icon the windows carry are the same picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <string>

#include "kit/qt/Icons.h"

namespace {

int argc = 1;
char arg0[] = "packaging_tests";
char* argv[] = {arg0, nullptr};

QImage OnWhite(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, image);
    return out;
}

// Root mean square difference over the colour channels, 0 (same) to 1.
double Rmse(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += double(d) * d;
        }
    }
    return std::sqrt(sum / (3.0 * a.width() * a.height())) / 255.0;
}

class AppIconTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static inline QApplication* app_ = nullptr;
};

TEST_F(AppIconTest, OffersTheSizesDesktopsAskFor) {
    const QIcon icon = kit::qt::AppIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 22, 24, 32, 48, 64})
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
    // A launcher's size is drawn when asked for, at that size.
    const QImage large = icon.pixmap(256).toImage();
    ASSERT_EQ(large.size(), QSize(256, 256));
    EXPECT_EQ(qAlpha(large.pixel(0, 0)), 0);
    EXPECT_EQ(large.pixel(20, 128), qRgb(30, 144, 225));
    // Transparent corners, the switch's blue inside.
    const QImage image = icon.pixmap(64).toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(image.pixel(5, 32), qRgb(30, 144, 225));
}

TEST_F(AppIconTest, MatchesTheInstalledSvg) {
    // The SVG is drawn on a 128-pixel grid; there both renderers differ only in antialiasing.
    const int side = 128;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath("svg.png");
    const QStringList args = {
        "-w", QString::number(side), "-h", QString::number(side), HMC_ICON_SVG, "-o", png};
    ASSERT_EQ(QProcess::execute(HMC_RSVG_CONVERT, args), 0) << "rsvg-convert failed";
    const QImage svg = OnWhite(QImage(png));
    ASSERT_EQ(svg.size(), QSize(side, side));

    QPixmap drawn(side, side);
    drawn.fill(Qt::transparent);
    QPainter p(&drawn);
    kit::qt::DrawAppIcon(p, drawn.rect());
    p.end();
    const double rmse = Rmse(OnWhite(drawn.toImage()), svg);
    RecordProperty("rmse", std::to_string(rmse));
    EXPECT_LT(rmse, 0.03);
}

}  // namespace
