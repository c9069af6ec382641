#pragma once

#include <QGroupBox>

namespace tolvane::window {

// A captioned border around a group of controls, drawn the way such frames are on a dialog: the caption sits
// on the top line, which breaks for it. Qt's styles mostly put the caption above the line instead, lower by
// the caption's height, where it runs through controls placed for a line at the caption's middle.
class Frame final : public QGroupBox {
    Q_OBJECT

public:
    explicit Frame(const QString& caption, QWidget* parent = nullptr);

    // Where the border runs, and the gap in its top line that the caption takes, in the frame's coordinates.
    QRect borderRect() const;
    QRect captionRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tolvane::window
