// The painter of the custom-drawn frames, and the program's pictures.

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "QtTestSupport.h"
#include "kit/qt/Pictures.h"
#include "kit/qt/QtPainter.h"

namespace kit::qt::test {
namespace {

// Paints on a white w x h image with a QtPainter.
template <class F>
QImage Paint(int w, int h, F&& draw) {
    // The premultiplied ARGB32 format lets translucent colours composite onto the white fill as
    // QPainter blends them. The QtPainter wraps that QPainter and is given the surface size w x h
    // and a default font.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QtPainter p(painter, w, h, QFont());
    draw(p);
    // Ending the painter flushes all drawing into the image and releases it before the image is
    // returned.
    painter.end();
    return image;
}

// Counts the pixels in area that are not pure white. QRect's right() and bottom() are inclusive,
// so QRect(2, 2, 6, 4) covers x 2..7 and y 2..5, which is 24 pixels.
int Changed(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixel(x, y) != qRgb(255, 255, 255);
    }
    return n;
}

// Black at alpha 128 on white gives about 127 per channel. The 115..140 window accepts one blend
// and rejects two, which would give about 63. Each corner must equal an edge pixel, so corners
// where two sides meet are not painted twice.
TEST(PaintingTest, TranslucentOutlineBlendsEveryPixelOnce) {
    const QImage image = Paint(10, 8, [](Painter& p) { p.Outline(1, 1, 8, 6, {0, 0, 0, 128}); });
    const QRgb edge = image.pixel(4, 1);
    EXPECT_LT(qRed(edge), 140);
    EXPECT_GT(qRed(edge), 115);
    for (QPoint corner : {QPoint(1, 1), QPoint(8, 1), QPoint(1, 6), QPoint(8, 6)}) {
        EXPECT_EQ(image.pixel(corner), edge) << corner.x() << "," << corner.y();
    }
    EXPECT_EQ(image.pixel(1, 3), edge);
    EXPECT_EQ(image.pixel(8, 3), edge);
    EXPECT_EQ(Changed(image, QRect(2, 2, 6, 4)), 0) << "the inside was painted";
    // Outline(1, 1, 8, 6) spans x 1..8 and y 1..6. That is two rows of 8 pixels plus two columns
    // of the 4 rows in between, 2*8 + 2*4 = 24 pixels, and nothing else may change.
    EXPECT_EQ(Changed(image, QRect(0, 0, 10, 8)), 2 * 8 + 2 * 4);
}

TEST(PaintingTest, LinesIncludeBothEndsAndDrawEachPixelOnce) {
    struct Case {
        int x0, y0, x1, y1;
        int pixels;
    };
    // Each case is x0, y0, x1, y1 and the expected pixel count. The horizontal 2..7 and the
    // vertical 1..6 are each 6 pixels. The reversed horizontal checks that direction does not
    // matter. The diagonal from (1,1) to (6,4) sets one pixel per x step, so 6 pixels.
    const Case cases[] = {{2, 3, 7, 3, 6}, {4, 1, 4, 6, 6}, {7, 3, 2, 3, 6}, {1, 1, 6, 4, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1);
        const QImage image = Paint(10, 8, [&](Painter& p) {
            p.Line(c.x0, c.y0, c.x1, c.y1, {0, 0, 0, 128});
        });
        EXPECT_NE(image.pixel(c.x0, c.y0), qRgb(255, 255, 255));
        EXPECT_NE(image.pixel(c.x1, c.y1), qRgb(255, 255, 255));
        EXPECT_EQ(Changed(image, image.rect()), c.pixels);
        for (int y = 0; y < 8; ++y) {
            // Every pixel, painted or not, must keep red above 115, because a pixel blended twice
            // at alpha 128 would drop to about 63.
            for (int x = 0; x < 10; ++x) EXPECT_GT(qRed(image.pixel(x, y)), 115) << "blended twice";
        }
    }
}

TEST(PaintingTest, FillBlendsAndTextStaysInsideItsRectangle) {
    const QImage image = Paint(60, 30, [](Painter& p) {
        // The opaque fill {0,0,10,10} covers x and y 0..9, which is exactly 100 pixels. So (9,9)
        // takes the colour and (10,10) stays white.
        p.Fill({0, 0, 10, 10}, {30, 144, 225, 255});
        p.TextCentred({20, 5, 25, 15}, "タイムアウト! and more", {0, 0, 0, 255}, FontSpec{});
    });
    EXPECT_EQ(image.pixel(9, 9), qRgb(30, 144, 225));
    EXPECT_EQ(image.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_GT(Changed(image, QRect(20, 5, 25, 15)), 10);
    // The fill (x 0..9) and the text rectangle (x 20..44) do not overlap. So every changed pixel
    // beyond the fill's 100 must lie inside the text rectangle, which means the long text is
    // clipped to it.
    EXPECT_EQ(Changed(image, QRect(0, 0, 60, 30)), Changed(image, QRect(20, 5, 25, 15)) + 100)
        << "text outside its rectangle";
}

TEST(PaintingTest, KnownPicturesDrawAndUnknownOnesDoNot) {
    for (int id : {PICTURE_INFORMATION, PICTURE_DONE, PICTURE_SWITCH, 999}) {
        QImage image(80, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        DrawPicture(painter, id, image.rect());
        painter.end();
        // More than 200 changed pixels counts as drawn. Id 999 matches no picture and must not
        // reach that count.
        EXPECT_EQ(Changed(image, image.rect()) > 200, id != 999) << id;
    }
}

// The handler paints the whole surface white, then a blue band starting one pixel in and covering
// rows 1..55. The grab checks the white corner (0,0), a band pixel (5,30) and a pixel below the
// band (5,60).
TEST(PaintingTest, WindowPaintGoesThroughTheHandlerOntoTheWholeSurface) {
    struct Painting : RecordingHandler {
        int painted = 0;
        void OnPaint(Painter& p) override {
            ++painted;
            p.Fill({0, 0, p.Width(), p.Height()}, {255, 255, 255, 255});
            p.Fill({1, 1, p.Width() - 2, 55}, {30, 144, 225, 255});
        }
    } painting;
    QtKit kit;
    auto w = kit.CreateDialogFrom(Template(1, {}), painting, nullptr, false);
    // grab() renders the widget into a pixmap, which drives a paint of the widget and so a call to
    // OnPaint.
    const QImage image = w->Widget()->grab().toImage();
    EXPECT_GT(painting.painted, 0);
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(5, 30), QColor(30, 144, 225));
    EXPECT_EQ(image.pixelColor(5, 60), QColor(255, 255, 255));
}

}  // namespace
}  // namespace kit::qt::test
