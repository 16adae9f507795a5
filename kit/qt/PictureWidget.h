#pragma once
// A picture control: draws one of the program's pictures by bitmap id. Clicks pass through to
// the dialog, as they do on a static control.

#include <QWidget>

namespace kit::qt {

class PictureWidget final : public QWidget {
public:
    PictureWidget(int bitmapId, QWidget* parent);
    int BitmapId() const { return bitmapId_; }
    // Shows another picture (repaints when it changes).
    void SetBitmapId(int bitmapId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int bitmapId_;
};

}  // namespace kit::qt
