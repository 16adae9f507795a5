// The digit pictures of the routing display and the picture controls that show them.

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "QtTestSupport.h"
#include "kit/qt/PictureWidget.h"
#include "kit/qt/Pictures.h"

namespace kit::qt::test {
namespace {

using res::ControlKind;

// The picture drawn into a w x h control on white.
QImage Draw(int bitmap, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    DrawPicture(painter, bitmap, QRect(0, 0, w, h));
    painter.end();
    return image;
}

bool Green(QRgb c) { return qGreen(c) > 200 && qRed(c) < 100 && qBlue(c) < 120; }

TEST(DigitPictureTest, GreenDigitsOnBlackFillTheWholeControl) {
    const int bitmaps[] = {PICTURE_DIGIT_1, PICTURE_DIGIT_2, PICTURE_DIGIT_3, PICTURE_DIGIT_4};
    std::vector<QImage> images;
    for (int bitmap : bitmaps) {
        SCOPED_TRACE(bitmap);
        // 46 x 38 dialog units: stretched like a bitmap in its picture control, no white border.
        const QImage image = Draw(bitmap, 92, 76);
        int green = 0, other = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                if (Green(c))
                    ++green;
                else if (qRed(c) > 60 || qBlue(c) > 60)
                    ++other;  // neither black, green nor an edge between them
            }
        }
        EXPECT_GT(green, 300);
        EXPECT_EQ(other, 0);
        for (QPoint corner : {QPoint(0, 0), QPoint(91, 0), QPoint(0, 75), QPoint(91, 75)})
            EXPECT_EQ(image.pixel(corner), qRgb(0, 0, 0)) << corner.x() << "," << corner.y();
        images.push_back(image);
    }
    for (std::size_t i = 0; i < images.size(); ++i)
        for (std::size_t j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j]) << "digits " << i + 1 << " and " << j + 1;
}

class PictureControlTest : public QtKitTest {};

TEST_F(PictureControlTest, ShowsAnotherPictureUnderTheNameItIsGiven) {
    auto picture = Control(ControlKind::Picture, 1114, 10, 10, 46, 38);
    picture.bitmap = PICTURE_DIGIT_1;
    picture.tooltip = "OUTPUT A";
    auto window = Make(Template(134, {picture}));
    auto* widget = dynamic_cast<PictureWidget*>(window->ControlWidget(1114));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->accessibleName(), "OUTPUT A");

    window->SetPicture(1114, PICTURE_DIGIT_3, "3");
    EXPECT_EQ(widget->BitmapId(), PICTURE_DIGIT_3);
    EXPECT_EQ(widget->accessibleName(), "3");
    EXPECT_EQ(widget->toolTip(), "OUTPUT A");
    const QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, Draw(PICTURE_DIGIT_3, widget->width(), widget->height())
                         .convertToFormat(QImage::Format_RGB32));

    window->SetPicture(1114, PICTURE_DIGIT_4, "");  // no name: the tooltip again
    EXPECT_EQ(widget->accessibleName(), "OUTPUT A");
    window->SetPicture(4242, PICTURE_DIGIT_2, "2");  // no such control: nothing happens
    EXPECT_EQ(widget->BitmapId(), PICTURE_DIGIT_4);
}

}  // namespace
}  // namespace kit::qt::test
