// The imprinter preview label and the pop-up's geometry.
#include "imprinter_preview.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace {

// Adds one half away from zero, then drops the fraction.
int RoundHalfAway(double value)
{
    // The cast truncates toward zero, so -2.5 is first moved to -3.0.
    return static_cast<int>(value >= 0 ? value + 0.5 : value - 0.5);
}

} // namespace

ZNRImprinterPreview::ZNRImprinterPreview(QWidget* parent) : QLabel(parent) {}

QSize ZNRImprinterPreview::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    // The swap is fixed: it follows neither the rotation nor the stacked flag.
    return QSize(hint.height(), hint.width());
}

void ZNRImprinterPreview::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString text = this->text();
    const QFontMetrics metrics(font());
    const int ascent = metrics.ascent();
    const int textWidth = metrics.horizontalAdvance(text);
    QPointF origin;
    // At 90 degrees the glyph tops point right, so the baseline sits 5 pixels in. At 270 they
    // point left, so it sits one ascent in and textWidth down, and the text ends at the top.
    if (!m_bStacked)
        origin = m_bEndsAtOrigin ? QPointF(ascent, textWidth) : QPointF(5, 0);
    else
        origin = m_bEndsAtOrigin ? QPointF(metrics.horizontalAdvance('w') + 3, metrics.descent() + ascent * (text.size() - 1))
                                 : QPointF(5, ascent);
    painter.translate(origin);
    painter.save();
    painter.rotate(m_dRotation);
    // With the axes turned by 180 or 270 degrees, the negated offset still moves the text down the
    // label.
    const double offset = m_bEndsAtOrigin ? -m_dOffset : m_dOffset;
    if (m_bStacked) {
        for (int i = 0; i < text.size(); ++i)
            painter.drawText(QPoint(0, static_cast<int>(i * ascent + offset)), QString(text[i]));
    } else {
        painter.drawText(QPoint(static_cast<int>(offset), 0), text);
    }
    painter.restore();
    event->accept();
}

namespace imprinter {

PreviewGeometry ComputePreviewGeometry(int pageWidth, int pageLength)
{
    // A page without a length or width has no scale; the pop-up then keeps a minimal page.
    if (pageWidth <= 0 || pageLength <= 0)
        return {1.0, 10, 10, pageLength > 0 ? pageLength / 1000.0 : 11.0};
    double scale = 242.0 / pageLength;
    int width = RoundHalfAway(pageWidth * scale);
    if (width > 350) {
        // A 17000 by 11000 page would be 374 wide at 0.022, so the width now sets the scale and
        // the height drops to 226.
        scale = 350.0 / pageWidth;
        width = RoundHalfAway(pageWidth * scale);
    }
    return {scale, width, RoundHalfAway(pageLength * scale), pageLength / 1000.0};
}

double PreviewOffset(int popupHeight, int sliderValue, int span, double pageLengthInches)
{
    // The slider counts tenths of an inch: 55 on an 11 inch page gives 0.5.
    double share = pageLengthInches > 0 ? sliderValue / (pageLengthInches * 10) : 0.0;
    if (span > 0) {
        // A page length of 0 also lands here. With a span of 110, the share becomes 1/110, about 2
        // of 242 pixels.
        if (share == 0)
            share += 1.0 / span;
        else if (share >= 1)
            share -= 1.0 / span;
    }
    return popupHeight * share;
}

} // namespace imprinter
