// ZNRImprinterPreview: the imprinter preview's label, which draws its text rotated or stacked,
// starting (or ending) at its origin moved by an offset along the writing direction; and the
// pop-up's page geometry.
#pragma once

#include <QLabel>

class ZNRImprinterPreview : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool isStacked READ isStacked WRITE setIsStacked)
    Q_PROPERTY(double offset READ offset WRITE setOffset)
    Q_PROPERTY(double rotation READ rotation WRITE setRotation)
    Q_PROPERTY(bool endsAtOrigin READ endsAtOrigin WRITE setEndsAtOrigin)
public:
    explicit ZNRImprinterPreview(QWidget* parent = nullptr);

    bool isStacked() const { return m_bStacked; }
    void setIsStacked(bool stacked) { m_bStacked = stacked; }
    double offset() const { return m_dOffset; }
    void setOffset(double offset) { m_dOffset = offset; }
    double rotation() const { return m_dRotation; }
    void setRotation(double rotation) { m_dRotation = rotation; }
    bool endsAtOrigin() const { return m_bEndsAtOrigin; }
    void setEndsAtOrigin(bool ends) { m_bEndsAtOrigin = ends; }

    // The label's own hint turned by a quarter.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bStacked = false;
    double m_dOffset = 0.0;
    double m_dRotation = 90.0;
    bool m_bEndsAtOrigin = false;
};

namespace imprinter {

// The pop-up's size for a page of width x length thousandths of an inch: 242 pixels long, at
// most 350 wide.
struct PreviewGeometry {
    double scale;
    int width;
    int height;
    double pageLengthInches;
};
PreviewGeometry ComputePreviewGeometry(int pageWidth, int pageLength);

// Where along the page the text starts, in pixels: the slider's share of the page, nudged in by
// one step at either end so the text stays inside. span is the slider's maximum minus minimum;
// without a span the share is used as it is.
double PreviewOffset(int popupHeight, int sliderValue, int span, double pageLengthInches);

} // namespace imprinter
